#include "vboard/board_controls.hpp"
#include "vboard/bus_trace.hpp"
#include "vsim/board.hpp"
#include "vsim/config.hpp"

namespace vboard {
namespace {

std::string what_it_takes(std::string_view name)
{
	using vsim::RtcChipKind;
	if (name == "adc_raw")
		return "six decimal words 0..65535, space separated";
	if (name == "version")
		return "two decimal numbers, HW SW";
	if (name == "rtc_time")
		return "decimal seconds " + std::to_string(vsim::kRtcFirstSecond) + ".." +
		       std::to_string(vsim::rtc_last_second(RtcChipKind::Mcp7940)) + " on the MCP7940, .." +
		       std::to_string(vsim::rtc_last_second(RtcChipKind::Ds3231)) + " on the DS3231";
	if (name == "fault")
		return "fault specs, one per line (see sim/README.md)";
	return {};
}

} // namespace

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
	for (std::string_view name : vsim::Board::control_names()) {
		ControlFile f;
		f.name = std::string(name);
		f.binary = name == "flash";
		f.size = f.binary ? board.control_read(name).size() : 4096;
		f.show = [&board, name] { return board.control_read(name); };
		if (vsim::Board::control_writable(name)) {
			f.mode = 0644;
			f.store = [&board, name](std::string_view text) { return board.control_write(name, text); };
			f.takes = what_it_takes(name);
		} else {
			f.mode = 0444;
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
