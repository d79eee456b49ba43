#include "vboard/board_controls.hpp"
#include "vsim/board.hpp"

namespace vboard {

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
		} else {
			f.mode = 0444;
		}
		files.push_back(std::move(f));
	}
	return ControlDir(std::move(files));
}

} // namespace vboard
