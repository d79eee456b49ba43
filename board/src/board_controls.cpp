#include "vboard/board_controls.hpp"
#include "vboard/bus_trace.hpp"
#include "vsim/board.hpp"
#include "vsim/config.hpp"

namespace vboard {

std::string board_status(const vsim::Board &board)
{
	const auto s = board.status();
	const auto &b = s.bus;
	std::string faults;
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
		f.size = f.binary ? board.control_read(c).size() : 4096;
		f.show = [&board, &c] { return board.control_read(c); };
		if (c.write) {
			f.store = [&board, &c](std::string_view text) { return board.control_write(c, text); };
			f.takes = c.takes;
		}
		files.push_back(std::move(f));
	}
	ControlFile status;
	status.name = "status";
	status.show = [&board] { return board_status(board); };
	files.push_back(std::move(status));
	if (extras.trace) {
		ControlFile trace;
		trace.name = "trace";
		trace.mode = 0644;
		trace.show = [t = extras.trace] { return t->show(); };
		trace.store = [t = extras.trace](std::string_view text) { return t->store(text); };
		trace.takes = "on, on FILE (an absolute path) or off";
		files.push_back(std::move(trace));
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
