#include "vboard/board_controls.hpp"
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

ControlDir board_controls(vsim::Board &board)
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
	return ControlDir(std::move(files));
}

} // namespace vboard
