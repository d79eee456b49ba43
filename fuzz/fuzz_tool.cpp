// The tool's argument vector against a tree of plain files standing for the sysfs
// tree (VUMO_SYSFS): the input gives the contents of the files the tool reads
// and then the arguments, separated by NUL bytes. The tool (its main, built into
// this program) must not crash, must exit with a status of 0-255, and must not
// report success after printing an error.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" int vumospistub_main(int argc, char *argv[]);

namespace {

// The files the tool opens, below <root>/vumo/tiva; the input fills the first
// ones, the rest keep a well-formed content so that every command is reached.
struct File {
	const char *path;
	const char *content;
};
const File kFiles[] = {
	{"rtc/type", "MCP7940\n"},
	{"rtc/uxts64bin", "\x00\x5e\xd0\xb2\x00\x00\x00\x00"},
	{"adc/AdcBin", "012345678901234567890123"},
	{"uptime", "12345\n"},
	{"firmware/version", "HW: 0x00010002, SW: 0x00030004\n"},
	{"mem/mem", "\x01\x02\x03\x04\x05\x06\x07\x08"},
	{"rtc/ctrl", ""},
	{"backlight/dutycycle", ""},
	{"adc/TempTIVA", "1234\n"},
};

struct Tree {
	std::filesystem::path root;
	int null_fd = -1; // the tool's output goes nowhere
	int err_fd = -1;  // its error output is kept to check it
	Tree()
	{
		char dir[] = "/tmp/fuzz_tool.XXXXXX";
		if (!mkdtemp(dir))
			std::abort();
		root = dir;
		for (auto d : {"rtc", "adc", "firmware", "mem", "backlight"})
			std::filesystem::create_directories(root / "vumo/tiva" / d);
		setenv("VUMO_SYSFS", root.c_str(), 1);
		null_fd = open("/dev/null", O_WRONLY);
		err_fd = fileno(std::tmpfile());
	}
	~Tree() { std::filesystem::remove_all(root); }
	void fill(std::size_t i, const std::string &content) const
	{
		std::ofstream(root / "vumo/tiva" / kFiles[i].path, std::ios::binary | std::ios::trunc) << content;
	}
};

Tree &tree()
{
	static Tree t;
	return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	Tree &t = tree();
	std::vector<std::string> parts(1);
	for (std::size_t i = 0; i < size; ++i) {
		if (data[i] == 0)
			parts.emplace_back();
		else
			parts.back().push_back(static_cast<char>(data[i]));
	}
	// The first part says how many file contents follow (its first byte, mod 4).
	std::size_t contents = parts[0].empty() ? 0 : static_cast<unsigned char>(parts[0][0]) % 4;
	std::size_t next = 1;
	for (std::size_t i = 0; i < std::size(kFiles); ++i) {
		if (i < contents && next < parts.size())
			t.fill(i, parts[next++]);
		else
			t.fill(i, std::string(kFiles[i].content, i == 1 || i == 5 ? 8 : std::strlen(kFiles[i].content)));
	}
	std::vector<std::string> args{"vumospistub"};
	for (; next < parts.size() && args.size() < 8; ++next)
		args.push_back(parts[next]);
	std::vector<char *> argv;
	for (auto &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);

	fflush(stdout);
	fflush(stderr);
	int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
	if (ftruncate(t.err_fd, 0) != 0)
		std::abort();
	lseek(t.err_fd, 0, SEEK_SET);
	dup2(t.null_fd, STDOUT_FILENO);
	dup2(t.err_fd, STDERR_FILENO);
	optind = 0; // glibc: a full reset of getopt between runs
	int status = vumospistub_main(static_cast<int>(args.size()), argv.data());
	fflush(stdout);
	fflush(stderr);
	off_t errors = lseek(t.err_fd, 0, SEEK_END);
	dup2(saved_out, STDOUT_FILENO);
	dup2(saved_err, STDERR_FILENO);
	close(saved_out);
	close(saved_err);
	if (status < 0 || status > 255) {
		std::fprintf(stderr, "exit status %d\n", status);
		std::abort();
	}
	if (status == 0 && errors > 0) {
		std::fprintf(stderr, "success after an error message\n");
		std::abort();
	}
	return 0;
}
