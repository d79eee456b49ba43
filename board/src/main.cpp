// vumosim: boots the emulated kernel on the host's clock with the simulated
// board, loads the module and mounts its sysfs tree through FUSE. Runs until
// SIGINT or SIGTERM, then unloads the module and unmounts.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <optional>
#include <pthread.h>
#include <unistd.h>
#include "vboard/board_controls.hpp"
#include "vboard/bridge.hpp"
#include "vboard/bus_trace.hpp"
#include "vboard/daemon.hpp"
#include "vboard/kernel_log.hpp"
#include "vboard/mount.hpp"
#include "vboard/module_slot.hpp"
#include "vboard/mount_check.hpp"
#include "vboard/open_reply.hpp"
#include "vboard/options.hpp"
#include "vboard/ready_file.hpp"
#include "vboard/result.hpp"
#include "vboard/safe_file.hpp"
#include "vboard/state_dir.hpp"
#include "vk/kernel.hpp"
#include "vk/module.hpp"
#include "vk/splat.hpp"
#include "vsim/board.hpp"
#include "vsim/config.hpp"
#include "vsim/spidev.hpp"

namespace {

using vboard::Error;
using vboard::Result;

void say(const std::string &line) { std::fprintf(stderr, "vumosim: %s\n", line.c_str()); }

// Each step of the start below either goes through or ends it with one line and
// exit status 1.
int fail(const Error &e)
{
	say(e.message);
	return 1;
}

int fail(const std::string &doing, const Error &e) { return fail(Error{doing + e.message, e.code}); }

// Every thread started from here on inherits the mask, so only sigwait() below
// sees the stop signals.
sigset_t block_stop_signals()
{
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGINT);
	sigaddset(&set, SIGTERM);
	sigaddset(&set, SIGHUP);
	pthread_sigmask(SIG_BLOCK, &set, nullptr);
	std::signal(SIGPIPE, SIG_IGN);
	return set;
}

// A board file is a few hundred bytes; the limit keeps a device or a huge file
// from being read without end.
constexpr std::size_t kMaxBoardFile = 1 << 20;

Result<vsim::BoardConfig> read_board_file(const std::string &path)
{
	if (path.empty())
		return vsim::BoardConfig::defaults();
	const auto text = vboard::read_regular(path, kMaxBoardFile);
	if (!text)
		return Error{"bad board file: " + path + ": cannot be read: " + text.error().message};
	auto parsed = vsim::parse_board(*text, path);
	if (!parsed)
		return Error{"bad board file: " + parsed.error().to_string()};
	return parsed.value();
}

// Armed before the module sees the controller, so that its first poll meets them.
Result<> arm_faults(vsim::Board &board, const std::vector<std::string> &faults)
{
	for (const auto &spec : faults)
		if (board.control_write("fault", spec) != 0)
			return Error{"--fault \"" + spec + "\": " + board.control_refusal("fault", spec)};
	return {};
}

Result<> load_module(vboard::ModuleSlot &module, const std::string &path)
{
	int init_result = 0;
	const int e = module.load(&init_result);
	if (e == 0)
		return {};
	if (init_result)
		return Error{"cannot load module " + path + ": its init failed with " + std::to_string(init_result) + " (" +
				     std::strerror(-init_result) + ")",
			     -init_result};
	return Error{"cannot load module " + path + ": " + std::strerror(-e), -e};
}

// Runs the board until a stop signal. Everything that lives in the kernel is
// gone when this returns.
int run_board(const vboard::Options &opt, const vsim::BoardConfig &config, vboard::KernelLog &log,
	      const sigset_t &stop_signals, vboard::StartLock &start_lock, vboard::Daemon *daemon)
{
	vk::BootOptions boot;
	boot.clock = vk::Clock::Real;
	boot.speed = opt.speed;
	boot.skip_idle = opt.speed_max;
	// The board's system clock starts from the host's, as a real board's would
	// from its network time; tests fix it with --wall-clock.
	boot.wall_clock_from_host = !opt.wall_clock;
	if (opt.wall_clock)
		boot.wall_clock_start = *opt.wall_clock;
	vk::Kernel kernel(boot);

	vsim::Board board(config, vsim::kernel_clock());
	std::optional<vboard::StateDir> state;
	if (!opt.state_dir.empty()) {
		auto opened = vboard::StateDir::open(opt.state_dir);
		if (!opened)
			return fail(opened.error());
		if (auto loaded = opened->load(board); !loaded)
			return fail("cannot load the saved state: ", loaded.error());
		state = std::move(*opened);
	}
	if (auto armed = arm_faults(board, opt.faults); !armed)
		return fail(armed.error());
	board.attach_spidev();

	// "on" of the trace file means the same file whatever the writer's directory.
	auto absolute = [](const std::string &p) { return p.empty() ? p : std::filesystem::absolute(p).string(); };
	const std::string trace_path = absolute(opt.trace_file), vcd_path = absolute(opt.vcd_file);
	vboard::BusTrace trace(board, trace_path, vcd_path);
	if (!trace_path.empty())
		if (auto started = trace.start(trace_path); !started)
			return fail("cannot open trace file " + opt.trace_file + ": ", started.error());
	if (!vcd_path.empty())
		if (auto started = trace.start_vcd(vcd_path); !started)
			return fail("cannot open waveform file " + opt.vcd_file + ": ", started.error());
	std::unique_ptr<vboard::ReadyFile> ready;
	if (!opt.ready_file.empty() || daemon)
		ready = std::make_unique<vboard::ReadyFile>(board, opt.ready_file, [daemon] {
			if (daemon)
				daemon->ready();
		});

	const pid_t self = ::getpid();
	vboard::ModuleSlot module(opt.module, self);
	vboard::HostFuse host_fuse;
	vboard::Bridge bridge(vboard::board_controls(board, {&log.buffer(), &trace, &module, &host_fuse}), host_fuse);
	auto mounted = vboard::Mount::create(opt.mount, bridge, [] {
		say("the mount was taken away from outside");
		::kill(::getpid(), SIGTERM);
	});
	start_lock.release(); // the next start on this directory sees the mount now
	if (!mounted)
		return fail(mounted.error());
	std::unique_ptr<vboard::Mount> mount = std::move(*mounted);
	if (mount->private_mount())
		say("mounted for this user only (allow_other needs user_allow_other in /etc/fuse.conf)");

	if (auto loaded = load_module(module, opt.module); !loaded) {
		log.flush();
		mount.reset();
		return fail(loaded.error());
	}
	// Said only now that the tree can be read, so that the hint works when it shows.
	const char *dir = opt.mount.c_str();
	std::fprintf(stderr,
		     "vumosim: %s mounted as the board's /sys: the driver's tree is in %s/vumo/tiva, the "
		     "simulator's controls in %s/kernel/debug/vumosim\n"
		     "vumosim: in another terminal: cat %s/vumo/tiva/adc/UVers; stop with %s\n",
		     dir, dir, dir, dir, daemon ? ("kill " + std::to_string(::getpid())).c_str() : "Ctrl-C");

	int sig = 0;
	sigwait(&stop_signals, &sig);
	std::fprintf(stderr, "vumosim: %s, unloading the module\n", strsignal(sig));
	// New requests are refused from here on. Those still in the driver may queue
	// for the controller one after another, each waiting out its time-out under a
	// fault; with the device node gone each later one fails at once, so the stop
	// takes at most the one controller wait under way.
	bridge.refuse_requests();
	if (unsigned n = bridge.requests_under_way()) {
		std::fprintf(stderr, "vumosim: %u request(s) still in the driver; /dev/spidev1.0 is taken away so "
				     "that they end\n",
			     n);
		(void)board.control_write("fault", "nodev");
	}

	// Unloaded while the mount still serves: its files disappear from the host too.
	ready.reset();
	(void)module.unload(); // unless the module control file has already
	mount.reset();
	board.detach_spidev();
	if (state)
		if (auto saved = state->save(board); !saved)
			say("cannot save the state: " + saved.error().message);
	std::fprintf(stderr, "vumosim: %s unmounted\n", opt.mount.c_str());
	return 0;
}

int run(const vboard::Options &opt, const sigset_t &stop_signals, vboard::Daemon *daemon)
{
	const auto config = read_board_file(opt.config);
	if (!config)
		return fail(config.error());
	if (::access(opt.module.c_str(), R_OK) != 0) {
		const int e = errno;
		return fail(Error{"cannot load module " + opt.module + ": " + std::strerror(e), e});
	}
	// Refused now rather than found out when the board is ready, which a waiter
	// would never learn.
	if (!opt.ready_file.empty())
		if (auto parent = vboard::check_parent(opt.ready_file); !parent)
			return fail("cannot write the ready file " + opt.ready_file + " there: ", parent.error());
	auto start_lock = vboard::StartLock::take(opt.mount, stop_signals);
	if (!start_lock)
		return fail(start_lock.error());
	if (auto mountable = vboard::check_mountable(opt.mount, opt.force, say); !mountable)
		return fail(mountable.error());

	// Listening before boot and until after shutdown, so that the reports of the
	// kernel's last checks are printed too.
	auto opened_log = vboard::KernelLog::open(opt.log_file);
	if (!opened_log)
		return fail(opened_log.error());
	const std::unique_ptr<vboard::KernelLog> log = std::move(*opened_log);
	int status = run_board(opt, *config, *log, stop_signals, *start_lock, daemon);
	log->flush();
	if (status == 0)
		if (auto splats = vk::splats(); !splats.empty())
			std::fprintf(stderr, "vumosim: the kernel reported %zu problem(s), see its log\n", splats.size());
	return status;
}

} // namespace

int main(int argc, char **argv)
{
	// libfuse gives each of the mount's workers a request buffer of 1 MiB and a
	// page. glibc's mmap threshold, dynamic by default, rises past that size at
	// the first free of such a buffer; from then on the buffers were carved out
	// of the arenas, and as workers came and went under load every page some
	// request had touched stayed resident in the free lists: RSS grew for as
	// long as the load lasted. A fixed threshold keeps every buffer a mapping
	// of its own, given back whole when its worker leaves.
	mallopt(M_MMAP_THRESHOLD, 128 * 1024);
	// Every thread that allocates would get a malloc arena of its own (up to
	// eight per CPU), and the mount's workers come and go under load.
	mallopt(M_ARENA_MAX, 2);
	sigset_t stop_signals = block_stop_signals();
	int exit_code = 0;
	auto opt = vboard::parse_options(argc, argv, exit_code);
	if (!opt)
		return exit_code;
	std::unique_ptr<vboard::Daemon> daemon;
	if (opt->daemon) {
		auto started = vboard::Daemon::start(opt->ready_timeout, stop_signals, opt->log_file);
		if (!started)
			return fail(started.error());
		daemon = std::move(*started);
	}
	return run(*opt, stop_signals, daemon.get());
}
