// The command line of vumosim.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

struct Options {
	std::string mount;
	std::string config;	 // empty: the default board
	std::string log_file;	 // empty: standard output only
	std::string module;	 // the module to load
	// The system wall clock at boot, seconds since 1970; none: the host's clock.
	std::optional<std::int64_t> wall_clock;
	std::string trace_file;	 // empty: no protocol trace at start
	std::string vcd_file;	 // empty: no waveform dump at start
	std::string ready_file;	 // empty: none
	std::vector<std::string> faults; // fault specs armed from power-on
	std::string state_dir; // empty: every start from the board file alone
	bool force = false;	 // mount over a directory that is not empty
	// Go to the background, returning once the board is ready (or why not).
	bool daemon = false;
	double ready_timeout = 30; // seconds --daemon waits for readiness
	// The board's clock against the host's: speed times as fast; speed_max: as
	// fast as the host can run it, jumping over the time when every task waits.
	double speed = 1;
	bool speed_max = false;
};

// Parses argv. --help and --version print on standard output (exit_code 0); a
// bad command line is one "vumosim: ..." line on standard error naming the
// option (exit_code 1). Both return no options.
std::optional<Options> parse_options(int argc, char **argv, int &exit_code);

// ../lib/vumospi.so next to the running program.
std::string default_module_path();

} // namespace vboard
