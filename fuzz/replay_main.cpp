// Without libFuzzer, a fuzz target runs as a replayer: every file named (or found
// in a directory named) on the command line, then a fixed number of inputs from a
// seeded generator, so the suite is repeatable and needs no fuzzing engine.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

void run_file(const std::filesystem::path &path)
{
	std::ifstream in(path, std::ios::binary);
	std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
	LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

} // namespace

int main(int argc, char **argv)
{
	unsigned files = 0;
	for (int a = 1; a < argc; ++a) {
		std::filesystem::path p(argv[a]);
		if (std::filesystem::is_directory(p)) {
			for (const auto &e : std::filesystem::directory_iterator(p))
				if (e.is_regular_file()) {
					run_file(e.path());
					++files;
				}
		} else {
			run_file(p);
			++files;
		}
	}
	std::mt19937 rng(20261222);
	constexpr unsigned generated = 2000;
	for (unsigned n = 0; n < generated; ++n) {
		std::vector<std::uint8_t> bytes(rng() % 600);
		for (auto &b : bytes)
			b = static_cast<std::uint8_t>(rng());
		LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
	}
	std::printf("replayed %u files and %u generated inputs\n", files, generated);
	return 0;
}
