// The time registers 0x00-0x06 that both RTC chips keep, as the chips keep them:
// BCD counters that hold whatever was written and count on from it at each
// second. Nothing is normalised: a value that is no BCD digit, an hour or a day
// that no clock shows, stays as it is until a carry rolls the counter over.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

namespace vsim {

// seconds, minutes, hours, weekday, day of month, month, year. Bits the chip
// uses as flags (MCP7940 ST, PWRFAIL, VBATEN; DS3231 century) are kept along;
// flags the chip derives when read (OSCRUN, LPYR) are not stored here.
using TimeRegisters = std::array<std::uint8_t, 7>;

inline constexpr std::uint8_t kHour12 = 0x40; // hours: 12-hour mode
inline constexpr std::uint8_t kHourPm = 0x20; // hours, 12-hour mode: PM
inline constexpr std::uint8_t kMonthCentury = 0x80; // DS3231 month: century

// The leap year as both chips count it: from the year register alone, every
// value divisible by 4, so year 00 is one also when it means 2100.
bool chip_leap_year(std::uint8_t year);

// Counts seconds on, carry by carry, as the chip's counter chain: a counter at or
// beyond its last value (seconds 59, minutes 59, hours 23 or 12 PM, the month's
// last day by the chip's leap rule, month 12, year 99, weekday 7) rolls over to
// its first value and carries; below it, it steps as a BCD counter (units 9 or
// above carry into the tens). In 12-hour mode 11 steps to 12 and toggles PM, the
// day carrying at 11 PM to 12 AM. century_bit: year 99 -> 00 toggles month bit 7.
// Any count of seconds costs a bounded number of steps.
void count_seconds(TimeRegisters &r, std::uint64_t seconds, bool century_bit);

// Seconds since 1970 of the date and time the registers show, the year counted
// from 2000 (plus 100 with the century bit where century_bit); none when a field
// is no BCD value of its range or the date does not exist (a 29 February the
// calendar has not, such as the DS3231's 2100-02-29).
std::optional<std::int64_t> registers_time(const TimeRegisters &r, bool century_bit);

// Sets every field to seconds (2000 onward; from 2100 on the century bit, where
// century_bit), in the hour mode the hours register has, the weekday as
// 1 = Sunday; the flag bits stay.
void set_registers_time(TimeRegisters &r, std::int64_t seconds, bool century_bit);

} // namespace vsim
