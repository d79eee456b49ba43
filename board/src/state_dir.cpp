/*
 * Keeps the controller's flash and the RTC's registers in two files of one directory, so that a
 * board can go on where an earlier run stopped. StateDir::open vets the directory, load puts the
 * files into a board and save writes them from one. The RTC file also carries the chip's name and
 * the host's time at the save; load turns that time into the seconds the board was off. Flash is
 * loaded and saved before the RTC, so an RTC error leaves the flash step already done.
 */
#include "vboard/state_dir.hpp"
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>
#include "vboard/safe_file.hpp"
#include "vsim/board.hpp"
#include "vsim/words.hpp"

namespace vboard {
namespace {

// The system clock, not a steady one, because the number is stored and compared in a later run.
std::int64_t host_seconds()
{
	return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
		.count();
}

// The whole text must be one number: "12x", "+5" and values beyond 64 bits fail. After a failure v
// may still have changed, as "12x" stores 12 first.
bool decimal(std::string_view t, std::int64_t &v)
{
	auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
	return ec == std::errc() && p == t.data() + t.size();
}

// How long the board was off, by the host's clock: never negative, and at most
// what a battery could last (a saved_at from far away changes nothing more).
std::uint64_t seconds_off(std::int64_t saved_at)
{
	// 6324480000 seconds, more than 32 bits hold, hence the ll on the first factor.
	constexpr std::int64_t kCenturies = 200ll * 366 * 86400;
	const std::int64_t now = host_seconds();
	// A save time in the future, as after the host's clock was set back, counts as no time off.
	if (saved_at >= now)
		return 0;
	// Compares with now - kCenturies instead of subtracting saved_at first, which could overflow
	// for a hugely negative value. A save 90 seconds ago gives 90.
	return static_cast<std::uint64_t>(saved_at < now - kCenturies ? kCenturies : now - saved_at);
}

// This name is written by save and compared by load_registers, so changing a string here makes
// existing files unacceptable.
std::string_view chip_name(const vsim::Board &board)
{
	return board.config().rtc.chip == vsim::RtcChipKind::Ds3231 ? "ds3231" : "mcp7940";
}

// "SECONDS SAVED_AT", as written before the registers were kept: the chip set to
// its time plus the time it was off.
std::string load_time(vsim::Board &board, const std::vector<std::string_view> &w)
{
	// Needs exactly two words in w, which load checks before the call. An empty result means
	// success; other text is the reason, to which load adds the path.
	std::int64_t time = 0, saved_at = 0;
	if (!decimal(w[0], time) || !decimal(w[1], saved_at))
		return "expected \"SECONDS SAVED_AT\" or the registers";
	if (time < vsim::kRtcFirstSecond || time > vsim::rtc_last_second(board.config().rtc.chip))
		return "a time the chip cannot hold";
	const auto off = static_cast<std::int64_t>(seconds_off(saved_at));
	// The saved time was within the chip's range, but adding the time off can carry it past the
	// end, so the board's answer is checked as well.
	if (board.control_write("rtc_time", std::to_string(time + off)) != 0)
		return "a time the chip cannot hold";
	return {};
}

// "chip NAME", "registers XX XX ...", "saved_at SECONDS", one a line.
std::string load_registers(vsim::Board &board, std::string_view text)
{
	std::string_view chip;
	std::vector<std::uint8_t> regs;
	std::optional<std::int64_t> saved_at;
	// A last line without a newline ends at text.size(); start then becomes one more than that and
	// the loop stops.
	for (std::size_t start = 0; start < text.size();) {
		std::size_t end = text.find('\n', start);
		if (end == std::string_view::npos)
			end = text.size();
		const auto w = vsim::words(text.substr(start, end - start));
		start = end + 1;
		if (w.empty())
			continue;
		if (w[0] == "chip" && w.size() == 2) {
			chip = w[1];
		} else if (w[0] == "registers") {
			for (std::size_t i = 1; i < w.size(); i++) {
				std::uint8_t b = 0;
				auto [p, ec] = std::from_chars(w[i].data(), w[i].data() + w[i].size(), b, 16);
				// The length test is needed because from_chars also accepts a single digit; "1F"
				// gives 31, while "F" is refused.
				if (ec != std::errc() || p != w[i].data() + w[i].size() || w[i].size() != 2)
					return "register byte \"" + std::string(w[i]) + "\" is not two hexadecimal digits";
				// Bytes are appended, so several registers lines add up in file order.
				regs.push_back(b);
			}
		} else if (std::int64_t t = 0; w[0] == "saved_at" && w.size() == 2 && decimal(w[1], t)) {
			saved_at = t;
		} else {
			return "unexpected line \"" + std::string(w[0]) + " ...\"";
		}
	}
	// Checked after the loop, so the three kinds of line may come in any order; of a repeated chip
	// or saved_at the last one counts.
	if (chip.empty() || regs.empty() || !saved_at)
		return "expected the lines chip, registers and saved_at";
	if (chip != chip_name(board))
		return "saved from the " + std::string(chip) + ", but the board's RTC is the " + std::string(chip_name(board)) +
		       " (remove the file to start the RTC from the board file)";
	if (!board.restore_rtc(regs, seconds_off(*saved_at)))
		return std::to_string(regs.size()) + " registers, but the " + std::string(chip_name(board)) + " has " +
		       std::to_string(board.rtc_registers().size());
	return {};
}

} // namespace

Result<StateDir> StateDir::open(std::string dir)
{
	::mkdir(dir.c_str(), 0700);
	struct stat st;
	// mkdir's result is not looked at: an existing directory is fine, and a failure to create one
	// shows up here. lstat does not follow a symbolic link, which then fails the directory test.
	if (::lstat(dir.c_str(), &st) != 0) {
		const int e = errno;
		return Error{"--state " + dir + ": " + std::strerror(e), e};
	}
	if (!S_ISDIR(st.st_mode))
		return Error{"--state " + dir + " is not a directory"};
	// 022 is the write bit of group and others: mode 0755 passes, 0775 leaves 020 and is refused.
	if (st.st_uid != ::geteuid() || (st.st_mode & 022))
		return Error{"--state " + dir + " must be a directory only you can write (owner uid " +
				     std::to_string(::geteuid()) + ", not group- or world-writable)"};
	return StateDir(std::move(dir));
}

// A file that does not exist is no error; that part of the board keeps the state it has.
Result<> StateDir::load(vsim::Board &board) const
{
	const std::string flash = dir_ + "/flash", rtc = dir_ + "/rtc";
	// The board's present flash sets both the read limit and the exact size the file must have.
	const std::size_t size = board.control_read("flash").size();
	if (::access(flash.c_str(), F_OK) == 0) {
		const auto text = read_regular(flash, size);
		if (!text)
			return Error{flash + ": " + text.error().message};
		// read_regular has already refused a longer file, so this catches a shorter one.
		if (text->size() != size)
			return Error{flash + ": " + std::to_string(text->size()) + " bytes, but the controller's flash has " +
				     std::to_string(size)};
		board.load_flash(*text);
	}
	if (::access(rtc.c_str(), F_OK) == 0 && !board.rtc_registers().empty()) {
		const auto text = read_regular(rtc, 4096);
		if (!text)
			return Error{rtc + ": " + text.error().message};
		const auto w = vsim::words(*text);
		// Two words in the whole file select the older time form; anything else is read as
		// registers.
		if (std::string e = w.size() == 2 ? load_time(board, w) : load_registers(board, *text); !e.empty())
			return Error{rtc + ": " + e};
	}
	return {};
}

// replace_file swaps in a complete new file by rename, so a failed write leaves the previous one
// in place. The two files are replaced separately, not as a pair.
Result<> StateDir::save(const vsim::Board &board) const
{
	if (auto r = replace_file(dir_ + "/flash", board.control_read("flash"), 0600); !r)
		return Error{dir_ + "/flash: " + r.error().message};
	if (const auto regs = board.rtc_registers(); !regs.empty()) {
		static constexpr char kHex[] = "0123456789ABCDEF";
		std::string text = "chip " + std::string(chip_name(board)) + "\nregisters";
		// Two digits even for small values, as load_registers requires: 7 becomes "07".
		for (auto b : regs) {
			text += ' ';
			text += kHex[b >> 4];
			text += kHex[b & 0xF];
		}
		text += "\nsaved_at " + std::to_string(host_seconds()) + "\n";
		if (auto r = replace_file(dir_ + "/rtc", text, 0600); !r)
			return Error{dir_ + "/rtc: " + r.error().message};
	}
	return {};
}

} // namespace vboard
