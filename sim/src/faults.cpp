/*
 * Turns one-line fault specs into the settings that make the simulated board misbehave, and prints
 * the settings back as specs. apply() splits a line into words, takes the first as the fault's
 * name and edits a copy of the object, which replaces the object only once the whole line has
 * parsed. The name tables at the top serve both directions, so list() writes lines that apply()
 * accepts. The models read fields such as i2c_short directly, while take_for_frame() hands out the
 * frame faults and uses up those bound to no command. Nothing here locks; on a board the object is
 * guarded by the board's lock.
 */
#include "vsim/faults.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>

namespace vsim {
namespace {

struct FrameFaultName {
	std::string_view name;
	FrameFaultKind kind;
	std::uint32_t default_amount; // 0: the fault takes no amount
	// 0 makes apply() refuse an amount and list() leave it out.
	std::uint32_t max_amount;
};

// list() looks a stored kind up here and uses the result without a check, so a new kind needs its
// row; the same holds for kRequests.
constexpr std::array<FrameFaultName, 8> kFrameFaults{{
	{"nak", FrameFaultKind::Nak, 0, 0},
	{"noack", FrameFaultKind::NoAck, 0, 0},
	{"garbage", FrameFaultKind::Garbage, 3, 1000},
	{"badsum", FrameFaultKind::BadChecksum, 0, 0},
	{"badecho", FrameFaultKind::BadEcho, 0, 0},
	{"short", FrameFaultKind::Short, 1, 255},
	{"long", FrameFaultKind::Long, 1, 255},
	{"noreply", FrameFaultKind::NoReply, 0, 0},
}};

struct RequestName {
	std::string_view name;
	SpiRequest request;
};

constexpr std::array<RequestName, 7> kRequests{{
	{"wr_mode", SpiRequest::WrMode},
	{"rd_mode", SpiRequest::RdMode},
	{"wr_bits", SpiRequest::WrBits},
	{"rd_bits", SpiRequest::RdBits},
	{"wr_speed", SpiRequest::WrSpeed},
	{"rd_speed", SpiRequest::RdSpeed},
	{"message", SpiRequest::Message},
}};

struct ErrnoName {
	std::string_view name;
	int value;
};

// Errors a spec may give by name. Others are given by number, up to 4095.
constexpr std::array<ErrnoName, 14> kErrnoNames{{
	{"EPERM", EPERM}, {"EIO", EIO}, {"ENXIO", ENXIO}, {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM},
	{"EFAULT", EFAULT}, {"EBUSY", EBUSY}, {"ENODEV", ENODEV}, {"EINVAL", EINVAL}, {"ENOTTY", ENOTTY},
	{"EMSGSIZE", EMSGSIZE}, {"ETIME", ETIME}, {"EPROTO", EPROTO}, {"ETIMEDOUT", ETIMEDOUT},
}};

// The words are views into s and last only as long as its text does.
std::vector<std::string_view> split(std::string_view s)
{
	std::vector<std::string_view> out;
	std::size_t i = 0;
	while (i < s.size()) {
		while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
			i++;
		const std::size_t start = i;
		while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
			i++;
		// Blanks at the end of the text leave start at its end, which must not add an empty word.
		if (i > start)
			out.push_back(s.substr(start, i - start));
	}
	return out;
}

// A bare 0x does not count: parse_number() then reads it as decimal and fails at the x.
bool is_hex_token(std::string_view t)
{
	return t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
}

// Decimal, or hexadecimal with 0x; the whole token, within max.
std::optional<std::uint64_t> parse_number(std::string_view t, std::uint64_t max)
{
	int base = 10;
	if (is_hex_token(t)) {
		t.remove_prefix(2);
		base = 16;
	}
	if (t.empty())
		return std::nullopt;
	std::uint64_t v = 0;
	auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
	// from_chars stops at the first character that is no digit, so the pointer check turns 12abc
	// away; a value beyond 64 bits shows in ec.
	if (ec != std::errc() || p != t.data() + t.size() || v > max)
		return std::nullopt;
	return v;
}

std::string hex8(std::uint8_t v)
{
	char b[8];
	std::snprintf(b, sizeof b, "0x%02X", v);
	return b;
}

} // namespace

void Faults::clear()
{
	*this = Faults{};
}

// Returns 0, or -EINVAL with the object unchanged. Frame faults are matched first, then clear, the
// plain flags and the faults with arguments of their own.
int Faults::apply(std::string_view spec)
{
	const auto t = split(spec);
	if (t.empty())
		return -EINVAL;
	const std::string_view name = t[0];
	const std::size_t n = t.size();
	Faults next = *this; // applied whole or not at all

	for (const auto &ff : kFrameFaults) {
		if (name != ff.name)
			continue;
		FrameFault f{ff.kind, std::nullopt, ff.default_amount};
		std::size_t i = 1;
		// A hexadecimal word is the command and a decimal one the amount, so either can be left
		// out: garbage 0x56 5 has both, garbage 5 is bound to no command, and garbage 0x56 takes
		// the default amount 3.
		if (i < n && is_hex_token(t[i])) {
			auto c = parse_number(t[i], 0xFF);
			if (!c)
				return -EINVAL;
			f.command = static_cast<std::uint8_t>(*c);
			i++;
		}
		if (i < n && ff.max_amount) {
			auto a = parse_number(t[i], ff.max_amount);
			if (!a || *a == 0 || is_hex_token(t[i]))
				return -EINVAL;
			f.amount = static_cast<std::uint32_t>(*a);
			i++;
		}
		// A word left over, such as the 5 in nak 5, refuses the whole spec.
		if (i != n)
			return -EINVAL;
		// The same kind for the same command is replaced, not doubled. nak and nak 0x20 differ in
		// command and can stand side by side.
		std::erase_if(next.frame, [&](const FrameFault &o) { return o.kind == f.kind && o.command == f.command; });
		next.frame.push_back(f);
		*this = std::move(next);
		return 0;
	}

	if (name == "clear") {
		if (n == 1) {
			clear();
			return 0;
		}
		if (n != 2)
			return -EINVAL;
		const std::string_view what = t[1];
		// Names of frame faults are found in the table, the rest in the chain below. A frame
		// fault's name matches nothing in that chain, and known keeps it from being refused at the
		// end.
		bool known = false;
		for (const auto &ff : kFrameFaults)
			if (what == ff.name) {
				// Goes by kind alone, so clear nak drops the entries for all commands as well as
				// the one without.
				std::erase_if(next.frame, [&](const FrameFault &o) { return o.kind == ff.kind; });
				known = true;
			}
		if (what == "silence") next.silence = false;
		else if (what == "blstatus") next.boot_status.clear();
		else if (what == "flashfail") { next.flash_fail_all = false; next.flash_fail_blocks.clear(); }
		else if (what == "rtc_absent") next.rtc_absent = false;
		else if (what == "osc_never_stops") next.osc_never_stops = false;
		else if (what == "osc_never_starts") next.osc_never_starts = false;
		else if (what == "i2c_short") next.i2c_short = 0;
		else if (what == "nodev") next.nodev = false;
		else if (what == "readback") { next.readback_mode.reset(); next.readback_bits.reset(); next.readback_speed.reset(); }
		else if (what == "ioctl") next.ioctl_errno.clear();
		else if (!known) return -EINVAL;
		*this = std::move(next);
		return 0;
	}

	// flag refers into next, so it has to be set before next is moved into the object.
	auto no_args = [&](bool &flag) {
		if (n != 1)
			return -EINVAL;
		flag = true;
		*this = std::move(next);
		return 0;
	};
	if (name == "silence") return no_args(next.silence);
	if (name == "rtc_absent") return no_args(next.rtc_absent);
	if (name == "osc_never_stops") return no_args(next.osc_never_stops);
	if (name == "osc_never_starts") return no_args(next.osc_never_starts);
	if (name == "nodev") return no_args(next.nodev);

	if (name == "blstatus") {
		if (n < 3 || !is_hex_token(t[1]))
			return -EINVAL;
		auto st = parse_number(t[1], 0xFF);
		if (!st)
			return -EINVAL;
		// Without a block the status applies to the download command. Block N is the Nth data
		// packet after it, counted from 1, which is why 0 is refused below.
		BootStatusFault f{static_cast<std::uint8_t>(*st), std::nullopt};
		if (n == 3 && t[2] == "download") {
		} else if (n == 4 && t[2] == "block") {
			auto b = parse_number(t[3], 0xFFFFFFFF);
			if (!b || *b == 0 || is_hex_token(t[3]))
				return -EINVAL;
			f.block = static_cast<std::uint32_t>(*b);
		} else {
			return -EINVAL;
		}
		// One status per place: a later spec for the same block, or for the download, replaces the
		// earlier one.
		std::erase_if(next.boot_status, [&](const BootStatusFault &o) { return o.block == f.block; });
		next.boot_status.push_back(f);
		*this = std::move(next);
		return 0;
	}
	if (name == "flashfail") {
		if (n == 1) {
			// The list of single blocks is kept, so list() can show both forms.
			next.flash_fail_all = true;
		} else if (n == 2) {
			auto b = parse_number(t[1], 0xFFFFFFFF);
			if (!b || *b == 0 || is_hex_token(t[1]))
				return -EINVAL;
			// A block named twice is stored once.
			if (std::find(next.flash_fail_blocks.begin(), next.flash_fail_blocks.end(), *b) ==
			    next.flash_fail_blocks.end())
				next.flash_fail_blocks.push_back(static_cast<std::uint32_t>(*b));
		} else {
			return -EINVAL;
		}
		*this = std::move(next);
		return 0;
	}
	if (name == "i2c_short") {
		// The spec without a number cuts one byte. 0 is refused because a stored 0 means the fault
		// is off.
		std::uint32_t a = 1;
		if (n == 2) {
			auto v = parse_number(t[1], 255);
			if (!v || *v == 0 || is_hex_token(t[1]))
				return -EINVAL;
			a = static_cast<std::uint32_t>(*v);
		} else if (n != 1) {
			return -EINVAL;
		}
		next.i2c_short = a;
		*this = std::move(next);
		return 0;
	}
	if (name == "readback") {
		if (n != 3)
			return -EINVAL;
		// These values may be hexadecimal or decimal, and 0 is allowed: the optional, not the
		// value, tells whether the fault is set.
		if (t[1] == "mode" || t[1] == "bits") {
			auto v = parse_number(t[2], 0xFF);
			if (!v)
				return -EINVAL;
			(t[1] == "mode" ? next.readback_mode : next.readback_bits) = static_cast<std::uint8_t>(*v);
		} else if (t[1] == "speed") {
			auto v = parse_number(t[2], 0xFFFFFFFF);
			if (!v)
				return -EINVAL;
			next.readback_speed = static_cast<std::uint32_t>(*v);
		} else {
			return -EINVAL;
		}
		*this = std::move(next);
		return 0;
	}
	if (name == "ioctl") {
		if (n != 3)
			return -EINVAL;
		auto req = std::find_if(kRequests.begin(), kRequests.end(), [&](auto &r) { return r.name == t[1]; });
		if (req == kRequests.end())
			return -EINVAL;
		int err = 0;
		for (const auto &e : kErrnoNames)
			if (e.name == t[2])
				err = e.value;
		// Still 0 when the word is no known name; it is then read as a decimal number with or
		// without a minus. EIO, 5 and -5 all store a positive 5.
		if (!err) {
			std::string_view num = t[2];
			if (!num.empty() && num[0] == '-')
				num.remove_prefix(1);
			auto v = parse_number(num, 4095);
			if (!v || *v == 0 || is_hex_token(num))
				return -EINVAL;
			err = static_cast<int>(*v);
		}
		// A second error for the same request overwrites the first.
		next.ioctl_errno[req->request] = err;
		*this = std::move(next);
		return 0;
	}
	return -EINVAL;
}

// One line for each active fault, in the syntax of apply(), and an empty string when there is
// none. Errors come back as numbers: ioctl rd_mode EIO is listed as ioctl rd_mode 5.
std::string Faults::list() const
{
	std::string out;
	auto line = [&](std::string s) { out += s + "\n"; };
	for (const auto &f : frame) {
		const auto &ff = *std::find_if(kFrameFaults.begin(), kFrameFaults.end(), [&](auto &x) { return x.kind == f.kind; });
		std::string s(ff.name);
		if (f.command)
			s += " " + hex8(*f.command);
		if (ff.max_amount)
			s += " " + std::to_string(f.amount);
		line(s);
	}
	if (silence) line("silence");
	for (const auto &b : boot_status)
		line("blstatus " + hex8(b.status) + (b.block ? " block " + std::to_string(*b.block) : " download"));
	if (flash_fail_all) line("flashfail");
	for (auto b : flash_fail_blocks) line("flashfail " + std::to_string(b));
	if (rtc_absent) line("rtc_absent");
	if (osc_never_stops) line("osc_never_stops");
	if (osc_never_starts) line("osc_never_starts");
	if (i2c_short) line("i2c_short " + std::to_string(i2c_short));
	if (nodev) line("nodev");
	if (readback_mode) line("readback mode " + std::to_string(*readback_mode));
	if (readback_bits) line("readback bits " + std::to_string(*readback_bits));
	if (readback_speed) line("readback speed " + std::to_string(*readback_speed));
	for (const auto &[req, err] : ioctl_errno) {
		const auto &r = *std::find_if(kRequests.begin(), kRequests.end(), [&](auto &x) { return x.request == req; });
		line("ioctl " + std::string(r.name) + " " + std::to_string(err));
	}
	return out;
}

// The faults that hit a frame with this command, in the order they were set. Calling it has an
// effect: faults without a command are dropped once handed out, so they hit a single frame, while
// those with a command stay until cleared. Call it once per frame.
std::vector<FrameFault> Faults::take_for_frame(std::uint8_t command)
{
	std::vector<FrameFault> out;
	for (const auto &f : frame)
		if (!f.command || *f.command == command)
			out.push_back(f);
	std::erase_if(frame, [](const FrameFault &f) { return !f.command; });
	return out;
}

} // namespace vsim
