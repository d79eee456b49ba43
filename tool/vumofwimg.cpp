// vumofwimg: builds, checks and flashes firmware images for the vumospi driver.
// Exit status: 0 success, 1 a refused image or a failed step, 2 a usage error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include "fwimg.hpp"
#include "fwimg_flash.hpp"

#ifndef VUMOFWIMG_VERSION
// Has to be a string literal, since main() joins it to "vumofwimg " by placing the two side by
// side.
#define VUMOFWIMG_VERSION "0"
#endif

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
// Far above any image the driver takes (256 KiB), so that reading a device or a
// huge file by mistake ends with a message instead of filling memory.
constexpr off_t kMaxInput = 64 << 20;
// A day is 86,400,000 ms, which still fits a 32-bit long when main() converts the value.
constexpr double kMaxTimeout = 24 * 3600;

// The whole of a regular file, or the reason why not (never blocks on a FIFO).
bool read_file(const std::string &path, std::vector<std::uint8_t> &out, std::string &why)
{
	why.clear();
	// Without O_NONBLOCK, opening a FIFO would wait for a writer before the type check could
	// refuse it.
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0) {
		why = std::strerror(errno);
		return false;
	}
	struct stat st;
	// Asked of the open descriptor, not the path, so the file checked is the file read.
	if (::fstat(fd, &st) != 0)
		why = std::strerror(errno);
	else if (S_ISDIR(st.st_mode))
		why = "is a directory";
	else if (!S_ISREG(st.st_mode))
		why = "not a regular file";
	else if (st.st_size > kMaxInput)
		why = "larger than " + std::to_string(kMaxInput >> 20) + " MiB, far more than any image";
	bool ok = why.empty();
	out.clear();
	char buf[65536];
	while (ok) {
		// The file may grow after fstat, so the limit is tested again before each append and out
		// never exceeds 64 MiB.
		const ssize_t n = ::read(fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			why = std::strerror(errno);
			ok = false;
		} else if (n == 0) {
			break;
		} else if (out.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(kMaxInput)) {
			why = "grew beyond " + std::to_string(kMaxInput >> 20) + " MiB while read";
			ok = false;
		} else {
			out.insert(out.end(), buf, buf + n);
		}
	}
	::close(fd);
	return ok;
}

// A failed open or write leaves the stream in an error state, so the one test after flush covers
// all steps. Without the flush, an error met when the destructor empties the buffer would go
// unreported.
bool write_file(const std::string &path, const std::vector<std::uint8_t> &data)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
	return static_cast<bool>(f.flush());
}

int cannot(const std::string &path, const std::string &why)
{
	std::cerr << "vumofwimg: " << path << ": " << why << "\n";
	return kFailed;
}

} // namespace

// Parsing fills the variables that the options are bound to; the code after it acts on the
// subcommand given. build reads its own input and returns, while check and flash share the image
// read further down.
int main(int argc, char **argv)
{
	CLI::App app{"Builds, checks and flashes firmware images for the vumospi driver"};
	app.require_subcommand(1);
	app.set_version_flag("--version", "vumofwimg " VUMOFWIMG_VERSION);
	app.footer("Exit status: 0 success (check: the driver will accept the image), 1 a refused image or a\n"
		   "failed step (the reason on standard error), 2 a usage error.");

	std::string in, out_path, img_path;
	fwimg::BuildOptions bo;
	std::size_t header_offset = 0;
	std::vector<std::uint32_t> versions;
	auto *build = app.add_subcommand("build", "Fill in an image's header: length, text places, CRC-32");
	build->add_option("IN", in, "the firmware binary")->required();
	build->add_option("OUT", out_path, "the image to write")->required();
	build->add_option("--material-nr", bo.material_nr, "material number (up to 15 characters)")->required();
	build->add_option("--build-nr", bo.build_nr, "build number (up to 23 characters)")->required();
	// Kept because header_offset is 0 both when the option is missing and when 0 was given; only a
	// given one is passed on.
	auto *hopt = build->add_option("--header-offset", header_offset,
				       "where the header goes when the binary has none (multiple of 4, 0..1024; default 0)");
	// With expected(2), versions[0] and versions[1] both exist whenever the list is not empty.
	build->add_option("--versions", versions, "HW SW: the versions the controller reports after a flash")
		->expected(2);

	bool json = false;
	auto *chk = app.add_subcommand("check", "Print an image's header and whether the driver will accept it");
	chk->add_option("IMG", img_path, "the image")->required();
	chk->add_flag("--json", json, "print the report as one JSON object");

	fwimg::FlashOptions fo;
	// Set before --sysfs is declared, so the help shows this value as the default and the option
	// still overrides it. An empty variable counts as unset.
	if (const char *env = std::getenv("VUMO_SYSFS"); env && *env)
		fo.sysfs = env;
	double timeout_s = 120;
	auto *fl = app.add_subcommand("flash", "Check an image, write it into firmware/image and follow the upload");
	fl->add_option("IMG", img_path, "the image")->required();
	fl->add_option("--sysfs", fo.sysfs, "the directory that stands for /sys (default: $VUMO_SYSFS, else /sys)")
		->capture_default_str();
	fl->add_option("--timeout", timeout_s, "seconds to wait for the new firmware's version (up to a day)")
		->capture_default_str()
		->check(CLI::Range(0.001, kMaxTimeout));

	try {
		// Success derives from ParseError and has to be caught first, or --help would end with
		// status 2.
		app.parse(argc, argv);
	} catch (const CLI::Success &e) {
		return app.exit(e); // --help, --version: 0
	} catch (const CLI::ParseError &e) {
		app.exit(e); // CLI11's message; its own status numbers are not ours
		return kUsage;
	}
	// NaN compares false with both ends of a range, so a range test may let it pass, and
	// converting it to long below would be undefined.
	if (!std::isfinite(timeout_s)) {
		std::cerr << "vumofwimg: --timeout must be a number of seconds\n";
		return kUsage;
	}

	std::string why;
	if (build->parsed()) {
		if (*hopt)
			bo.header_offset = header_offset;
		if (!versions.empty())
			bo.versions = std::make_pair(versions[0], versions[1]);
		std::vector<std::uint8_t> bin;
		if (!read_file(in, bin, why))
			return cannot(in, why);
		auto r = fwimg::build(std::move(bin), bo);
		if (!r.error.empty()) {
			std::cerr << "vumofwimg: " << r.error << "\n";
			return kFailed;
		}
		if (!r.warning.empty())
			std::cerr << "vumofwimg: warning: " << r.warning << "\n";
		if (!write_file(out_path, r.image))
			return cannot(out_path, std::string("cannot write: ") + std::strerror(errno));
		std::cout << fwimg::format(fwimg::check(r.image));
		return 0;
	}
	std::vector<std::uint8_t> img;
	if (!read_file(img_path, img, why))
		return cannot(img_path, why);
	if (chk->parsed()) {
		const auto report = fwimg::check(img);
		std::cout << (json ? fwimg::format_json(report) : fwimg::format(report));
		return report.accepted ? 0 : kFailed;
	}
	// Rounded up so that a fraction is not lost: 0.0015 s becomes 2 ms.
	fo.timeout = std::chrono::milliseconds(static_cast<long>(std::ceil(timeout_s * 1000)));
	// Tested on standard output because flash() draws its bars there; in a pipe it prints lines
	// instead.
	fo.terminal = ::isatty(STDOUT_FILENO);
	return fwimg::flash(img, fo, std::cout, std::cerr);
}
