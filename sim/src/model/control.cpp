// The control files of the simulated hardware, as text (or, for flash, binary):
// one record each, read and written under the board's lock.
#include <cerrno>
#include <charconv>
#include <vector>

#include "board_impl.hpp"
#include "vsim/words.hpp"

namespace vsim {
namespace {

// The whole word must be a number that fits T. "12x", "+5" and an empty word are refused, and so
// is 70000 for a 16-bit T.
template <class T>
std::optional<T> decimal(std::string_view t)
{
	T v{};
	auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
	if (ec != std::errc() || p != t.data() + t.size())
		return std::nullopt;
	return v;
}

// The fault file's text: one spec per line, applied to faults in turn; -EINVAL
// at the first that is refused (why: its line, when there are several, and
// what was wrong) or when no line names a fault.
int apply_fault_lines(Faults &faults, std::string_view text, std::string *why)
{
	bool any = false;
	unsigned number = 0;
	// The bound includes the end of the text, so empty text still makes one pass and then fails as
	// naming no fault. Text ending in a newline gets one more, blank line, which is skipped.
	for (std::size_t start = 0; start <= text.size();) {
		std::size_t end = text.find('\n', start);
		if (end == std::string_view::npos)
			end = text.size();
		const std::string_view line = text.substr(start, end - start);
		// Blank lines count too, so the number matches the line as an editor shows it.
		number++;
		if (!words(line).empty()) {
			std::string reason;
			if (faults.apply(line, &reason) != 0) {
				if (why)
					*why = words(text.substr(end)).empty() && number == 1
						       ? reason
						       : "line " + std::to_string(number) + ": " + reason;
				return -EINVAL;
			}
			any = true;
		}
		start = end + 1;
	}
	if (!any) {
		if (why)
			*why = "no fault named";
		return -EINVAL;
	}
	return 0;
}

std::string read_adc_raw(const Board::Impl &m) VK_REQUIRES(m.lock)
{
	std::string s;
	for (auto v : m.controller.adc_raw())
		s += (s.empty() ? "" : " ") + std::to_string(v);
	return s + "\n";
}

int write_adc_raw(Board::Impl &m, std::string_view text) VK_REQUIRES(m.lock)
{
	const auto w = words(text);
	if (w.size() != kAdcChannels)
		return -EINVAL;
	// Filled completely before the controller is touched, so a bad word among the six changes
	// nothing.
	AdcRaw raw{};
	for (int i = 0; i < kAdcChannels; i++) {
		const auto v = decimal<std::uint16_t>(w[i]);
		if (!v)
			return -EINVAL;
		raw[i] = *v;
	}
	m.controller.set_adc_raw(raw);
	return 0;
}

std::string read_version(const Board::Impl &m) VK_REQUIRES(m.lock)
{
	const auto v = m.controller.version();
	return std::to_string(v.hw) + " " + std::to_string(v.sw) + "\n";
}

int write_version(Board::Impl &m, std::string_view text) VK_REQUIRES(m.lock)
{
	const auto w = words(text);
	// The size test comes before each index, so a text with fewer than two words is refused
	// without reading past w.
	const auto hw = w.size() == 2 ? decimal<std::uint32_t>(w[0]) : std::nullopt;
	const auto sw = w.size() == 2 ? decimal<std::uint32_t>(w[1]) : std::nullopt;
	if (!hw || !sw)
		return -EINVAL;
	m.controller.set_version({*hw, *sw});
	return 0;
}

std::string read_backlight(const Board::Impl &m) VK_REQUIRES(m.lock)
{
	const auto b = m.controller.backlight();
	return std::to_string(b.period) + " " + std::to_string(b.on_time) + "\n";
}

std::string read_flash(const Board::Impl &m) VK_REQUIRES(m.lock)
{
	const auto f = m.controller.memory().flash();
	// Raw bytes, zeros included, so the string's length counts and not a terminator.
	return std::string(f.begin(), f.end());
}

std::string read_rtc_time(const Board::Impl &m) VK_REQUIRES(m.lock)
{
	// A board without a chip reads as empty text, while a chip whose time() gives no value reads
	// as "invalid".
	if (!m.rtc)
		return {};
	const auto t = m.rtc->time();
	return t ? std::to_string(*t) + "\n" : "invalid\n";
}

int write_rtc_time(Board::Impl &m, std::string_view text) VK_REQUIRES(m.lock)
{
	const auto w = words(text);
	const auto t = w.size() == 1 ? decimal<std::int64_t>(w[0]) : std::nullopt;
	// What the chip can hold: 2000 to the end of 2199 (DS3231) or 2099 (MCP7940).
	const std::int64_t last = rtc_last_second(m.config.rtc.chip);
	// The text is judged before the chip is looked for, so a malformed number gives -EINVAL even
	// on a board without one.
	if (!t || *t < kRtcFirstSecond || *t > last)
		return -EINVAL;
	if (!m.rtc)
		return -ENODEV;
	m.rtc->set_time(*t);
	return 0;
}

// Sixteen registers a line: "00: 80 00 ...".
std::string read_rtc_regs(const Board::Impl &m) VK_REQUIRES(m.lock)
{
	if (!m.rtc)
		return {};
	static constexpr char kHex[] = "0123456789ABCDEF";
	const auto regs = m.rtc->registers();
	std::string s;
	for (std::size_t i = 0; i < regs.size(); i++) {
		if (i % 16 == 0) {
			// Two hex digits of the line's first register: i = 16 starts the line "10:".
			s += kHex[i >> 4 & 0xF];
			s += kHex[i & 0xF];
			s += ':';
		}
		s += ' ';
		s += kHex[regs[i] >> 4];
		s += kHex[regs[i] & 0xF];
		// Ends a full line, or the last one when it is short: 19 registers give a line of sixteen
		// and one of three.
		if (i % 16 == 15 || i + 1 == regs.size())
			s += '\n';
	}
	return s;
}

// A byte in hexadecimal, "5A" or "0x5A".
std::optional<std::uint8_t> hex_byte(std::string_view w)
{
	// Only a prefix with digits behind it is removed. A lone "0x" stays as it is and fails below,
	// as parsing stops at the x.
	if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X'))
		w.remove_prefix(2);
	std::uint8_t v = 0;
	// At most two digits, so "005" is refused although its value would fit.
	if (w.empty() || w.size() > 2)
		return std::nullopt;
	auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v, 16);
	if (ec != std::errc() || p != w.data() + w.size())
		return std::nullopt;
	return v;
}

// "REG BYTE...": the bytes written from REG on as one I2C write would.
int write_rtc_regs(Board::Impl &m, std::string_view text) VK_REQUIRES(m.lock)
{
	const auto w = words(text);
	if (w.size() < 2)
		return -EINVAL;
	// Holds the register number first and the data after it. Every word is parsed before anything
	// is written, so a bad last byte leaves the chip as it was.
	std::vector<std::uint8_t> bytes;
	for (auto word : w) {
		const auto b = hex_byte(word);
		if (!b)
			return -EINVAL;
		bytes.push_back(*b);
	}
	if (!m.rtc)
		return -ENODEV;
	// A write the chip refuses is reported as -EINVAL, the same as bad text.
	return m.rtc->write_registers(bytes[0], std::span(bytes).subspan(1)) ? 0 : -EINVAL;
}

std::string read_fault(const Board::Impl &m) VK_REQUIRES(m.lock)
{
	return m.faults.list();
}

// One spec per line, all or none.
int write_fault(Board::Impl &m, std::string_view text) VK_REQUIRES(m.lock)
{
	Faults next = m.faults;
	if (int r = apply_fault_lines(next, text, nullptr))
		return r;
	m.faults = std::move(next);
	// The oscillator faults act from now, not from the chip's next access.
	if (m.rtc)
		(void)m.rtc->oscillator_running();
	return 0;
}

std::string rtc_time_takes()
{
	return "decimal seconds " + std::to_string(kRtcFirstSecond) + ".." +
	       std::to_string(rtc_last_second(RtcChipKind::Mcp7940)) + " on the MCP7940, .." +
	       std::to_string(rtc_last_second(RtcChipKind::Ds3231)) + " on the DS3231";
}

std::string rtc_regs_takes()
{
	return "a register and the bytes to write from it on, hexadecimal (REG BYTE..., as 05 81 or 0x05 0x81); "
	       "registers 00..5F on the MCP7940, 00..12 on the DS3231";
}

const Board::Control *find_control(std::string_view name)
{
	// The pointer returned stays valid because controls() hands out a static table.
	for (const auto &c : Board::controls())
		if (c.name == name)
			return &c;
	return nullptr;
}

} // namespace

std::span<const Board::Control> Board::controls()
{
	// A null write function marks a read-only control, which control_write() checks before
	// calling. Names must be unique, since find_control() stops at the first match.
	static const Control table[] = {
		{"adc_raw", 0644, false, read_adc_raw, write_adc_raw, "six decimal words 0..65535, space separated"},
		{"version", 0644, false, read_version, write_version, "two decimal numbers, HW SW"},
		{"backlight", 0444, false, read_backlight, nullptr, ""},
		{"flash", 0444, true, read_flash, nullptr, ""},
		{"rtc_time", 0644, false, read_rtc_time, write_rtc_time, rtc_time_takes()},
		{"rtc_regs", 0644, false, read_rtc_regs, write_rtc_regs, rtc_regs_takes()},
		{"fault", 0644, false, read_fault, write_fault, "fault specs, one per line (grammar in docs/board.md)"},
	};
	return table;
}

std::string Board::control_read(const Control &c) const
{
	// The table's functions expect the lock to be held, so it is taken here and they must not take
	// it again.
	vk::MutexLock g(impl_->lock);
	return c.read(*impl_);
}

int Board::control_write(const Control &c, std::string_view text)
{
	if (!c.write)
		return -EINVAL;
	vk::MutexLock g(impl_->lock);
	return c.write(*impl_, text);
}

std::string Board::control_read(std::string_view name) const
{
	const Control *c = find_control(name);
	// An unknown name reads as empty text, while writing to one gives -EINVAL.
	return c ? control_read(*c) : std::string();
}

int Board::control_write(std::string_view name, std::string_view text)
{
	const Control *c = find_control(name);
	return c ? control_write(*c, text) : -EINVAL;
}

std::string Board::control_refusal(std::string_view name, std::string_view text) const
{
	if (name != "fault")
		return {};
	Impl &m = *impl_;
	vk::MutexLock g(m.lock);
	// Replays the text on a copy to get the reason, so nothing is armed. It is judged against the
	// faults armed now, and the answer is empty if the text would be accepted.
	Faults scratch = m.faults;
	std::string why;
	apply_fault_lines(scratch, text, &why);
	return why;
}

} // namespace vsim
