// A 256 KiB firmware upload through the simulated boot loader in virtual time: its
// simulated duration (the upload's own jiffies line) next to the least that the
// upload's sequence allows, at zero controller delays (the protocol's own least)
// and at the board's delays (the driver must add no wait), and its wall time.
// And what a user waits for: `vumofwimg flash` of the same image on a running
// `vumosim --speed max`, from start to exit.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "fwimg.hpp"
#include "vk/fs.hpp"
#include "vk/kernel.hpp"
#include "vk/log.hpp"
#include "vk/module.hpp"
#include "harness.hpp"
#include "module_path.hpp"
#include "own_board.hpp"
#include "spawn.hpp"
#include <vsim/board.hpp>
#include <vsim/spidev.hpp>

namespace {

constexpr std::uint64_t kBlock = 76;
constexpr std::uint64_t kPause = 5;	      // ticks between two boot loader steps
constexpr std::uint64_t kPausesOutsideBlocks = 7; // after steps 6, 7, 8, 9, 13, 15, 16
constexpr std::uint64_t kPageSize = 1024;

// The host polls one byte per tick after a tick's sleep, so a command whose ACK
// follows d zero bytes takes d + 1 ticks; a reply d zero bytes after the ACK takes
// d more (its first byte is read at once).
std::uint64_t least_ticks(const vsim::ControllerConfig &c, std::uint64_t size)
{
	const std::uint64_t blocks = (size + kBlock - 1) / kBlock;
	const std::uint64_t pages = (size + kPageSize - 1) / kPageSize;
	const std::uint64_t ack = c.ack_delay + 1;
	const std::uint64_t query = ack + c.reply_delay;
	const std::uint64_t wait = 20 * ((blocks * kBlock + 1023) / 1024);
	return kPausesOutsideBlocks * kPause + ack /* start boot loader */ + query + ack /* ping */ + query +
	       (ack + pages * c.erase_delay) /* download, ACK after the erase */ + wait + query +
	       blocks * (ack + c.program_delay + query) + ack /* reset */ + query /* application status */;
}

// The ticks the last upload reported, 0 when none ended.
std::uint64_t reported_ticks()
{
	const std::string mark = "_FwUploadWorkProc: jiffies: ";
	auto recs = vk::log::records();
	for (auto it = recs.rbegin(); it != recs.rend(); ++it)
		if (it->text.starts_with(mark))
			return std::stoull(it->text.substr(mark.size()));
	return 0;
}

// One upload on a board of config; its figures under the keys with suffix.
bool upload(bench::Run &r, const std::vector<std::uint8_t> &img, const vsim::BoardConfig &config,
	    const std::string &suffix)
{
	vk::Kernel kernel;
	vsim::Board board(config, vsim::kernel_clock());
	board.attach_spidev();
	vk::Process insmod("insmod", 1), dd("dd", 2);
	auto mod = vk::Module::insmod(module_path(), insmod);
	if (!mod) {
		r.fail("insmod failed");
		return false;
	}
	vk::run_ticks(100); // the first poll
	const auto t0 = std::chrono::steady_clock::now();
	const int fd = vk::fs::open(dd, "/vumo/tiva/firmware/image", O_WRONLY);
	for (std::size_t off = 0; fd >= 0 && off < img.size(); off += 4096)
		vk::fs::pwrite(dd, fd, img.data() + off, 4096, static_cast<std::int64_t>(off));
	if (fd >= 0)
		vk::fs::close(dd, fd);
	std::atomic<bool> ended{false};
	const int token = vk::log::subscribe([&](const vk::log::Record &rec) {
		if (rec.text.starts_with("_FwUploadWorkProc: jiffies: "))
			ended = true;
	});
	// In steps of a second of simulated time: waking this thread at every clock
	// step would cost more than the upload itself.
	for (int i = 0; i < 120 && !ended; ++i)
		vk::run_ticks(1000);
	vk::log::unsubscribe(token);
	const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - t0;
	const bool started = vk::log::contains("_FwUploadWorkProc: Started firmware!");
	const double ticks = static_cast<double>(reported_ticks());
	(*mod)->rmmod(insmod);
	if (!started) {
		r.fail("the upload failed");
		return false;
	}
	const double least = static_cast<double>(least_ticks(config.controller, img.size()));
	r.record("sim_ticks" + suffix, ticks);
	r.record("over_least_pct" + suffix, (ticks - least) * 100.0 / least);
	r.record("wall_ms" + suffix, wall.count());
	return true;
}

// `vumofwimg flash IMAGE --sysfs MOUNT`, its output dropped; its exit status.
int flash(const std::string &image, const std::string &mount)
{
	const auto tool = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vumofwimg";
	const pid_t pid = bench::spawn({tool.string(), "flash", image, "--sysfs", mount}, "/dev/null", bench::Stderr::DevNull);
	int status = 0;
	if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char **argv)
{
	bench::Harness h("bench_upload", argc, argv);
	const auto config = vsim::BoardConfig::defaults();
	auto built = fwimg::build(std::vector<std::uint8_t>(0x40000 - 40, 0x5A),
				  {.material_nr = "123456789012345", .build_nr = "bench", .versions = {{3, 301}}});
	if (!built.error.empty() || built.image.size() != 0x40000) {
		std::fprintf(stderr, "bench_upload: image build failed\n");
		return 1;
	}
	// The same controller answering at once: the protocol's own least (its pauses,
	// the one-byte-a-tick polls and the erase wait), which no choice of the model's
	// delays bends. At the board's delays the driver must add no wait either.
	auto zero = config;
	zero.controller.ack_delay = zero.controller.reply_delay = 0;
	zero.controller.erase_delay = zero.controller.program_delay = 0;
	const auto least = least_ticks(config.controller, built.image.size());
	const auto least_zero = least_ticks(zero.controller, built.image.size());
	h.goal("P3", "over_least_pct_zero",
	       "256 KiB upload at zero delays, ticks over the least (" + std::to_string(least_zero) + ")", "%",
	       bench::Aim::at_most(0));
	h.goal("P3", "over_least_pct", "256 KiB upload at the board's delays, over its least (" +
					       std::to_string(least) + ")", "%", bench::Aim::at_most(0));
	h.goal("P3", "wall_ms", "256 KiB upload in virtual time, wall time", "ms", bench::Aim::below(3000));
	// At the board's own speed the flash takes the upload's simulated time (half
	// a minute at the board's delays); with --speed max the board jumps over its waits, and what is left is
	// the upload's CPU work (the in-process upload above, tens of ms) plus the
	// tool's 64 page writes and its status reads through the mount (well under
	// a millisecond each). Half a second leaves ten times that for a loaded
	// machine and still fails a flash that waits on the host's clock anywhere on
	// the way: one 100 ms poll time-out per step, or a fraction of a millisecond
	// per block of the 3450.
	h.goal("P3", "flash_ms", "vumofwimg flash of 256 KiB on vumosim --speed max, wall time", "ms",
	       bench::Aim::below(500));
	h.figure("sim_ticks_zero", "256 KiB upload at zero delays, simulated ticks", "ticks");
	h.figure("sim_ticks", "256 KiB upload at the board's delays, simulated ticks", "ticks");
	h.figure("model_x", "the board's delays against the protocol's least", "x");
	h.add("upload", [&](bench::Run &r) {
		if (!upload(r, built.image, zero, "_zero") || !upload(r, built.image, config, ""))
			return false;
		r.record("model_x", r.values().at("sim_ticks") / static_cast<double>(least_zero));
		return true;
	});
	bench::OwnBoard fast("flash", {"--speed", "max"});
	const std::string image = (fast.dir() / "image.bin").string();
	std::ofstream(image, std::ios::binary)
		.write(reinterpret_cast<const char *>(built.image.data()), static_cast<std::streamsize>(built.image.size()));
	h.add("flash on the board", [&](bench::Run &r) {
		if (!fast.ready()) {
			r.fail("vumosim --speed max did not come up");
			return false;
		}
		const auto t0 = std::chrono::steady_clock::now();
		const int status = flash(image, fast.mount());
		const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - t0;
		if (status != 0) {
			r.fail("vumofwimg flash exited with " + std::to_string(status));
			return false;
		}
		r.record("flash_ms", wall.count());
		return true;
	});
	return h.main();
}
