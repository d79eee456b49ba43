#include "vboard/options.hpp"
#include <CLI/CLI.hpp>
#include <filesystem>

namespace vboard {

std::string default_module_path()
{
	std::error_code ec;
	auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
	if (ec)
		return "vumospi.so";
	return (exe.parent_path().parent_path() / "lib" / "vumospi.so").string();
}

std::optional<Options> parse_options(int argc, char **argv, int &exit_code)
{
	Options o;
	o.module = default_module_path();
	CLI::App app{"vumosim - the simulated board with the vumospi module, its sysfs tree mounted through FUSE"};
	app.add_option("--mount", o.mount, "directory that stands for /sys (created when missing)")->required();
	app.add_option("--config", o.config, "board file (TOML); without one the default board runs");
	app.add_option("--log", o.log_file, "also append the kernel log to this file");
	app.add_option("--module", o.module, "the module to load")->capture_default_str();
	app.add_option("--wall-clock", o.wall_clock,
		       "start the system wall clock at these seconds since 1970 (default: the host's clock)");
	try {
		app.parse(argc, argv);
	} catch (const CLI::ParseError &e) {
		exit_code = app.exit(e);
		return std::nullopt;
	}
	return o;
}

} // namespace vboard
