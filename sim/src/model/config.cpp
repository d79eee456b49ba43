// Board files: TOML, every key optional, nothing unknown accepted.
#include "vsim/config.hpp"
#include "vsim/faults.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <toml++/toml.h>

#include "vsim/memory_map.hpp"

namespace vsim {
namespace {

// Real parts of this family have at most 1 MiB of flash and 256 KiB of SRAM.
constexpr std::uint32_t kMaxFlashField = 0x1FF;
// Limits for the two halves of dc0: flash is the low 16 bits, SRAM the high 16.
constexpr std::uint32_t kMaxSramField = 0x3FF;

// Checks nodes and stores their values, keeping the first error with its place in the file.
// Failures are recorded, not thrown, so callers must look at error before they rely on a value.
class Reader {
public:
	explicit Reader(std::string file) : file_(std::move(file)) {}

	std::optional<ConfigError> error;

	void fail(const toml::node &where, std::string reason)
	{
		// A later failure must not replace the first, so callers may go on after an error without
		// harming the message.
		if (error)
			return;
		const auto &src = where.source();
		error = ConfigError{file_, static_cast<int>(src.begin.line), static_cast<int>(src.begin.column),
				    std::move(reason)};
	}

	// Takes TOML integers only, so 1.0 is refused. The range is checked before the cast, so the
	// caller must pass limits that fit T or the value would be cut. On failure out keeps what it
	// had.
	template <class T>
	void integer(const toml::node &n, std::string_view key, T &out, std::int64_t lo, std::int64_t hi)
	{
		const auto v = n.value_exact<std::int64_t>();
		if (!v) {
			fail(n, std::string(key) + ": expected an integer");
			return;
		}
		if (*v < lo || *v > hi) {
			fail(n, std::string(key) + ": " + std::to_string(*v) + " is out of range " + std::to_string(lo) +
					".." + std::to_string(hi));
			return;
		}
		out = static_cast<T>(*v);
	}

	void boolean(const toml::node &n, std::string_view key, bool &out)
	{
		if (const auto v = n.value_exact<bool>())
			out = *v;
		else
			fail(n, std::string(key) + ": expected true or false");
	}

	using Handlers = std::map<std::string_view, std::function<void(const toml::node &)>>;

	// Runs the handler of each key present. Absent keys run nothing, which leaves their defaults
	// standing. The first unknown key or failed handler ends the walk.
	void table(const toml::node &n, std::string_view name, const Handlers &handlers)
	{
		const toml::table *t = n.as_table();
		if (!t) {
			fail(n, std::string(name) + ": expected a table");
			return;
		}
		for (const auto &[key, value] : *t) {
			auto h = handlers.find(key.str());
			if (h == handlers.end()) {
				fail(value, "unknown key \"" + std::string(key.str()) + "\" in [" + std::string(name) + "]");
				return;
			}
			h->second(value);
			if (error)
				return;
		}
	}

private:
	std::string file_;
};

// Held as 64 bits so that it can serve as a limit for integer() without turning negative.
constexpr std::int64_t kU32 = std::numeric_limits<std::uint32_t>::max();
// Delays are bytes the host clocks: a whole-flash erase at the limit is 2.5 M polls.
constexpr std::int64_t kMaxDelay = 10'000;

void read_controller(Reader &r, const toml::node &n, ControllerConfig &c)
{
	r.table(n, "controller",
		{
			{"did0", [&](auto &v) { r.integer(v, "did0", c.did0, 0, kU32); }},
			{"did1", [&](auto &v) { r.integer(v, "did1", c.did1, 0, kU32); }},
			{"dc0",
			 [&](auto &v) {
				 r.integer(v, "dc0", c.dc0, 0, kU32);
				 // Tested only once the value is stored, as after a failure c.dc0 still holds the
				 // default. For example 0x00FF007F passes, while 0x00FF0200 fails because its low
				 // half is above 0x1FF.
				 if (!r.error && ((c.dc0 & 0xFFFF) > kMaxFlashField || (c.dc0 >> 16) > kMaxSramField))
					 r.fail(v, "dc0: flash above 1 MiB or SRAM above 256 KiB");
			 }},
			{"hw_version", [&](auto &v) { r.integer(v, "hw_version", c.hw_version, 0, kU32); }},
			{"sw_version", [&](auto &v) { r.integer(v, "sw_version", c.sw_version, 0, kU32); }},
			{"adc_raw",
			 [&](const toml::node &v) {
				 const toml::array *a = v.as_array();
				 // The size must match exactly, so a short list is refused rather than filled up
				 // from the defaults. That also keeps the indexing below within the array.
				 if (!a || a->size() != kAdcChannels) {
					 r.fail(v, "adc_raw: expected an array of six integers");
					 return;
				 }
				 for (int i = 0; i < kAdcChannels && !r.error; i++)
					 r.integer((*a)[i], "adc_raw", c.adc_raw[i], 0, 0xFFFF);
			 }},
			{"adc_noise", [&](auto &v) { r.integer(v, "adc_noise", c.adc_noise, 0, 0xFFFF); }},
			{"adc_drift", [&](auto &v) { r.integer(v, "adc_drift", c.adc_drift, 0, 0xFFFF); }},
			{"adc_drift_period_s",
			 [&](auto &v) { r.integer(v, "adc_drift_period_s", c.adc_drift_period_s, 1, kU32); }},
			{"adc_seed",
			 [&](auto &v) { r.integer(v, "adc_seed", c.adc_seed, 0, std::numeric_limits<std::int64_t>::max()); }},
			{"status", [&](auto &v) { r.integer(v, "status", c.status, 0, 0xFF); }},
			{"mat_ser",
			 [&](const toml::node &v) {
				 const auto s = v.value_exact<std::string>();
				 // The limit counts bytes, so a non-ASCII character uses up more than one.
				 if (!s || s->size() > kMatSerSize) {
					 r.fail(v, "mat_ser: expected a string of at most 40 bytes");
					 return;
				 }
				 // Cleared first so that no tail of the default shows behind a shorter string. A
				 // string that fills the field leaves no terminating zero.
				 c.mat_ser.fill(0);
				 std::copy(s->begin(), s->end(), c.mat_ser.begin());
			 }},
			{"ack_delay", [&](auto &v) { r.integer(v, "ack_delay", c.ack_delay, 0, kMaxDelay); }},
			{"reply_delay", [&](auto &v) { r.integer(v, "reply_delay", c.reply_delay, 0, kMaxDelay); }},
			{"erase_delay", [&](auto &v) { r.integer(v, "erase_delay", c.erase_delay, 0, kMaxDelay); }},
			{"program_delay", [&](auto &v) { r.integer(v, "program_delay", c.program_delay, 0, kMaxDelay); }},
			{"drop_unfetched_reply", [&](auto &v) { r.boolean(v, "drop_unfetched_reply", c.drop_unfetched_reply); }},
		});
}

void read_rtc(Reader &r, const toml::node &n, RtcConfig &c)
{
	// Remembers where the time stood, so that the check after the table can point at it. The node
	// belongs to the parsed tree, which outlives this call.
	const toml::node *time = nullptr;
	r.table(n, "rtc",
		{
			{"chip",
			 [&](const toml::node &v) {
				 // A value that is not a string gives an empty optional, which equals none of the
				 // names and so ends in the same error.
				 const auto s = v.value_exact<std::string>();
				 if (s == "mcp7940")
					 c.chip = RtcChipKind::Mcp7940;
				 else if (s == "ds3231")
					 c.chip = RtcChipKind::Ds3231;
				 else if (s == "none")
					 c.chip = RtcChipKind::None;
				 else
					 r.fail(v, "chip: expected \"mcp7940\", \"ds3231\" or \"none\"");
			 }},
			// 2000-01-01 .. 2199-12-31, what the DS3231 can hold; the MCP7940's
			// end below, once the chip is known.
			{"time",
			 [&](const toml::node &v) {
				 time = &v;
				 r.integer(v, "time", c.time, kRtcFirstSecond, rtc_last_second(RtcChipKind::Ds3231));
			 }},
			{"running", [&](auto &v) { r.boolean(v, "running", c.running); }},
			{"osf", [&](auto &v) { r.boolean(v, "osf", c.osf); }},
		});
	// Done after the table so that it does not depend on which key is visited first. It also
	// covers a file that gives a time but no chip, where the default chip decides the limit.
	if (time && c.chip == RtcChipKind::Mcp7940 && c.time > rtc_last_second(RtcChipKind::Mcp7940))
		r.fail(*time, "time: " + std::to_string(c.time) + " is beyond 2099, which the MCP7940 cannot hold (" +
				      std::to_string(kRtcFirstSecond) + ".." +
				      std::to_string(rtc_last_second(RtcChipKind::Mcp7940)) + ")");
}

// Faults armed from power-on: each spec as the fault file takes it, checked here
// so that a bad one is refused with its place in the file.
void read_faults(Reader &r, const toml::node &n, std::vector<std::string> &specs)
{
	r.table(n, "faults",
		{
			{"arm",
			 [&](const toml::node &v) {
				 const toml::array *a = v.as_array();
				 if (!a) {
					 r.fail(v, "arm: expected an array of fault specs (strings)");
					 return;
				 }
				 // A scratch set, dropped on return: nothing is armed here, only the spec texts
				 // are kept. Each spec is tried on top of the ones before it.
				 Faults check;
				 for (const auto &e : *a) {
					 const auto s = e.value_exact<std::string>();
					 std::string why;
					 if (!s)
						 r.fail(e, "arm: expected a fault spec (a string)");
					 else if (check.apply(*s, &why) != 0)
						 r.fail(e, "arm: " + why);
					 // Must come before the push, since s is empty when the element was not a
					 // string.
					 if (r.error)
						 return;
					 specs.push_back(*s);
				 }
			 }},
		});
}

} // namespace

BoardConfig BoardConfig::interactive()
{
	// Only the drift differs from a default board.
	BoardConfig c;
	c.controller.adc_drift = 6;
	c.controller.adc_drift_period_s = 300;
	return c;
}

std::string ConfigError::to_string() const
{
	if (line == 0)
		return file + ": " + reason; // about the file as a whole: no position to give
	return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + reason;
}

Parsed<BoardConfig> parse_board(std::string_view text, std::string_view source_name)
{
	const std::string file(source_name);
	toml::table root;
	try {
		// A syntax error arrives as an exception and is turned into the same ConfigError as a bad
		// value, so callers handle one kind of failure.
		root = toml::parse(text, file);
	} catch (const toml::parse_error &e) {
		return ConfigError{file, static_cast<int>(e.source().begin.line), static_cast<int>(e.source().begin.column),
				   std::string(e.description())};
	}
	// Starts from the defaults and lets each section overwrite its own part, so an empty text
	// gives the default board. The sections are checked one by one, and the first error discards
	// the whole configuration.
	BoardConfig config;
	Reader r(file);
	for (const auto &[key, value] : root) {
		if (key.str() == "controller")
			read_controller(r, value, config.controller);
		else if (key.str() == "rtc")
			read_rtc(r, value, config.rtc);
		else if (key.str() == "faults")
			read_faults(r, value, config.faults);
		else
			r.fail(value, "unknown section \"" + std::string(key.str()) + "\"");
		if (r.error)
			return *r.error;
	}
	return config;
}

Parsed<BoardConfig> load_board_file(const std::string &path)
{
	// A directory opens as a stream too, and then reads as empty: the default board.
	std::error_code ec;
	// With ec passed, a missing path yields false instead of throwing, and the open below reports
	// it.
	if (std::filesystem::is_directory(path, ec))
		return ConfigError{path, 0, 0, std::string("cannot be read: ") + std::strerror(EISDIR)};
	// Cleared so that a failed open cannot report an older error. The stream need not set errno,
	// in which case the message goes without a cause.
	errno = 0;
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		// Saved at once, before building the message can change it.
		const int e = errno;
		return ConfigError{path, 0, 0, "cannot be read" + (e ? std::string(": ") + std::strerror(e) : std::string())};
	}
	std::ostringstream text;
	text << in.rdbuf();
	// Tests the file's stream, not text: inserting an empty file sets the fail bit on text, yet an
	// empty file is a valid board.
	if (in.bad())
		return ConfigError{path, 0, 0, "cannot be read"};
	return parse_board(text.str(), path);
}

} // namespace vsim
