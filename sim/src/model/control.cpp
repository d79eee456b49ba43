// The control files of the simulated hardware, as text (or, for flash, binary).
#include <cerrno>
#include <charconv>
#include <vector>

#include "board_impl.hpp"
#include "vsim/words.hpp"

namespace vsim {
namespace {

constexpr std::array<std::string_view, 6> kNames{"adc_raw", "version", "backlight", "flash", "rtc_time", "fault"};

template <class T>
std::optional<T> decimal(std::string_view t)
{
	T v{};
	auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
	if (ec != std::errc() || p != t.data() + t.size())
		return std::nullopt;
	return v;
}

} // namespace

std::span<const std::string_view> Board::control_names()
{
	return kNames;
}

bool Board::control_writable(std::string_view name)
{
	return name == "adc_raw" || name == "version" || name == "rtc_time" || name == "fault";
}

std::string Board::control_read(std::string_view name) const
{
	Impl &m = *impl_;
	vk::MutexLock g(m.lock);
	if (name == "adc_raw") {
		std::string s;
		for (auto v : m.controller.adc_raw())
			s += (s.empty() ? "" : " ") + std::to_string(v);
		return s + "\n";
	}
	if (name == "version") {
		const auto v = m.controller.version();
		return std::to_string(v.hw) + " " + std::to_string(v.sw) + "\n";
	}
	if (name == "backlight") {
		const auto b = m.controller.backlight();
		return std::to_string(b.period) + " " + std::to_string(b.on_time) + "\n";
	}
	if (name == "flash") {
		const auto f = m.controller.memory().flash();
		return std::string(f.begin(), f.end());
	}
	if (name == "rtc_time")
		return m.rtc ? std::to_string(m.rtc->time()) + "\n" : std::string();
	if (name == "fault")
		return m.faults.list();
	return {};
}

int Board::control_write(std::string_view name, std::string_view text)
{
	const auto w = words(text);
	Impl &m = *impl_;
	vk::MutexLock g(m.lock);
	if (name == "adc_raw") {
		if (w.size() != kAdcChannels)
			return -EINVAL;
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
	if (name == "version") {
		const auto hw = w.size() == 2 ? decimal<std::uint32_t>(w[0]) : std::nullopt;
		const auto sw = w.size() == 2 ? decimal<std::uint32_t>(w[1]) : std::nullopt;
		if (!hw || !sw)
			return -EINVAL;
		m.controller.set_version({*hw, *sw});
		return 0;
	}
	if (name == "rtc_time") {
		const auto t = w.size() == 1 ? decimal<std::int64_t>(w[0]) : std::nullopt;
		// What the chip can hold: 2000 to the end of 2199 (DS3231) or 2099 (MCP7940).
		const std::int64_t last = rtc_last_second(m.config.rtc.chip);
		if (!t || *t < kRtcFirstSecond || *t > last)
			return -EINVAL;
		if (!m.rtc)
			return -ENODEV;
		m.rtc->set_time(*t);
		return 0;
	}
	if (name != "fault")
		return -EINVAL;
	// One spec per line, all or none.
	Faults next = m.faults;
	bool any = false;
	for (std::size_t start = 0; start <= text.size();) {
		std::size_t end = text.find('\n', start);
		if (end == std::string_view::npos)
			end = text.size();
		const std::string_view line = text.substr(start, end - start);
		if (!words(line).empty()) {
			if (next.apply(line) != 0)
				return -EINVAL;
			any = true;
		}
		start = end + 1;
	}
	if (!any)
		return -EINVAL;
	m.faults = std::move(next);
	// The oscillator faults act from now, not from the chip's next access.
	if (m.rtc)
		(void)m.rtc->oscillator_running();
	return 0;
}

} // namespace vsim
