// The board description: what the simulated hardware is, read from a TOML file.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>
#include <utility>
#include <variant>

namespace vsim {

inline constexpr int kAdcChannels = 6;
using AdcRaw = std::array<std::uint16_t, kAdcChannels>;
inline constexpr std::size_t kMatSerSize = 40;

struct ControllerConfig {
	std::uint32_t did0 = 0x18050102;
	std::uint32_t did1 = 0x10A1606E;
	std::uint32_t dc0 = 0x007F007F; // 256 KiB flash, 32 KiB SRAM
	std::uint32_t hw_version = 2;
	std::uint32_t sw_version = 280; // uptime needs 275 or later
	// UVers 24.00 V, UBatV3 3.00 V, TempBoard 25.0 C, UV5Vsys 5.00 V, UV3V6Bat 3.60 V,
	// die sensor about 25 C.
	AdcRaw adc_raw{2247, 2458, 2048, 3593, 2950, 2027};
	// Uniform noise of +-adc_noise counts on every reading (seeded, so repeatable),
	// and a slow sine drift of adc_drift counts amplitude over adc_drift_period_s.
	std::uint32_t adc_noise = 0;
	std::uint32_t adc_drift = 0;
	std::uint32_t adc_drift_period_s = 600;
	std::uint64_t adc_seed = 1;
	std::uint8_t status = 0;
	std::array<std::uint8_t, kMatSerSize> mat_ser{};
	// Delays in bytes clocked by the host (the host polls one byte per tick).
	std::uint32_t ack_delay = 1;	   // zero bytes before ACK/NAK
	std::uint32_t reply_delay = 2;	   // zero bytes between ACK and a reply frame
	// The documented loader acknowledges DOWNLOAD only once the whole range is erased;
	// 20 per page is the 20 ms per started KiB the host's download wait allows for.
	std::uint32_t erase_delay = 20;	   // extra zero bytes per 1 KiB page erased
	std::uint32_t program_delay = 0;   // extra zero bytes per data block programmed
	// Lenient link: a reply the host has not fetched is dropped when the host starts
	// a new frame. Off: it stays queued, as in the controller's transmit FIFO.
	bool drop_unfetched_reply = false;
};

enum class RtcChipKind { None, Mcp7940, Ds3231 };

// The times a chip can hold, seconds since 1970: from 2000-01-01 to the end of
// 2199 on the DS3231 (its century bit), of 2099 on the MCP7940 (it has none).
inline constexpr std::int64_t kRtcFirstSecond = 946684800;
constexpr std::int64_t rtc_last_second(RtcChipKind chip)
{
	return chip == RtcChipKind::Mcp7940 ? 4102444799 : 7258118399;
}

struct RtcConfig {
	RtcChipKind chip = RtcChipKind::Mcp7940;
	std::int64_t time = 1767225600; // seconds since 1970 at power-on (2026-01-01)
	bool running = true;		// oscillator running at power-on
	bool osf = false;		// DS3231: oscillator-stop flag at power-on
};

struct BoardConfig {
	ControllerConfig controller;
	RtcConfig rtc;
	// [faults] arm: fault specs armed from power-on (the fault file's grammar).
	std::vector<std::string> faults;

	// Deterministic: readings exactly as configured.
	static BoardConfig defaults() { return {}; }
	// For interactive use: readings drift gently so change notifications happen.
	static BoardConfig interactive();
};

// Why a board file was refused.
struct ConfigError {
	std::string file;
	int line = 0; // 1-based; 0 when the file could not be read at all
	int column = 0;
	std::string reason;
	// "file:line:column: reason"
	std::string to_string() const;
};

template <class T>
class [[nodiscard]] Parsed {
public:
	Parsed(T value) : v_(std::move(value)) {}
	Parsed(ConfigError e) : v_(std::move(e)) {}
	bool ok() const { return v_.index() == 0; }
	explicit operator bool() const { return ok(); }
	const T &value() const { return std::get<0>(v_); }
	T &value() { return std::get<0>(v_); }
	const ConfigError &error() const { return std::get<1>(v_); }

private:
	std::variant<T, ConfigError> v_;
};

// Keys not given keep the defaults; unknown keys, wrong types and values out of
// range are refused.
Parsed<BoardConfig> parse_board(std::string_view text, std::string_view source_name = "<board>");
Parsed<BoardConfig> load_board_file(const std::string &path);

} // namespace vsim
