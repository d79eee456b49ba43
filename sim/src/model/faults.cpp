/*
 * Turns text specs such as "garbage 0x02 5 every 3" into armed faults, lists them again as text,
 * and hands out those that hit a given frame. Faults::apply() splits the spec, finds its name in
 * one of two tables and lets that entry's parser change a copy, which replaces the live set only
 * on success. The parsers share a counter of the words they looked at, from which the refusal
 * message is built. take_for_frame() must run once per received frame, since it advances counters
 * and random states and uses up one-shot faults.
 */
#include "vsim/faults.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <span>
#include "vsim/words.hpp"

namespace vsim {
namespace {

// Faults listed per block number: enough for any test, and a fault file cannot
// make the lists grow without end.
constexpr std::size_t kMaxPerBlockFaults = 64;

struct FrameFaultName {
	std::string_view name;
	FrameFaultKind kind;
	std::uint32_t default_amount; // 0: the fault takes no amount
	std::uint32_t max_amount;
};

// list() looks a fault up here by kind and dereferences the result unchecked, so a new
// FrameFaultKind needs a row; the same holds for SpiRequest and kRequests.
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

constexpr std::array<ErrnoName, 14> kErrnoNames{{
	{"EPERM", EPERM}, {"EIO", EIO}, {"ENXIO", ENXIO}, {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM},
	{"EFAULT", EFAULT}, {"EBUSY", EBUSY}, {"ENODEV", ENODEV}, {"EINVAL", EINVAL}, {"ENOTTY", ENOTTY},
	{"EMSGSIZE", EMSGSIZE}, {"ETIME", ETIME}, {"EPROTO", EPROTO}, {"ETIMEDOUT", ETIMEDOUT},
}};

// The prefix alone tells a command byte from an amount: in "short 0x02 3" the first is the
// command, the second the amount. A bare "0x" does not count as hexadecimal.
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
	// from_chars stops at the first character it cannot use, so "12x" is caught only by comparing
	// p with the end; a value beyond 64 bits is reported in ec.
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

namespace {

// The words after a fault's name. It remembers how far a parser looked: when a
// spec is refused, the last word looked at is the one that failed.
class Args {
public:
	Args(std::span<const std::string_view> words, std::size_t &looked) : words_(words), looked_(looked) {}
	std::size_t size() const { return words_.size(); }
	bool empty() const { return words_.empty(); }
	std::string_view operator[](std::size_t i) const
	{
		// Kept as index plus one, so 0 means that no word was looked at, and the value is also the
		// word's index in the full spec, where the fault's name comes first.
		looked_ = std::max(looked_, i + 1);
		return words_[i];
	}
	// Word i is the one at fault (one too many, or one a missing word should follow).
	int refuse_at(std::size_t i) const
	{
		looked_ = std::max(looked_, i + 1);
		return -EINVAL;
	}

private:
	std::span<const std::string_view> words_;
	std::size_t &looked_;
};

// A decimal count 1..max that is not written in hex.
std::optional<std::uint32_t> count_arg(std::string_view t, std::uint32_t max)
{
	if (is_hex_token(t))
		return std::nullopt;
	auto v = parse_number(t, max);
	if (!v || *v == 0)
		return std::nullopt;
	return static_cast<std::uint32_t>(*v);
}

// A chance 0 < P <= 1 in parts per million (at most six decimals are kept).
std::optional<std::uint32_t> probability(std::string_view t)
{
	const std::string text(t);
	char *end = nullptr;
	const double p = std::strtod(text.c_str(), &end);
	// Written as a negated range so that NaN, for which both comparisons are false, is refused
	// too.
	if (text.empty() || end != text.c_str() + text.size() || !(p > 0 && p <= 1))
		return std::nullopt;
	// Rounded to the nearest millionth: 0.25 gives 250000, while 0.0000004 gives 0 and is refused,
	// because a chance_ppm of 0 means that no chance is set.
	const auto ppm = static_cast<std::uint32_t>(p * 1e6 + 0.5);
	return ppm ? std::optional<std::uint32_t>(ppm) : std::nullopt;
}

// "every N" or "chance P [seed S]" from word i on: the fault stays armed and hits
// every Nth frame it matches, or each with chance P (a generator seeded with S,
// default 1, so that a run repeats).
int apply_trigger(FrameFault &fault, Args a, std::size_t i)
{
	if (a[i] == "every") {
		// Exactly one word must follow. If there are more, the first extra one is blamed; if N is
		// missing, the word "every" itself.
		if (i + 2 != a.size())
			return a.refuse_at(i + 2 < a.size() ? i + 2 : i);
		auto n = count_arg(a[i + 1], 0xFFFFFFFF);
		if (!n)
			return -EINVAL;
		fault.every = *n;
		return 0;
	}
	if (a[i] != "chance")
		return -EINVAL;
	if (i + 1 >= a.size())
		return a.refuse_at(i);
	auto p = probability(a[i + 1]);
	if (!p)
		return -EINVAL;
	fault.chance_ppm = *p;
	if (i + 2 == a.size())
		return 0;
	if (a[i + 2] != "seed" || i + 4 != a.size())
		return a.refuse_at(a[i + 2] != "seed" || i + 4 > a.size() ? i + 2 : i + 4);
	auto seed = parse_number(a[i + 3], ~std::uint64_t{0});
	if (!seed)
		return -EINVAL;
	// rng is the state that moves with each draw; seed keeps the starting value for list().
	fault.seed = fault.rng = *seed;
	return 0;
}

// Command, amount and trigger come in this order and each may be absent: "short 0x02 3 every 4"
// sets all three, "short" alone keeps amount 1 and matches any command. A word left over goes to
// apply_trigger(), which refuses what it does not know, so "nak 3" fails there.
int apply_frame_fault(Faults &f, const FrameFaultName &ff, Args a)
{
	FrameFault fault{ff.kind, std::nullopt, ff.default_amount};
	std::size_t i = 0;
	if (i < a.size() && is_hex_token(a[i])) {
		auto c = parse_number(a[i], 0xFF);
		if (!c)
			return -EINVAL;
		fault.command = static_cast<std::uint8_t>(*c);
		i++;
	}
	// The trigger words are excluded so that "garbage every 5" keeps its default amount of 3.
	if (i < a.size() && ff.max_amount && a[i] != "every" && a[i] != "chance") {
		auto n = count_arg(a[i], ff.max_amount);
		if (!n)
			return -EINVAL;
		fault.amount = *n;
		i++;
	}
	if (i < a.size())
		if (int r = apply_trigger(fault, a, i))
			return r;
	// A new spec replaces the one with the same kind and command, so the list stays bounded
	// without a cap and the count for "every" starts afresh.
	std::erase_if(f.frame, [&](const FrameFault &o) { return o.kind == fault.kind && o.command == fault.command; });
	f.frame.push_back(fault);
	return 0;
}

int apply_boot_status(Faults &f, Args a)
{
	if (a.size() < 2 || !is_hex_token(a[0]))
		return -EINVAL;
	auto st = parse_number(a[0], 0xFF);
	if (!st)
		return -EINVAL;
	BootStatusFault fault{static_cast<std::uint8_t>(*st), std::nullopt};
	if (a.size() == 2 && a[1] == "download") {
	} else if (a.size() == 3 && a[1] == "block") {
		auto b = count_arg(a[2], 0xFFFFFFFF);
		if (!b)
			return -EINVAL;
		fault.block = *b;
	} else {
		return -EINVAL;
	}
	std::erase_if(f.boot_status, [&](const BootStatusFault &o) { return o.block == fault.block; });
	// Checked after the erase, so a block already listed can get a new status while the list is
	// full. A refusal loses nothing, as f is the copy that apply() throws away.
	if (f.boot_status.size() >= kMaxPerBlockFaults)
		return -EINVAL;
	f.boot_status.push_back(fault);
	return 0;
}

int apply_flash_fail(Faults &f, Args a)
{
	if (a.empty()) {
		f.flash_fail_all = true;
		return 0;
	}
	auto b = a.size() == 1 ? count_arg(a[0], 0xFFFFFFFF) : std::nullopt;
	if (!b)
		return -EINVAL;
	// A repeated block succeeds without a second entry, even when the list is full.
	if (std::find(f.flash_fail_blocks.begin(), f.flash_fail_blocks.end(), *b) != f.flash_fail_blocks.end())
		return 0;
	if (f.flash_fail_blocks.size() >= kMaxPerBlockFaults)
		return -EINVAL;
	f.flash_fail_blocks.push_back(*b);
	return 0;
}

int apply_i2c_short(Faults &f, Args a)
{
	if (a.size() > 1)
		return -EINVAL;
	auto n = a.empty() ? std::optional<std::uint32_t>(1) : count_arg(a[0], 255);
	if (!n)
		return -EINVAL;
	f.i2c_short = *n;
	return 0;
}

// The fields are optionals, so forcing the value 0 differs from forcing nothing; that is why 0 is
// accepted here but not by count_arg().
int apply_readback(Faults &f, Args a)
{
	if (a.size() != 2)
		return -EINVAL;
	if (a[0] == "mode" || a[0] == "bits") {
		auto v = parse_number(a[1], 0xFF);
		if (!v)
			return -EINVAL;
		(a[0] == "mode" ? f.readback_mode : f.readback_bits) = static_cast<std::uint8_t>(*v);
		return 0;
	}
	if (a[0] == "speed") {
		auto v = parse_number(a[1], 0xFFFFFFFF);
		if (!v)
			return -EINVAL;
		f.readback_speed = static_cast<std::uint32_t>(*v);
		return 0;
	}
	return -EINVAL;
}

int apply_ioctl(Faults &f, Args a)
{
	if (a.size() != 2)
		return -EINVAL;
	auto req = std::find_if(kRequests.begin(), kRequests.end(), [&](auto &r) { return r.name == a[0]; });
	if (req == kRequests.end())
		return -EINVAL;
	int err = 0;
	for (const auto &e : kErrnoNames)
		if (e.name == a[1])
			err = e.value;
	// None of the named errno values is 0, so 0 still means that no name matched. A number may be
	// written 5 or -5; the positive value is stored either way.
	if (!err) {
		std::string_view num = a[1];
		if (!num.empty() && num[0] == '-')
			num.remove_prefix(1);
		auto v = count_arg(num, 4095);
		if (!v)
			return -EINVAL;
		err = static_cast<int>(*v);
	}
	f.ioctl_errno[req->request] = err;
	return 0;
}

// Declared ahead because kNamedFaults holds a pointer to it while its body walks kNamedFaults.
int apply_clear(Faults &f, Args a);

using Lines = std::string;
void add_line(Lines &out, const std::string &s) { out += s + "\n"; }

// Every fault but the frame faults, in the order list() shows them, each with its
// name once: a plain switch (flag), or one that takes arguments (apply, and clear
// and list for those that can be set).
struct NamedFault {
	std::string_view name;
	bool Faults::*flag = nullptr;
	int (*apply)(Faults &, Args) = nullptr;
	void (*clear)(Faults &) = nullptr;
	void (*list)(const Faults &, Lines &) = nullptr;
};

constexpr NamedFault switch_fault(std::string_view name, bool Faults::*flag)
{
	return {.name = name, .flag = flag};
}

const std::array<NamedFault, 11> kNamedFaults{{
	switch_fault("silence", &Faults::silence),
	{.name = "blstatus",
	 .apply = apply_boot_status,
	 .clear = [](Faults &f) { f.boot_status.clear(); },
	 .list =
		 [](const Faults &f, Lines &out) {
			 for (const auto &b : f.boot_status)
				 add_line(out, "blstatus " + hex8(b.status) +
						       (b.block ? " block " + std::to_string(*b.block) : " download"));
		 }},
	{.name = "flashfail",
	 .apply = apply_flash_fail,
	 .clear =
		 [](Faults &f) {
			 f.flash_fail_all = false;
			 f.flash_fail_blocks.clear();
		 },
	 .list =
		 [](const Faults &f, Lines &out) {
			 if (f.flash_fail_all)
				 add_line(out, "flashfail");
			 for (auto b : f.flash_fail_blocks)
				 add_line(out, "flashfail " + std::to_string(b));
		 }},
	switch_fault("rtc_absent", &Faults::rtc_absent),
	switch_fault("osc_never_stops", &Faults::osc_never_stops),
	switch_fault("osc_never_starts", &Faults::osc_never_starts),
	{.name = "i2c_short",
	 .apply = apply_i2c_short,
	 .clear = [](Faults &f) { f.i2c_short = 0; },
	 .list =
		 [](const Faults &f, Lines &out) {
			 if (f.i2c_short)
				 add_line(out, "i2c_short " + std::to_string(f.i2c_short));
		 }},
	switch_fault("nodev", &Faults::nodev),
	{.name = "readback",
	 .apply = apply_readback,
	 .clear =
		 [](Faults &f) {
			 f.readback_mode.reset();
			 f.readback_bits.reset();
			 f.readback_speed.reset();
		 },
	 .list =
		 [](const Faults &f, Lines &out) {
			 if (f.readback_mode)
				 add_line(out, "readback mode " + std::to_string(*f.readback_mode));
			 if (f.readback_bits)
				 add_line(out, "readback bits " + std::to_string(*f.readback_bits));
			 if (f.readback_speed)
				 add_line(out, "readback speed " + std::to_string(*f.readback_speed));
		 }},
	{.name = "ioctl",
	 .apply = apply_ioctl,
	 .clear = [](Faults &f) { f.ioctl_errno.clear(); },
	 .list =
		 [](const Faults &f, Lines &out) {
			 for (const auto &entry : f.ioctl_errno) {
				 const SpiRequest req = entry.first; // not a structured binding: clang 14 cannot capture one
				 const auto &r = *std::find_if(kRequests.begin(), kRequests.end(),
							       [req](auto &x) { return x.request == req; });
				 add_line(out, "ioctl " + std::string(r.name) + " " + std::to_string(entry.second));
			 }
		 }},
	{.name = "clear", .apply = apply_clear},
}};

int apply_clear(Faults &f, Args a)
{
	if (a.empty()) {
		f.clear();
		return 0;
	}
	if (a.size() != 1)
		return -EINVAL;
	const std::string_view what = a[0];
	for (const auto &ff : kFrameFaults)
		if (what == ff.name) {
			std::erase_if(f.frame, [&](const FrameFault &o) { return o.kind == ff.kind; });
			return 0;
		}
	// The "clear" entry has neither a flag nor a clear function, so "clear clear" is refused.
	for (const auto &nf : kNamedFaults)
		if (what == nf.name && (nf.flag || nf.clear)) {
			if (nf.flag)
				f.*nf.flag = false;
			else
				nf.clear(f);
			return 0;
		}
	return -EINVAL;
}

} // namespace

int Faults::apply(std::string_view spec, std::string *why)
{
	const auto t = words(spec);
	if (t.empty()) {
		if (why)
			*why = "no fault named";
		return -EINVAL;
	}
	const std::string_view name = t[0];
	// Args holds a reference to this, so the copies passed by value to the parsers still share one
	// counter.
	std::size_t looked = 0;
	const Args args(std::span<const std::string_view>(t).subspan(1), looked);
	Faults next = *this; // applied whole or not at all
	int r = -EINVAL;
	bool known = false;
	for (const auto &ff : kFrameFaults)
		if (name == ff.name) {
			known = true;
			r = apply_frame_fault(next, ff, args);
		}
	for (const auto &nf : kNamedFaults) {
		if (name != nf.name)
			continue;
		known = true;
		if (nf.flag && args.empty()) {
			next.*nf.flag = true;
			r = 0;
		} else if (nf.apply) {
			r = nf.apply(next, args);
		} else if (nf.flag) {
			args.refuse_at(0); // a switch takes no words
		}
	}
	if (r == 0) {
		*this = std::move(next);
		return 0;
	}
	if (why) {
		const std::string line = std::string(spec.substr(0, spec.find_last_not_of(" \t\r\n") + 1));
		// For "garbage 5000" the parser looked at one argument, so looked is 1 and t[1], "5000",
		// is named. With 0 no single word can be blamed.
		if (!known)
			*why = "unknown fault \"" + std::string(name) + "\"";
		else if (looked == 0)
			*why = "missing or extra words in \"" + line + "\"";
		else
			*why = "\"" + std::string(t[looked]) + "\" is wrong in \"" + line + "\"";
	}
	return r;
}

// Each line is a spec that apply() accepts, but progress is not shown: applying it again restarts
// the count for "every" and the random sequence from its seed.
std::string Faults::list() const
{
	std::string out;
	for (const auto &f : frame) {
		const auto &ff = *std::find_if(kFrameFaults.begin(), kFrameFaults.end(), [&](auto &x) { return x.kind == f.kind; });
		std::string s(ff.name);
		if (f.command)
			s += " " + hex8(*f.command);
		if (ff.max_amount)
			s += " " + std::to_string(f.amount);
		if (f.every)
			s += " every " + std::to_string(f.every);
		if (f.chance_ppm) {
			char p[32];
			// Below a chance of 1, chance_ppm has at most six significant digits, so %g prints it
			// in full: 250000 becomes 0.25.
			std::snprintf(p, sizeof p, "%g", f.chance_ppm / 1e6);
			s += std::string(" chance ") + p + " seed " + std::to_string(f.seed);
		}
		add_line(out, s);
	}
	for (const auto &nf : kNamedFaults) {
		if (nf.flag && this->*nf.flag)
			add_line(out, std::string(nf.name));
		else if (nf.list)
			nf.list(*this, out);
	}
	return out;
}

namespace {

// splitmix64: small, and the same sequence on every host for a seed.
std::uint64_t next_random(std::uint64_t &state)
{
	std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
	z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
	z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
	return z ^ (z >> 31);
}

bool intermittent(const FrameFault &f) { return f.every || f.chance_ppm; }

} // namespace

std::vector<FrameFault> Faults::take_for_frame(std::uint8_t command)
{
	std::vector<FrameFault> out;
	for (auto &f : frame) {
		if (f.command && *f.command != command)
			continue;
		// With every = 3, seen runs 1, 2, 3 and the third, sixth and ninth matching frames hit.
		// Frames with another command are not counted.
		if (f.every && ++f.seen % f.every != 0)
			continue;
		// A draw falls in 0..999999, so 250000 hits about one frame in four and 1000000 hits each
		// one.
		if (f.chance_ppm && next_random(f.rng) % 1'000'000 >= f.chance_ppm)
			continue;
		out.push_back(f);
	}
	// A fault with neither command nor trigger passed each filter above, so it is already in out
	// and is spent after one frame. One tied to a command stays armed until cleared or replaced.
	std::erase_if(frame, [](const FrameFault &f) { return !f.command && !intermittent(f); });
	return out;
}

} // namespace vsim
