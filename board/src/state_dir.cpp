#include "vboard/state_dir.hpp"
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include "vboard/safe_file.hpp"
#include "vsim/board.hpp"
#include "vsim/words.hpp"

namespace vboard {
namespace {

std::int64_t host_seconds()
{
	return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
		.count();
}

bool decimal(std::string_view t, std::int64_t &v)
{
	auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
	return ec == std::errc() && p == t.data() + t.size();
}

} // namespace

Result<StateDir> StateDir::open(std::string dir)
{
	::mkdir(dir.c_str(), 0700);
	struct stat st;
	if (::lstat(dir.c_str(), &st) != 0) {
		const int e = errno;
		return Error{"--state " + dir + ": " + std::strerror(e), e};
	}
	if (!S_ISDIR(st.st_mode))
		return Error{"--state " + dir + " is not a directory"};
	if (st.st_uid != ::geteuid() || (st.st_mode & 022))
		return Error{"--state " + dir + " must be a directory only you can write (owner uid " +
				     std::to_string(::geteuid()) + ", not group- or world-writable)"};
	return StateDir(std::move(dir));
}

Result<> StateDir::load(vsim::Board &board) const
{
	const std::string flash = dir_ + "/flash", rtc = dir_ + "/rtc";
	const std::size_t size = board.control_read("flash").size();
	if (::access(flash.c_str(), F_OK) == 0) {
		const auto text = read_regular(flash, size);
		if (!text)
			return Error{flash + ": " + text.error().message};
		if (text->size() != size)
			return Error{flash + ": " + std::to_string(text->size()) + " bytes, but the controller's flash has " +
				     std::to_string(size)};
		board.load_flash(*text);
	}
	if (::access(rtc.c_str(), F_OK) == 0 && !board.control_read("rtc_time").empty()) {
		const auto text = read_regular(rtc, 256);
		if (!text)
			return Error{rtc + ": " + text.error().message};
		// "TIME SAVED_AT": the chip's time and the host's when it was saved.
		const auto w = vsim::words(*text);
		std::int64_t time = 0, saved_at = 0;
		if (w.size() != 2 || !decimal(w[0], time) || !decimal(w[1], saved_at))
			return Error{rtc + ": expected \"SECONDS SAVED_AT\""};
		const std::int64_t gone = std::max<std::int64_t>(0, host_seconds() - saved_at);
		if (board.control_write("rtc_time", std::to_string(time + gone)) != 0)
			return Error{rtc + ": a time the chip cannot hold"};
	}
	return {};
}

Result<> StateDir::save(const vsim::Board &board) const
{
	if (auto r = replace_file(dir_ + "/flash", board.control_read("flash"), 0600); !r)
		return Error{dir_ + "/flash: " + r.error().message};
	const std::string time = board.control_read("rtc_time");
	if (!time.empty()) {
		const std::string line = time.substr(0, time.find('\n')) + " " + std::to_string(host_seconds()) + "\n";
		if (auto r = replace_file(dir_ + "/rtc", line, 0600); !r)
			return Error{dir_ + "/rtc: " + r.error().message};
	}
	return {};
}

} // namespace vboard
