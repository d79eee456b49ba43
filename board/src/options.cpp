/*
 * Turns the command line into an Options value, or into an exit code when the run ends here.
 * parse_options binds the options to fields of a local Options, lets CLI11 fill them in, and
 * afterwards checks what it left to itself: the text of --speed and the presence of --mount. An
 * empty result means that exit_code has been set; on success exit_code is left untouched, so a
 * caller has to look at the result first.
 */
#include "vboard/options.hpp"
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace vboard {

// Drops the file name and then its directory from the running program's path: /opt/v/bin/vumosim
// gives /opt/v/lib/vumospi.so. If the link cannot be read, the bare file name is returned.
std::string default_module_path()
{
	std::error_code ec;
	auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
	if (ec)
		return "vumospi.so";
	return (exe.parent_path().parent_path() / "lib" / "vumospi.so").string();
}

namespace {

// Changes o only when it returns true; "max" sets speed_max and leaves speed as it was.
bool parse_speed(const std::string &text, Options &o)
{
	if (text == "max") {
		o.speed_max = true;
		return true;
	}
	char *end = nullptr;
	// strtod sets errno on a range error but does not clear it on success, so an old value would
	// look like a failure.
	errno = 0;
	const double v = std::strtod(text.c_str(), &end);
	// Refuses out-of-range numbers (1e999), text without a number, trailing characters (2x), and
	// inf or nan. The isfinite test is needed for nan, which passes both comparisons after it.
	if (errno || end == text.c_str() || *end || !std::isfinite(v) || v <= 0 || v > 1e6)
		return false;
	o.speed = v;
	return true;
}

} // namespace

std::optional<Options> parse_options(int argc, char **argv, int &exit_code)
{
	Options o;
	// Set before the options are bound, because capture_default_str below copies the current value
	// into the help text.
	o.module = default_module_path();
	CLI::App app{"vumosim - the simulated board with the vumospi module, its sysfs tree mounted through FUSE"};
	// Required, but checked after parsing: CLI11 would report a missing --mount
	// before an unknown option, which is the one to name.
	app.add_option("--mount", o.mount, "directory that stands for /sys (created when missing; required)");
	app.add_option("--config", o.config, "board file (TOML); without one the default board runs");
	app.add_option("--log", o.log_file, "also append the kernel log to this file");
	app.add_option("--module", o.module, "the module to load")->capture_default_str();
	app.add_option("--wall-clock", o.wall_clock,
		       "start the system wall clock at these seconds since 1970 (default: the host's clock)");
	app.add_option("--trace", o.trace_file, "trace every SPI chip-select cycle, decoded, into this file (appended)");
	app.add_option("--trace-vcd", o.vcd_file,
		       "dump the SPI bus as waveforms (cs, sclk, mosi, miso) into this Value Change Dump file (rewritten)");
	app.add_option("--ready-file", o.ready_file, "write this file once the driver's first poll is complete");
	app.add_option("--fault", o.faults,
		       "arm this fault from power-on, before the module's first poll (the fault file's grammar; "
		       "repeatable)")
		->allow_extra_args(false); // one spec per --fault, quoted
	app.add_option("--state", o.state_dir,
		       "keep the controller's flash and the RTC in this directory across restarts (created when missing)");
	app.add_flag("--force", o.force, "mount over a directory that is not empty (hiding what is in it)");
	app.add_flag("--daemon", o.daemon,
		     "run in the background: exit 0 (printing the board's pid) once it is ready, 1 with the reason if "
		     "it failed");
	app.add_option("--ready-timeout", o.ready_timeout, "seconds --daemon waits for the board to be ready")
		->capture_default_str()
		->check(CLI::Range(0.1, 3600.0));
	// Holds the raw text, as the option takes a number or a word; CLI11 writes to it during parse,
	// so it must live until then.
	std::string speed;
	auto *speed_option = app.add_option("--speed", speed,
		       "run the board's clock N times as fast as the host's, or 'max': as fast as the host can, "
		       "jumping over idle time (default 1; docs/board.md)");
	app.set_version_flag("--version", "vumosim " VUMOSIM_VERSION);
	// Name only guides that make install installs (share/doc/vumospi).
	app.footer("The files of the mounted tree, the control files and the board file (--config):\n"
		   "docs/board.md; make run uses board/default.toml.");
	try {
		app.parse(argc, argv);
	} catch (const CLI::Success &e) {
		// CLI::Success derives from CLI::ParseError, so its handler has to come first; otherwise
		// --help would end as an error with exit code 1.
		exit_code = app.exit(e); // --help, --version
		return std::nullopt;
	} catch (const CLI::ParseError &e) {
		// One line, whatever CLI11 would print: it names the option.
		std::string why = e.what();
		for (auto &c : why)
			if (c == '\n')
				c = ' ';
		std::fprintf(stderr, "vumosim: %s (see vumosim --help)\n", why.c_str());
		exit_code = 1;
		return std::nullopt;
	}
	// Without --speed the count is 0 and the defaults in Options stand.
	if (speed_option->count() && !parse_speed(speed, o)) {
		std::fprintf(stderr, "vumosim: --speed wants a number above 0 (at most 1000000) or max, not '%s' "
				     "(see vumosim --help)\n",
			     speed.c_str());
		exit_code = 1;
		return std::nullopt;
	}
	// An explicitly empty --mount ends here too.
	if (o.mount.empty()) {
		std::fprintf(stderr, "vumosim: --mount DIR is required (see vumosim --help)\n");
		exit_code = 1;
		return std::nullopt;
	}
	return o;
}

} // namespace vboard
