// The controller link decoded from the bus alone, byte by byte in both directions.
#include "vsim/bus_decoder.hpp"

#include <cstdio>
#include <numeric>
#include <optional>

#include "wire_order.hpp"

namespace vsim {
namespace {

using wire::get32;

struct CommandInfo {
	std::uint8_t command;
	const char *name;
	// The reply's payload length, -1 without a reply; the I2C read's is the count it asked for.
	int reply_payload;
	bool echo; // an application reply frame (with the command echo)
};

constexpr int kNoReply = -1;
constexpr int kAsRequested = -2;

constexpr CommandInfo kApplication[] = {
	{0x20, "Ping", kNoReply, false},	  {0x23, "GetStatus", 1, true},
	{0x51, "GetFirmwareVersion", 8, true},	  {0x53, "StartBootloader", kNoReply, false},
	{0x56, "GetI2C", kAsRequested, true},	  {0x57, "SetI2C", kNoReply, false},
	{0x58, "GetAddress", 4, true},		  {0x59, "SetAddress", kNoReply, false},
	{0x5A, "GetADC", 12, true},		  {0x5B, "SetBacklight", kNoReply, false},
	{0x5C, "GetUptime", 8, true},		  {0x5E, "GetMatSer", 40, false},
};

constexpr CommandInfo kBootLoader[] = {
	{0x20, "PING", kNoReply, false},     {0x21, "DOWNLOAD", kNoReply, false}, {0x22, "RUN", kNoReply, false},
	{0x23, "GET_STATUS", 1, false},	     {0x24, "SEND_DATA", kNoReply, false}, {0x25, "RESET", kNoReply, false},
};

const CommandInfo *find_command(std::uint8_t command, ControllerMode mode)
{
	const std::span<const CommandInfo> table =
		mode == ControllerMode::Application ? std::span<const CommandInfo>(kApplication) : kBootLoader;
	for (const auto &c : table)
		if (c.command == command)
			return &c;
	return nullptr;
}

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

std::string hex_byte(std::uint8_t b)
{
	char s[8];
	std::snprintf(s, sizeof s, "0x%02X", b);
	return s;
}

std::string hex_word(std::uint32_t w)
{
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

std::uint8_t sum_of(std::span<const std::uint8_t> bytes)
{
	return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

const char *device_name(std::uint8_t device)
{
	return device == kMcp7940 ? "MCP7940" : device == kDs3231 ? "DS3231" : nullptr;
}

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
		const auto r = static_cast<std::uint8_t>(reg + i);
		const char *name = rtc_register_name(device, r);
		s += " " + (name ? std::string(name) : "reg" + hex_byte(r)) + "=" + hex_byte(data[i]);
	}
	return s;
}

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
			if (d.size() == 3) {
				const char *name = rtc_register_name(d[0], d[1]);
				return device_field(d[0]) + " reg=" + hex_byte(d[1]) + (name ? std::string("(") + name + ")" : "") +
				       " count=" + std::to_string(d[2]);
			}
			break;
		case 0x57:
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
			for (std::size_t i = 0; i < 12; i += 2)
				s += (i ? "," : "") + std::to_string(static_cast<unsigned>(p[i] << 8 | p[i + 1]));
			return s;
		}
		break;
	case 0x5C:
		if (p.size() == 8)
			return " uptime_ms=" + std::to_string((std::uint64_t{get32(p, 0)} << 32) | get32(p, 4));
		break;
	case 0x56:
		if (i2c_request.size() == 3)
			return register_bytes(i2c_request[0], i2c_request[1], p);
		break;
	default:
		break;
	}
	return p.empty() ? "" : " data=" + hex_run(p);
}

} // namespace

const char *command_name(std::uint8_t command, ControllerMode mode)
{
	const CommandInfo *c = find_command(command, mode);
	return c ? c->name : "?";
}

const char *rtc_register_name(std::uint8_t device, std::uint8_t reg)
{
	if (device == kMcp7940) {
		if (reg < std::size(kMcp7940Registers))
			return kMcp7940Registers[reg];
		return reg >= 0x20 && reg <= 0x5F ? "SRAM" : nullptr;
	}
	if (device == kDs3231 && reg < std::size(kDs3231Registers))
		return kDs3231Registers[reg];
	return nullptr;
}

// What one cycle meant, joined with " ; "; nothing is built when nobody reads it.
struct BusDecoder::Notes {
	std::string *out;
	bool any = false;
	void add(const std::string &s)
	{
		if (out)
			*out += (any ? " ; " : "") + s;
		any = true;
	}
};

void BusDecoder::cycle(std::span<const std::uint8_t> mosi, std::span<const std::uint8_t> miso, ControllerMode mode,
		       std::uint64_t tick, std::string *meaning)
{
	counters_.cycles++;
	Notes n{meaning};
	const std::size_t count = std::min(mosi.size(), miso.size());
	for (std::size_t i = 0; i < count; i++) {
		// The controller's byte was prepared before it saw the host's. A host
		// zero clocked with a byte that moved the link on only carried that byte.
		const Link before = link_;
		controller_byte(miso[i], tick, n);
		if (mosi[i] != 0x00 || link_ == before)
			host_byte(mosi[i], count == 1, mode, tick, n);
	}
	if (n.any)
		return;
	switch (link_) {
	case Link::Idle:
		n.add("idle");
		break;
	case Link::AwaitAck:
		n.add("wait-ack");
		break;
	case Link::AwaitReply:
		n.add("wait-reply");
		break;
	case Link::Reply:
		n.add("reply-part");
		break;
	case Link::AwaitHostAck:
		n.add("wait-host-ack");
		break;
	case Link::Resync:
		n.add("resync");
		break;
	}
}

void BusDecoder::exchange_failed()
{
	poll_ok_ = false;
	// A failed status query still ends its poll cycle.
	if (in_poll_ && command_ == 0x23) {
		counters_.polls++;
		in_poll_ = false;
	}
}

void BusDecoder::wait_poll(std::uint64_t tick, Notes &n)
{
	const bool ack = link_ == Link::AwaitAck;
	// The waits read one byte a tick: a second read within a tick is already
	// the drain after the wait gave up, and so is any read past the deadline.
	const bool same_tick = polled_ && tick == last_poll_tick_;
	polled_ = true;
	last_poll_tick_ = tick;
	if (!same_tick && tick <= since_ + (ack ? kAckWaitTicks : kReplyWaitTicks) + 1)
		return;
	(ack ? counters_.ack_timeouts : counters_.reply_timeouts)++;
	n.add(ack ? "timeout wait=ack" : "timeout wait=reply");
	exchange_failed();
	link_ = Link::Resync;
	counters_.resyncs++;
	n.add("resync-start");
}

void BusDecoder::host_byte(std::uint8_t b, bool alone, ControllerMode mode, std::uint64_t tick, Notes &n)
{
	if (!host_.empty()) {
		host_.push_back(b);
		if (host_.size() == host_[0])
			host_frame_complete(tick, n);
		return;
	}
	if (b == 0x00) {
		switch (link_) {
		case Link::AwaitAck:
		case Link::AwaitReply:
			wait_poll(tick, n);
			break;
		case Link::AwaitHostAck:
			// The host read on instead of acknowledging: it rejected the reply.
			n.add("no-host-ack ; resync-start");
			exchange_failed();
			link_ = Link::Resync;
			counters_.resyncs++;
			break;
		case Link::Idle:
			// Reads outside any exchange drain the controller.
			n.add("resync-start");
			link_ = Link::Resync;
			counters_.resyncs++;
			break;
		case Link::Reply:
		case Link::Resync:
			break;
		}
		return;
	}
	if (link_ == Link::AwaitHostAck) {
		link_ = Link::Idle;
		if (b == kAck) {
			counters_.host_acks++;
			n.add("host-ack cmd=" + hex_byte(command_));
			if (in_poll_ && command_ == 0x23) {
				counters_.polls++;
				counters_.polls_complete += poll_ok_;
				in_poll_ = false;
			}
		} else {
			n.add("handshake-failed tx=" + hex_byte(b));
			exchange_failed();
		}
		return;
	}
	if (alone && (b == kAck || b == kNak) && (link_ == Link::Idle || link_ == Link::Resync)) {
		n.add(link_ == Link::Resync ? "host-ack ; resync-end" : "stray tx=" + hex_byte(b));
		link_ = Link::Idle;
		return;
	}
	if (link_ != Link::Idle && link_ != Link::Resync) {
		// A host that starts its next frame at once after giving up (another
		// process's request was queued behind it) never drains: the wait it
		// waited out is still a time-out.
		const bool ack = link_ == Link::AwaitAck;
		const bool waited_out = (ack || link_ == Link::AwaitReply) &&
					tick >= since_ + (ack ? kAckWaitTicks : kReplyWaitTicks);
		if (waited_out) {
			(ack ? counters_.ack_timeouts : counters_.reply_timeouts)++;
			n.add(ack ? "timeout wait=ack" : "timeout wait=reply");
		} else {
			n.add("abandoned cmd=" + hex_byte(command_));
		}
		exchange_failed();
	}
	link_ = Link::Idle;
	frame_mode_ = mode;
	host_.push_back(b);
	if (b == 1)
		host_frame_complete(tick, n);
}

void BusDecoder::host_frame_complete(std::uint64_t tick, Notes &n)
{
	const std::vector<std::uint8_t> f = std::move(host_);
	host_.clear();
	const std::size_t length = f[0];
	if (length < 3) {
		counters_.malformed++;
		n.add("frame len=" + std::to_string(length) + " malformed=short");
		link_ = Link::AwaitAck;
		since_ = tick;
		polled_ = false;
		command_ = 0;
		return;
	}
	const std::uint8_t command = f[2];
	const std::uint8_t want = sum_of(std::span(f).subspan(2));
	std::string text = "frame len=" + std::to_string(length) + " cmd=" + hex_byte(command) + " " +
			   command_name(command, frame_mode_);
	if (n.out)
		text += request_fields(command, frame_mode_, std::span(f).subspan(3));
	if (want != f[1]) {
		counters_.malformed++;
		n.add(text + " sum=bad(" + hex_byte(f[1]) + "!=" + hex_byte(want) + ")");
	} else {
		counters_.frames++;
		n.add(text + " sum=ok");
		if (frame_mode_ == ControllerMode::Application && command == 0x20) {
			if (in_poll_)
				counters_.polls++; // the last one never reached its status query
			in_poll_ = true;
			poll_ok_ = true;
		}
		if (command == 0x56)
			i2c_request_.assign(f.begin() + 3, f.end());
	}
	command_ = want == f[1] ? command : 0;
	link_ = Link::AwaitAck;
	since_ = tick;
	polled_ = false;
}

void BusDecoder::controller_byte(std::uint8_t b, std::uint64_t tick, Notes &n)
{
	if (link_ == Link::Reply) {
		reply_.push_back(b);
		if (reply_.size() == reply_[0])
			reply_complete(n);
		return;
	}
	if (b == 0x00)
		return;
	switch (link_) {
	case Link::AwaitAck:
		if (b == kAck) {
			counters_.acks++;
			n.add("ack cmd=" + hex_byte(command_));
			const CommandInfo *c = find_command(command_, frame_mode_);
			if (c && c->reply_payload != kNoReply) {
				link_ = Link::AwaitReply;
				since_ = tick;
				polled_ = false;
			} else {
				link_ = Link::Idle;
			}
		} else if (b == kNak) {
			counters_.naks++;
			n.add("nak cmd=" + hex_byte(command_));
			exchange_failed();
			link_ = Link::Idle;
		} else {
			n.add("garbage rx=" + hex_byte(b));
		}
		return;
	case Link::AwaitReply:
		reply_.assign(1, b);
		link_ = Link::Reply;
		n.add("reply-start len=" + std::to_string(b));
		if (b == 1)
			reply_complete(n);
		return;
	case Link::Resync:
		if (b == kAck || b == kNak) {
			n.add(std::string(b == kAck ? "ack" : "nak") + " ; resync-end");
			link_ = Link::Idle;
		} else {
			n.add("drained rx=" + hex_byte(b));
		}
		return;
	case Link::Idle:
	case Link::AwaitHostAck:
		n.add("unexpected rx=" + hex_byte(b));
		return;
	case Link::Reply:
		return;
	}
}

void BusDecoder::reply_complete(Notes &n)
{
	const std::vector<std::uint8_t> r = std::move(reply_);
	reply_.clear();
	link_ = Link::AwaitHostAck;
	const CommandInfo *c = find_command(command_, frame_mode_);
	const bool echo = c ? c->echo : frame_mode_ == ControllerMode::Application;
	const std::size_t overhead = echo ? 3 : 2;
	const std::size_t length = r[0];
	std::string text = "reply len=" + std::to_string(length) + " cmd=" + hex_byte(command_);
	if (length < overhead) {
		counters_.bad_length++;
		exchange_failed();
		n.add(text + " malformed=short");
		return;
	}
	const auto body = std::span(r).subspan(2);
	const auto payload = std::span(r).subspan(overhead);
	bool ok = true;
	if (c && c->reply_payload != kNoReply) {
		const std::size_t want = c->reply_payload == kAsRequested
						 ? (i2c_request_.size() == 3 ? i2c_request_[2] : payload.size())
						 : static_cast<std::size_t>(c->reply_payload);
		if (payload.size() != want) {
			counters_.bad_length++;
			text += " length=bad(" + std::to_string(payload.size()) + "!=" + std::to_string(want) + ")";
			ok = false;
		}
	}
	if (echo && r[2] != command_) {
		counters_.bad_echo++;
		text += " echo=bad(" + hex_byte(r[2]) + ")";
		ok = false;
	}
	const std::uint8_t want_sum = sum_of(body);
	if (want_sum != r[1]) {
		counters_.bad_checksum++;
		text += " sum=bad(" + hex_byte(r[1]) + "!=" + hex_byte(want_sum) + ")";
		ok = false;
	} else {
		text += " sum=ok";
	}
	if (n.out)
		text += reply_fields(command_, frame_mode_, payload, i2c_request_);
	if (ok)
		counters_.replies++;
	else
		exchange_failed();
	n.add(text);
}

} // namespace vsim
