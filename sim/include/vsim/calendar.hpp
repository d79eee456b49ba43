// Civil (proleptic Gregorian, UTC) time for the RTC models, and BCD.
#pragma once
#include <cstdint>

namespace vsim {

struct CivilTime {
	int year;    // e.g. 2026
	int month;   // 1..12
	int day;     // 1..31
	int hour;    // 0..23
	int minute;  // 0..59
	int second;  // 0..59
	int weekday; // 0..6, 0 = Sunday
};

CivilTime civil_from_seconds(std::int64_t seconds_since_1970);
// Fields out of range carry over (minute 60 is the next hour), as in mktime;
// month is clamped to 1..12.
std::int64_t seconds_from_civil(int year, int month, int day, int hour, int minute, int second);
bool is_leap_year(int year);

constexpr std::uint8_t to_bcd(int v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); }
// Decodes any byte (nibbles above 9 just count on).
constexpr int from_bcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

} // namespace vsim
