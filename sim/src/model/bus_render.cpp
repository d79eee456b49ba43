// How the bus decoder writes what a cycle carried: bytes and words in hexadecimal,
// the RTC chips' register names, and each command's request and reply fields.
#include "bus_render.hpp"

#include <cstdio>

#include "wire_order.hpp"

namespace vsim {
namespace {

using wire::get32;

struct BootStatusName {
	std::uint8_t status;
	const char *name;
};
constexpr BootStatusName kBootStatusNames[] = {
	{kBootSuccess, "SUCCESS"},	   {kBootUnknownCmd, "UNKNOWN_CMD"}, {kBootInvalidCmd, "INVALID_CMD"},
	{kBootInvalidAdr, "INVALID_ADR"}, {kBootFlashFail, "FLASH_FAIL"},   {kBootCrcFail, "CRC_FAIL"},
};

constexpr std::uint8_t kMcp7940 = 0x6F;
constexpr std::uint8_t kDs3231 = 0x68;

// The index is the register address, and nullptr marks the unnamed addresses 0x09, 0x10 and 0x17.
// Every entry must keep its place, since one dropped would shift the names of the registers after
// it.
constexpr const char *kMcp7940Registers[] = {
	"RTCSEC",    "RTCMIN",	  "RTCHOUR",   "RTCWKDAY",  "RTCDATE",	 "RTCMTH",    "RTCYEAR",   "CONTROL",
	"OSCTRIM",   nullptr,	  "ALM0SEC",   "ALM0MIN",   "ALM0HOUR",	 "ALM0WKDAY", "ALM0DATE",  "ALM0MTH",
	nullptr,     "ALM1SEC",	  "ALM1MIN",   "ALM1HOUR",  "ALM1WKDAY", "ALM1DATE",  "ALM1MTH",   nullptr,
	"PWRDNMIN",  "PWRDNHOUR", "PWRDNDATE", "PWRDNMTH",  "PWRUPMIN",	 "PWRUPHOUR", "PWRUPDATE", "PWRUPMTH",
};
constexpr const char *kDs3231Registers[] = {
	"SECONDS",    "MINUTES",    "HOURS",	  "DAY",	"DATE",	      "MONTH",	 "YEAR",
	"A1SECONDS",  "A1MINUTES",  "A1HOURS",	  "A1DAYDATE",	"A2MINUTES",  "A2HOURS", "A2DAYDATE",
	"CONTROL",    "STATUS",	    "AGING",	  "TEMPMSB",	"TEMPLSB",
};

std::string hex_word(std::uint32_t w)
{
	// "0x", eight digits and the terminator take 11 bytes, so a 32-bit value cannot be cut short.
	char s[16];
	std::snprintf(s, sizeof s, "0x%08X", w);
	return s;
}

std::string hex_run(std::span<const std::uint8_t> bytes)
{
	std::string s;
	char b[4];
	for (auto v : bytes) {
		std::snprintf(b, sizeof b, "%02x", v);
		s += b;
	}
	return s;
}

// Returns nullptr for any other address, so callers test the result before making a string of it.
const char *device_name(std::uint8_t device)
{
	return device == kMcp7940 ? "MCP7940" : device == kDs3231 ? "DS3231" : nullptr;
}

} // namespace

const char *rtc_register_name(std::uint8_t device, std::uint8_t reg)
{
	if (device == kMcp7940) {
		if (reg < std::size(kMcp7940Registers))
			return kMcp7940Registers[reg];
		// Addresses past the table share one name from 0x20 to 0x5F. Beyond that the result is
		// nullptr, as for a gap in the table, and register_bytes() then prints the number instead.
		return reg >= 0x20 && reg <= 0x5F ? "SRAM" : nullptr;
	}
	if (device == kDs3231 && reg < std::size(kDs3231Registers))
		return kDs3231Registers[reg];
	return nullptr;
}

namespace bus_render {
namespace {

std::string device_field(std::uint8_t device)
{
	const char *name = device_name(device);
	return " dev=" + hex_byte(device) + (name ? std::string("(") + name + ")" : "");
}

// Register bytes from reg on: "RTCSEC=0x12 RTCMIN=0x34" (an unnamed one as "reg0x09=...").
std::string register_bytes(std::uint8_t device, std::uint8_t reg, std::span<const std::uint8_t> data)
{
	std::string s;
	for (std::size_t i = 0; i < data.size(); i++) {
		// The cast keeps the address within eight bits: from reg 0xFF, the second byte is shown as
		// register 0x00.
		const auto r = static_cast<std::uint8_t>(reg + i);
		const char *name = rtc_register_name(device, r);
		s += " " + (name ? std::string(name) : "reg" + hex_byte(r)) + "=" + hex_byte(data[i]);
	}
	return s;
}

} // namespace

std::string hex_byte(std::uint8_t b)
{
	char s[8];
	std::snprintf(s, sizeof s, "0x%02X", b);
	return s;
}

// Each layout is tied to an exact or minimum size, which also keeps the fixed offsets inside d. A
// request of another size falls through to the plain hex dump at the end, so odd frames still show
// their bytes.
std::string request_fields(std::uint8_t command, ControllerMode mode, std::span<const std::uint8_t> d)
{
	if (mode == ControllerMode::BootLoader) {
		if (command == 0x21 && d.size() == 8)
			return " addr=" + hex_word(get32(d, 0)) + " size=" + std::to_string(get32(d, 4));
		if (command == 0x22 && d.size() == 4)
			return " addr=" + hex_word(get32(d, 0));
		if (command == 0x24)
			return " bytes=" + std::to_string(d.size());
	} else {
		switch (command) {
		case 0x56:
			// A read request carries device, first register and count. 6F 00 07 gives "
			// dev=0x6F(MCP7940) reg=0x00(RTCSEC) count=7".
			if (d.size() == 3) {
				const char *name = rtc_register_name(d[0], d[1]);
				return device_field(d[0]) + " reg=" + hex_byte(d[1]) + (name ? std::string("(") + name + ")" : "") +
				       " count=" + std::to_string(d[2]);
			}
			break;
		case 0x57:
			// The count is printed as sent, while the register list covers the bytes that really
			// follow the three-byte header, so the two can differ in a malformed write.
			if (d.size() >= 3)
				return device_field(d[0]) + " reg=" + hex_byte(d[1]) + " count=" + std::to_string(d[2]) +
				       register_bytes(d[0], d[1], d.subspan(3));
			break;
		case 0x58:
			if (d.size() == 4)
				return " addr=" + hex_word(get32(d, 0));
			break;
		case 0x59:
			if (d.size() == 8)
				return " addr=" + hex_word(get32(d, 0)) + " value=" + hex_word(get32(d, 4));
			break;
		case 0x5B:
			if (d.size() == 8)
				return " period=" + std::to_string(get32(d, 0)) + " ontime=" + std::to_string(get32(d, 4));
			break;
		default:
			break;
		}
	}
	return d.empty() ? "" : " data=" + hex_run(d);
}

std::string reply_fields(std::uint8_t command, ControllerMode mode, std::span<const std::uint8_t> p,
			 std::span<const std::uint8_t> i2c_request)
{
	// Command 0x23 is read the same way in both modes, but the status gets a name only in the boot
	// loader. Other boot loader replies are always dumped, and an empty one still prints " data=".
	if (mode == ControllerMode::BootLoader || command == 0x23) {
		if (command == 0x23 && p.size() == 1) {
			std::string s = " status=" + hex_byte(p[0]);
			if (mode == ControllerMode::BootLoader)
				for (const auto &n : kBootStatusNames)
					if (n.status == p[0])
						s += std::string("(") + n.name + ")";
			return s;
		}
		return " data=" + hex_run(p);
	}
	switch (command) {
	case 0x51:
		if (p.size() == 8)
			return " hw=" + std::to_string(get32(p, 0)) + " sw=" + std::to_string(get32(p, 4));
		break;
	case 0x58:
		if (p.size() == 4)
			return " value=" + hex_word(get32(p, 0));
		break;
	case 0x5A:
		if (p.size() == 12) {
			std::string s = " raw=";
			// Each sample is two bytes, high byte first: 01 02 prints as 258. The comma goes
			// before every sample but the first.
			for (std::size_t i = 0; i < 12; i += 2)
				s += (i ? "," : "") + std::to_string(static_cast<unsigned>(p[i] << 8 | p[i + 1]));
			return s;
		}
		break;
	case 0x5C:
		// The first word is the high half, so words 1 and 0 give 4294967296. It is widened before
		// the shift because shifting a 32-bit value by 32 is undefined.
		if (p.size() == 8)
			return " uptime_ms=" + std::to_string((std::uint64_t{get32(p, 0)} << 32) | get32(p, 4));
		break;
	case 0x56:
		// The reply holds register contents only, so device and first register come from the
		// request. Without a full three-byte request the bytes are dumped unnamed.
		if (i2c_request.size() == 3)
			return register_bytes(i2c_request[0], i2c_request[1], p);
		break;
	default:
		break;
	}
	return p.empty() ? "" : " data=" + hex_run(p);
}

} // namespace bus_render
} // namespace vsim
