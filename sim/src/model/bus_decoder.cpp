// The controller link decoded from the bus alone, byte by byte in both directions;
// bus_render.cpp writes what the frames carried.
#include "vsim/bus_decoder.hpp"

#include <array>
#include <numeric>

#include "bus_render.hpp"

namespace vsim {
namespace {

using bus_render::hex_byte;
using bus_render::reply_fields;
using bus_render::request_fields;

struct CommandInfo {
	std::uint8_t command;
	const char *name;
	// The reply's payload length, -1 without a reply; the I2C read's is the count it asked for.
	int reply_payload;
	bool echo; // an application reply frame (with the command echo)
};

// Both are negative, so they cannot be taken for a payload length.
constexpr int kNoReply = -1;
constexpr int kAsRequested = -2;

// The lengths leave out the length, checksum and echo bytes: GetStatus has 1, so its reply frame
// is 4 bytes long. GetMatSer comes without an echo and takes 40 + 2 = 42.
constexpr CommandInfo kApplication[] = {
	{0x20, "Ping", kNoReply, false},	  {0x23, "GetStatus", 1, true},
	{0x51, "GetFirmwareVersion", 8, true},	  {0x53, "StartBootloader", kNoReply, false},
	{0x56, "GetI2C", kAsRequested, true},	  {0x57, "SetI2C", kNoReply, false},
	{0x58, "GetAddress", 4, true},		  {0x59, "SetAddress", kNoReply, false},
	{0x5A, "GetADC", 12, true},		  {0x5B, "SetBacklight", kNoReply, false},
	{0x5C, "GetUptime", 8, true},		  {0x5E, "GetMatSer", 40, false},
};

// 0x23 is in both tables, but here its reply has no echo and is 3 bytes long instead of 4.
constexpr CommandInfo kBootLoader[] = {
	{0x20, "PING", kNoReply, false},     {0x21, "DOWNLOAD", kNoReply, false}, {0x22, "RUN", kNoReply, false},
	{0x23, "GET_STATUS", 1, false},	     {0x24, "SEND_DATA", kNoReply, false}, {0x25, "RESET", kNoReply, false},
};

// A table's entries by command byte: the entry's place + 1, 0 for none.
template <std::size_t N>
constexpr std::array<std::uint8_t, 256> index_of(const CommandInfo (&table)[N])
{
	std::array<std::uint8_t, 256> index{};
	for (std::size_t i = 0; i < N; i++)
		index[table[i].command] = static_cast<std::uint8_t>(i + 1);
	return index;
}

constexpr auto kApplicationIndex = index_of(kApplication);
constexpr auto kBootLoaderIndex = index_of(kBootLoader);

const CommandInfo *find_command(std::uint8_t command, ControllerMode mode)
{
	const bool app = mode == ControllerMode::Application;
	// The table follows the mode. 0x23 is entry 1 of the application's table, so its index holds
	// 2; 0 is left for bytes that are no command.
	const std::uint8_t i = (app ? kApplicationIndex : kBootLoaderIndex)[command];
	return i == 0 ? nullptr : &(app ? kApplication : kBootLoader)[i - 1];
}

// The link's checksum: the sum of the bytes modulo 256, so FF 02 gives 01.
std::uint8_t sum_of(std::span<const std::uint8_t> bytes)
{
	return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}
} // namespace

const char *command_name(std::uint8_t command, ControllerMode mode)
{
	const CommandInfo *c = find_command(command, mode);
	return c ? c->name : "?";
}

// What one cycle meant, joined with " ; ".
struct BusDecoder::Notes {
	// Tested before a longer text is put together; it is null in Quiet.
	std::string *out;
	bool any = false;
	void add(const char *s)
	{
		*out += (any ? " ; " : "") + std::string(s);
		any = true;
	}
	// text() builds the note.
	template <class Text>
	void add(Text &&text)
	{
		*out += (any ? " ; " : "") + std::string(text());
		any = true;
	}
};

// Takes the place of Notes when only the counters matter. Texts are passed as callables that it
// does not call, so their strings are not built.
struct BusDecoder::Quiet {
	static constexpr std::string *out = nullptr;
	void add(const char *) {}
	template <class Text>
	void add(Text &&)
	{
	}
};

void BusDecoder::decode(std::span<const std::uint8_t> mosi, std::span<const std::uint8_t> miso, ControllerMode mode,
			std::uint64_t tick, std::string &meaning)
{
	Notes n{&meaning};
	bytes(mosi, miso, mode, tick, n);
	// A cycle in which nothing was noted is described by the state it left the link in.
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

// Moves the link and the counters just as decode() does, but writes no text. Both advance the same
// state, so a cycle goes through one of them, not both.
void BusDecoder::count(std::span<const std::uint8_t> mosi, std::span<const std::uint8_t> miso, ControllerMode mode,
		       std::uint64_t tick)
{
	Quiet q;
	bytes(mosi, miso, mode, tick, q);
}

// Steps the link through one cycle, a pair of bytes at a time. A full exchange goes from Idle
// through AwaitAck, AwaitReply, Reply and AwaitHostAck back to Idle; a command without a reply is
// back in Idle at the ack. A time-out or a missing host ack leads to Resync, which ends at an ACK
// or NAK from the controller, one sent alone by the host, or the host's next frame.
template <class N>
void BusDecoder::bytes(std::span<const std::uint8_t> mosi, std::span<const std::uint8_t> miso, ControllerMode mode,
		       std::uint64_t tick, N &n)
{
	counters_.cycles++;
	const std::size_t count = std::min(mosi.size(), miso.size());
	for (std::size_t i = 0; i < count; i++) {
		// The controller's byte was prepared before it saw the host's. A host
		// zero clocked with a byte that moved the link on only carried that byte.
		// The common bytes (a frame's or a reply's, and a wait's zeros) are
		// taken here; the rest in controller_byte and host_byte.
		const std::uint8_t rx = miso[i], tx = mosi[i];
		if (link_ == Link::Reply && tx == 0x00 && host_.size == 0) {
			// A reply read out: the host's zeros carry nothing, the bytes go in
			// as a run.
			const std::size_t room = std::min<std::size_t>(count - i, reply_.bytes[0] - reply_.size);
			// The run ends with the reply, with the cycle or before the first host byte that is
			// not zero, which then takes the path below.
			std::size_t run = 1;
			while (run < room && mosi[i + run] == 0x00)
				run++;
			std::copy_n(&miso[i], run, &reply_.bytes[reply_.size]);
			reply_.size += run;
			// The loop's own i++ steps over the last byte of the run.
			i += run - 1;
			if (reply_.size == reply_.bytes[0])
				reply_complete(n);
			continue;
		}
		const Link before = link_;
		// Within a reply a zero is data like any other byte; elsewhere a zero from the controller
		// says nothing.
		if (link_ == Link::Reply) {
			if (reply_.add(rx))
				reply_complete(n);
		} else if (rx != 0x00) {
			controller_byte(rx, tick, n);
		}
		// Without this, the zero that fetched the ack of a Ping would find the link in Idle and
		// start a resync.
		if (tx == 0x00 && link_ != before)
			continue;
		// Within a host frame zeros are data too, so this comes before the tests for a zero.
		if (host_.size != 0) {
			if (host_.add(tx))
				host_frame_complete(tick, n);
		} else if (tx != 0x00 || link_ == Link::Idle || link_ == Link::AwaitHostAck) {
			host_byte(tx, count == 1, mode, tick, n);
		} else if ((link_ == Link::AwaitAck || link_ == Link::AwaitReply) && !wait_read_in_time(tick)) {
			wait_timed_out(n);
		}
	}
}

// Called wherever an exchange goes wrong. A poll that is still open will then be counted in polls
// but not in polls_complete.
void BusDecoder::exchange_failed()
{
	poll_ok_ = false;
	// A failed status query still ends its poll cycle.
	if (in_poll_ && command_ == 0x23) {
		counters_.polls++;
		in_poll_ = false;
	}
}

void BusDecoder::wait_timed_out()
{
	Quiet q;
	wait_timed_out(q);
}

template <class N>
void BusDecoder::wait_timed_out(N &n)
{
	// Read before link_ changes, as the counter and the note depend on which wait ran out. Callers
	// come here only from AwaitAck or AwaitReply.
	const bool ack = link_ == Link::AwaitAck;
	(ack ? counters_.ack_timeouts : counters_.reply_timeouts)++;
	n.add([&] { return ack ? "timeout wait=ack" : "timeout wait=reply"; });
	exchange_failed();
	link_ = Link::Resync;
	counters_.resyncs++;
	n.add("resync-start");
}

template <class N>
void BusDecoder::host_byte(std::uint8_t b, bool alone, ControllerMode mode, std::uint64_t tick, N &n)
{
	if (b == 0x00) {
		switch (link_) {
		case Link::AwaitAck:
		case Link::AwaitReply:
			if (!wait_read_in_time(tick))
				wait_timed_out(n);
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
			n.add([&] { return "host-ack cmd=" + hex_byte(command_); });
			// The acknowledged status reply closes the poll. If that reply was bad,
			// exchange_failed() has already counted the poll and cleared in_poll_, so it is not
			// counted twice.
			if (in_poll_ && command_ == 0x23) {
				counters_.polls++;
				counters_.polls_complete += poll_ok_;
				in_poll_ = false;
			}
		} else {
			n.add([&] { return "handshake-failed tx=" + hex_byte(b); });
			exchange_failed();
		}
		return;
	}
	// In a longer transfer the same byte value is the length that opens a frame, hence the test
	// for a byte sent alone.
	if (alone && (b == kAck || b == kNak) && (link_ == Link::Idle || link_ == Link::Resync)) {
		// The text depends on link_, so it is made before the link goes to Idle.
		n.add([&] { return link_ == Link::Resync ? "host-ack ; resync-end" : "stray tx=" + hex_byte(b); });
		link_ = Link::Idle;
		return;
	}
	if (link_ != Link::Idle && link_ != Link::Resync) {
		// A host that starts its next frame at once after giving up (another
		// process's request was queued behind it) never drains: the wait it
		// waited out is still a time-out.
		const bool ack = link_ == Link::AwaitAck;
		// Only a wait that ran its full time counts as a time-out. A frame that comes earlier, or
		// cuts into a reply, is noted as abandoned.
		const bool waited_out = (ack || link_ == Link::AwaitReply) &&
					tick >= since_ + (ack ? kAckWaitTicks : kReplyWaitTicks);
		if (waited_out) {
			(ack ? counters_.ack_timeouts : counters_.reply_timeouts)++;
			n.add(ack ? "timeout wait=ack" : "timeout wait=reply");
		} else {
			n.add([&] { return "abandoned cmd=" + hex_byte(command_); });
		}
		// command_ still names the old exchange here, so a status query given up this way ends its
		// poll.
		exchange_failed();
	}
	link_ = Link::Idle;
	// Kept for the whole exchange: a StartBootloader command changes the controller's mode, but
	// its frame is still read by the mode it was sent in.
	frame_mode_ = mode;
	if (host_.add(b))
		host_frame_complete(tick, n);
}

template <class N>
void BusDecoder::host_frame_complete(std::uint64_t tick, N &n)
{
	const std::span<const std::uint8_t> f = host_.view();
	// Emptied for the next frame; f still shows the bytes, as nothing is added to host_ before
	// this returns.
	host_.size = 0;
	const std::size_t length = f[0];
	// Too short for length, checksum and command. The controller's answer is still awaited, with
	// command 0, which is in neither table.
	if (length < 3) {
		counters_.malformed++;
		n.add([&] { return "frame len=" + std::to_string(length) + " malformed=short"; });
		link_ = Link::AwaitAck;
		since_ = tick;
		polled_ = false;
		command_ = 0;
		replies_ = false;
		return;
	}
	const std::uint8_t command = f[2];
	// The sum starts at the command byte: a Ping is 03 20 20, its checksum equal to its command.
	const std::uint8_t want = sum_of(f.subspan(2));
	std::string text;
	if (n.out)
		text = "frame len=" + std::to_string(length) + " cmd=" + hex_byte(command) + " " +
		       command_name(command, frame_mode_) + request_fields(command, frame_mode_, f.subspan(3));
	if (want != f[1]) {
		counters_.malformed++;
		n.add([&] { return text + " sum=bad(" + hex_byte(f[1]) + "!=" + hex_byte(want) + ")"; });
	} else {
		counters_.frames++;
		n.add([&] { return text + " sum=ok"; });
		// An application Ping opens a poll and the host's ack of the status reply closes it. A
		// Ping while one is open counts the earlier poll as incomplete.
		if (frame_mode_ == ControllerMode::Application && command == 0x20) {
			if (in_poll_)
				counters_.polls++; // the last one never reached its status query
			in_poll_ = true;
			poll_ok_ = true;
		}
		// Kept because the length of the I2C reply can only be checked against the count asked for
		// here.
		if (command == 0x56)
			i2c_request_.assign(f.begin() + 3, f.end());
	}
	// After a bad checksum the command byte cannot be relied on. With 0 no reply is expected, and
	// an ack leads straight back to Idle.
	command_ = want == f[1] ? command : 0;
	const CommandInfo *c = find_command(command_, frame_mode_);
	replies_ = c && c->reply_payload != kNoReply;
	link_ = Link::AwaitAck;
	since_ = tick;
	polled_ = false;
}

template <class N>
void BusDecoder::controller_byte(std::uint8_t b, std::uint64_t tick, N &n)
{
	switch (link_) {
	case Link::AwaitAck:
		if (b == kAck) {
			counters_.acks++;
			n.add([&] { return "ack cmd=" + hex_byte(command_); });
			if (replies_) {
				link_ = Link::AwaitReply;
				since_ = tick;
				polled_ = false;
			} else {
				link_ = Link::Idle;
			}
		} else if (b == kNak) {
			counters_.naks++;
			n.add([&] { return "nak cmd=" + hex_byte(command_); });
			exchange_failed();
			link_ = Link::Idle;
		} else {
			// Garbage neither ends the wait nor restarts its time.
			n.add([&] { return "garbage rx=" + hex_byte(b); });
		}
		return;
	case Link::AwaitReply:
		// The first byte that is not zero is the reply's length; the bytes after it are collected
		// in bytes().
		link_ = Link::Reply;
		n.add([&] { return "reply-start len=" + std::to_string(b); });
		reply_.size = 0; // what an abandoned reply left
		if (reply_.add(b))
			reply_complete(n);
		return;
	case Link::Resync:
		if (b == kAck || b == kNak) {
			n.add([&] { return std::string(b == kAck ? "ack" : "nak") + " ; resync-end"; });
			link_ = Link::Idle;
		} else {
			// Other bytes are what is left of an earlier answer; the link stays in Resync.
			n.add([&] { return "drained rx=" + hex_byte(b); });
		}
		return;
	case Link::Idle:
	case Link::AwaitHostAck:
		n.add([&] { return "unexpected rx=" + hex_byte(b); });
		return;
	case Link::Reply:
		return;
	}
}

template <class N>
void BusDecoder::reply_complete(N &n)
{
	const std::span<const std::uint8_t> r = reply_.view();
	reply_.size = 0;
	// A bad reply waits for the host's answer too: an ACK, or a read that shows the host rejected
	// it.
	link_ = Link::AwaitHostAck;
	const CommandInfo *c = find_command(command_, frame_mode_);
	const bool echo = c ? c->echo : frame_mode_ == ControllerMode::Application;
	// Length and checksum, plus the command echo where there is one.
	const std::size_t overhead = echo ? 3 : 2;
	const std::size_t length = r[0];
	std::string text;
	if (n.out)
		text = "reply len=" + std::to_string(length) + " cmd=" + hex_byte(command_);
	// Returns before the fields are cut out, as the subspans below need at least overhead bytes.
	if (length < overhead) {
		counters_.bad_length++;
		exchange_failed();
		n.add([&] { return text + " malformed=short"; });
		return;
	}
	const auto body = r.subspan(2);
	const auto payload = r.subspan(overhead);
	bool ok = true;
	if (c && c->reply_payload != kNoReply) {
		// A GetI2C request carries its count in its third data byte: one for 7 bytes wants a
		// payload of 7, so a frame of 10. Without a well-formed request the payload is compared
		// with itself and passes.
		const std::size_t want = c->reply_payload == kAsRequested
						 ? (i2c_request_.size() == 3 ? i2c_request_[2] : payload.size())
						 : static_cast<std::size_t>(c->reply_payload);
		if (payload.size() != want) {
			counters_.bad_length++;
			if (n.out)
				text += " length=bad(" + std::to_string(payload.size()) + "!=" + std::to_string(want) + ")";
			ok = false;
		}
	}
	// The echo is there to read: overhead is 3 in this case, and shorter replies were turned away
	// above.
	if (echo && r[2] != command_) {
		counters_.bad_echo++;
		if (n.out)
			text += " echo=bad(" + hex_byte(r[2]) + ")";
		ok = false;
	}
	// The body starts at the third byte, so an echo is part of the sum.
	const std::uint8_t want_sum = sum_of(body);
	if (want_sum != r[1]) {
		counters_.bad_checksum++;
		if (n.out)
			text += " sum=bad(" + hex_byte(r[1]) + "!=" + hex_byte(want_sum) + ")";
		ok = false;
	} else if (n.out) {
		text += " sum=ok";
	}
	if (n.out)
		text += reply_fields(command_, frame_mode_, payload, i2c_request_);
	// One reply can raise several of the error counters above, but it fails its exchange only
	// once.
	if (ok)
		counters_.replies++;
	else
		exchange_failed();
	n.add([&] { return text; });
}

} // namespace vsim
