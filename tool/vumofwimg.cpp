// vumofwimg: builds, checks and flashes firmware images for the vumospi driver.
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <iterator>
#include "fwimg.hpp"
#include "fwimg_flash.hpp"

namespace {

bool read_file(const std::string &path, std::vector<std::uint8_t> &out)
{
	std::ifstream f(path, std::ios::binary);
	if (!f)
		return false;
	out.assign(std::istreambuf_iterator<char>(f), {});
	return !f.bad();
}

bool write_file(const std::string &path, const std::vector<std::uint8_t> &data)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
	return static_cast<bool>(f.flush());
}

} // namespace

int main(int argc, char **argv)
{
	CLI::App app{"Builds, checks and flashes firmware images for the vumospi driver"};
	app.require_subcommand(1);

	std::string in, out_path, img_path;
	fwimg::BuildOptions bo;
	std::size_t header_offset = 0;
	std::vector<std::uint32_t> versions;
	auto *build = app.add_subcommand("build", "Fill in an image's header: length, text places, CRC-32");
	build->add_option("IN", in, "the firmware binary")->required();
	build->add_option("OUT", out_path, "the image to write")->required();
	build->add_option("--material-nr", bo.material_nr, "material number (up to 15 characters)")->required();
	build->add_option("--build-nr", bo.build_nr, "build number (up to 23 characters)")->required();
	auto *hopt = build->add_option("--header-offset", header_offset,
				       "where the header goes when the binary has none (multiple of 4, 0..1024; default 0)");
	build->add_option("--versions", versions, "HW SW: the versions the controller reports after a flash")
		->expected(2);

	auto *chk = app.add_subcommand("check", "Print an image's header and whether the driver will accept it");
	chk->add_option("IMG", img_path, "the image")->required();

	fwimg::FlashOptions fo;
	double timeout_s = 120;
	auto *fl = app.add_subcommand("flash", "Check an image, write it into firmware/image and follow the upload");
	fl->add_option("IMG", img_path, "the image")->required();
	fl->add_option("--sysfs", fo.sysfs, "the directory that stands for /sys")->capture_default_str();
	fl->add_option("--timeout", timeout_s, "seconds to wait for the new firmware's version")->capture_default_str();

	CLI11_PARSE(app, argc, argv);

	if (build->parsed()) {
		if (*hopt)
			bo.header_offset = header_offset;
		if (!versions.empty())
			bo.versions = std::make_pair(versions[0], versions[1]);
		std::vector<std::uint8_t> bin;
		if (!read_file(in, bin)) {
			std::cerr << "vumofwimg: " << in << ": cannot read\n";
			return 1;
		}
		auto r = fwimg::build(std::move(bin), bo);
		if (!r.error.empty()) {
			std::cerr << "vumofwimg: " << r.error << "\n";
			return 1;
		}
		if (!write_file(out_path, r.image)) {
			std::cerr << "vumofwimg: " << out_path << ": cannot write\n";
			return 1;
		}
		std::cout << fwimg::format(fwimg::check(r.image));
		return 0;
	}
	std::vector<std::uint8_t> img;
	if (!read_file(img_path, img)) {
		std::cerr << "vumofwimg: " << img_path << ": cannot read\n";
		return 1;
	}
	if (chk->parsed()) {
		const auto report = fwimg::check(img);
		std::cout << fwimg::format(report);
		return report.accepted ? 0 : 1;
	}
	fo.timeout = std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
	fo.terminal = ::isatty(STDOUT_FILENO);
	return fwimg::flash(img, fo, std::cout, std::cerr);
}
