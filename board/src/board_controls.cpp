/*
 * Builds the control files through which a user watches and steers the simulated board. One
 * function turns the board's own table of controls into file entries, then adds status, power and
 * sysclock, and trace, module and kmsg where the caller supplied what backs them. Each entry
 * carries closures that run at the time of a read or write, so content is current rather than
 * fixed at start. Refused writes come back as a negative errno.
 */
#include "vboard/board_controls.hpp"
#include "vboard/bus_trace.hpp"
#include "vboard/module_slot.hpp"
#include "vboard/open_reply.hpp"
#include <cerrno>
#include <charconv>
#include "vk/kernel.hpp"
#include "vsim/words.hpp"
#include "vsim/board.hpp"
#include "vsim/config.hpp"

namespace vboard {
namespace {

// How far the system clock may be set: about 285 years after 1970, inside what
// nanoseconds in 64 bits hold.
constexpr std::int64_t kClockLimit = 9'000'000'000;

// Rounds down also before 1970, where plain division would round towards zero: -1 ns gives -((1 +
// 999999999) / 1000000000) = -1, not 0.
std::int64_t floor_seconds(std::int64_t ns)
{
	return ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000);
}

// The whole text must be the number: "12x" leaves p short of the end and fails, as do empty text
// and a value beyond 64 bits. A minus sign is accepted, so callers check the range.
bool decimal(std::string_view t, std::int64_t &v)
{
	auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
	return ec == std::errc() && p == t.data() + t.size();
}

} // namespace

std::string board_status(const vsim::Board &board, const HostFuse *host_fuse)
{
	const auto s = board.status();
	const auto &b = s.bus;
	std::string faults;
	// Puts the list on one line: "a\nb\n" becomes "a; b; ", and the cut below takes off the last
	// separator. This relies on the list ending in a newline.
	for (char c : s.faults)
		faults += c == '\n' ? std::string("; ") : std::string(1, c);
	if (faults.size() >= 2)
		faults.resize(faults.size() - 2);
	std::string out;
	const auto line = [&out](const char *key, const std::string &value) {
		out += std::string(key) + ": " + value + "\n";
	};
	const auto count = [&line](const char *key, std::uint64_t v) { line(key, std::to_string(v)); };
	line("mode", s.mode == vsim::ControllerMode::Application ? "application" : "bootloader");
	line("first_poll_complete", b.polls_complete ? "yes" : "no");
	count("polls", b.polls);
	count("polls_complete", b.polls_complete);
	count("cycles", b.cycles);
	count("frames", b.frames);
	count("malformed_frames", b.malformed);
	count("acks", b.acks);
	count("naks", b.naks);
	count("ack_timeouts", b.ack_timeouts);
	count("replies", b.replies);
	count("bad_checksum", b.bad_checksum);
	count("bad_echo", b.bad_echo);
	count("bad_length", b.bad_length);
	count("reply_timeouts", b.reply_timeouts);
	count("host_acks", b.host_acks);
	count("resyncs", b.resyncs);
	line("faults", faults.empty() ? "none" : faults);
	if (host_fuse)
		line("parallel_writes", host_fuse->parallel_writes ? "yes" : "no");
	return out;
}

ControlDir board_controls(vsim::Board &board, BoardExtras extras)
{
	std::vector<ControlFile> files;
	for (const vsim::Board::Control &c : vsim::Board::controls()) {
		ControlFile f;
		f.name = std::string(c.name);
		f.mode = c.mode;
		f.binary = c.binary;
		// A binary file's size is taken from its content once, here; a text file gets a nominal
		// 4096, whatever its length.
		f.size = f.binary ? board.control_read(c).size() : 4096;
		// The closures hold references to the board and to the table entry, so both must outlive
		// the returned ControlDir.
		f.show = [&board, &c] { return board.control_read(c); };
		if (c.write) {
			f.store = [&board, &c](std::string_view text) { return board.control_write(c, text); };
			f.explain = [&board, &c](std::string_view text) { return board.control_refusal(c.name, text); };
			f.takes = c.takes;
		}
		files.push_back(std::move(f));
	}
	ControlFile status;
	status.name = "status";
	status.show = [&board, host = extras.host_fuse] { return board_status(board, host); };
	files.push_back(std::move(status));
	ControlFile power;
	power.name = "power";
	power.mode = 0200;
	power.store = [&board](std::string_view text) {
		const auto w = vsim::words(text);
		if (w.size() != 1 || w[0] != "cycle")
			return -EINVAL;
		board.power_cycle();
		return 0;
	};
	power.takes = "cycle";
	files.push_back(std::move(power));
	ControlFile clock;
	clock.name = "sysclock";
	clock.mode = 0644;
	clock.show = [] { return std::to_string(floor_seconds(vk::wall_clock_ns())) + "\n"; };
	clock.store = [](std::string_view text) {
		const auto w = vsim::words(text);
		std::int64_t s = 0;
		// The word count is tested first, as w[0] exists only then.
		if (w.size() != 1 || !decimal(w[0], s) || s < 0 || s > kClockLimit)
			return -EINVAL;
		// At the limit the product is 9e18, still below the 64-bit maximum of about 9.22e18.
		return vk::set_wall_clock_ns(s * 1'000'000'000);
	};
	clock.takes = "decimal seconds since 1970, 0.." + std::to_string(kClockLimit) + ", not before the boot";
	files.push_back(std::move(clock));
	if (extras.trace) {
		ControlFile trace;
		trace.name = "trace";
		trace.mode = 0644;
		// Copies the pointer, since extras itself ends with this call.
		trace.show = [t = extras.trace] { return t->show(); };
		trace.store = [t = extras.trace](std::string_view text) { return t->store(text); };
		trace.takes = "on, on FILE (an absolute path) or off";
		files.push_back(std::move(trace));
	}
	if (extras.module) {
		ControlFile module;
		module.name = "module";
		module.mode = 0644;
		module.show = [m = extras.module] { return m->show(); };
		module.store = [m = extras.module](std::string_view text) { return m->store(text); };
		module.takes = "load, unload or reload";
		files.push_back(std::move(module));
	}
	if (extras.kmsg) {
		ControlFile kmsg;
		kmsg.name = "kmsg";
		kmsg.stream = extras.kmsg;
		files.push_back(std::move(kmsg));
	}
	return ControlDir(std::move(files));
}

} // namespace vboard
