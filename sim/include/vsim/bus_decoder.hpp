// A passive decoder of the controller link, as a protocol analyser clipped onto
// the SPI bus sees it: it is given each chip-select cycle's bytes both ways and
// tells what they meant (host frames, ACK/NAK, replies with their fields, the
// host ACK, resynchronisation), counting as it goes. It never touches the
// controller; the only hint it takes is the controller's mode at each frame,
// which decides how a reply is read (with or without the command echo).
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include "controller.hpp"

namespace vsim {

struct BusCounters {
	std::uint64_t cycles = 0;
	std::uint64_t frames = 0;	   // host frames with a good checksum and a command byte
	std::uint64_t malformed = 0;	   // host frames too short or with a bad checksum
	std::uint64_t acks = 0;
	std::uint64_t naks = 0;
	std::uint64_t ack_timeouts = 0;	   // neither ACK nor NAK before the host moved on
	std::uint64_t replies = 0;	   // reply frames that were well formed
	std::uint64_t bad_checksum = 0;	   // reply frames by what was wrong with them
	std::uint64_t bad_echo = 0;
	std::uint64_t bad_length = 0;	   // a payload length the command does not have
	std::uint64_t reply_timeouts = 0;  // an ACKed query whose reply never began
	std::uint64_t host_acks = 0;
	std::uint64_t resyncs = 0;
	std::uint64_t polls = 0;	   // poll cycles seen: a ping, ..., the status query
	std::uint64_t polls_complete = 0;  // of them, every exchange answered as it should
};

class BusDecoder {
public:
	// One chip-select cycle, mosi and miso of equal length; mode is the
	// controller's mode when the cycle began, tick the kernel's tick then. With
	// meaning given, appends what the cycle carried (the grammar is in
	// docs/board.md); without it only counts.
	void cycle(std::span<const std::uint8_t> mosi, std::span<const std::uint8_t> miso, ControllerMode mode,
		   std::uint64_t tick, std::string *meaning)
	{
		if (!meaning && mosi.size() == 1 && miso.size() == 1 && host_.size == 0 && count_one(mosi[0], miso[0], tick))
			return;
		if (meaning)
			decode(mosi, miso, mode, tick, *meaning);
		else
			count(mosi, miso, mode, tick);
	}
	const BusCounters &counters() const { return counters_; }

	// The driver's waits, in ticks, one read per tick: a wait that has run out,
	// or a second read within a tick, makes the reads a resynchronisation.
	static constexpr std::uint64_t kAckWaitTicks = 2000;
	static constexpr std::uint64_t kReplyWaitTicks = 1000;

private:
	enum class Link { Idle, AwaitAck, AwaitReply, Reply, AwaitHostAck, Resync };

	// A frame being received: its length byte first, so at most 255 bytes.
	struct FrameBuffer {
		std::array<std::uint8_t, 255> bytes;
		std::size_t size = 0;
		// Appends b; true when that completes the frame.
		bool add(std::uint8_t b)
		{
			bytes[size++] = b;
			return size == bytes[0];
		}
		std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
	};

	// What a cycle meant, for the trace; Quiet is the counting alone, with the
	// notes compiled away.
	struct Notes;
	struct Quiet;
	void decode(std::span<const std::uint8_t> mosi, std::span<const std::uint8_t> miso, ControllerMode mode,
		    std::uint64_t tick, std::string &meaning);
	void count(std::span<const std::uint8_t> mosi, std::span<const std::uint8_t> miso, ControllerMode mode,
		   std::uint64_t tick);
	// The one-byte cycles of every exchange, untraced, counted here as bytes()
	// would count them: a wait's read (of a zero from a controller with nothing
	// to say yet, a third of the bus; of the ACK; of a reply's first byte) and
	// the host's ACK. False, with nothing done, for any other cycle.
	bool count_one(std::uint8_t tx, std::uint8_t rx, std::uint64_t tick)
	{
		switch (link_) {
		case Link::AwaitAck:
		case Link::AwaitReply:
			if (tx != 0x00)
				return false;
			if (rx == 0x00) {
				if (!wait_read_in_time(tick))
					wait_timed_out();
			} else if (link_ == Link::AwaitAck) {
				if (rx != kAck)
					return false;
				counters_.acks++;
				link_ = Link::Idle;
				if (replies_) {
					link_ = Link::AwaitReply;
					since_ = tick;
					polled_ = false;
				}
			} else {
				if (rx == 1)
					return false; // a reply that is its length byte alone
				link_ = Link::Reply;
				reply_.size = 0;
				reply_.add(rx);
			}
			break;
		case Link::AwaitHostAck:
			if (tx != kAck || rx != 0x00)
				return false;
			link_ = Link::Idle;
			counters_.host_acks++;
			if (in_poll_ && command_ == 0x23) {
				counters_.polls++;
				counters_.polls_complete += poll_ok_;
				in_poll_ = false;
			}
			break;
		default:
			return false;
		}
		counters_.cycles++;
		return true;
	}
	template <class N>
	void bytes(std::span<const std::uint8_t> mosi, std::span<const std::uint8_t> miso, ControllerMode mode,
		   std::uint64_t tick, N &n);
	// A read during the ACK or reply wait: false when it shows the wait given up.
	bool wait_read_in_time(std::uint64_t tick)
	{
		// The waits read one byte a tick: a second read within a tick is already
		// the drain after the wait gave up, and so is any read past the deadline.
		const bool same_tick = polled_ && tick == last_poll_tick_;
		polled_ = true;
		last_poll_tick_ = tick;
		return !same_tick && tick <= since_ + (link_ == Link::AwaitAck ? kAckWaitTicks : kReplyWaitTicks) + 1;
	}
	void wait_timed_out();
	template <class N>
	void host_byte(std::uint8_t b, bool alone, ControllerMode mode, std::uint64_t tick, N &n);
	template <class N>
	void controller_byte(std::uint8_t b, std::uint64_t tick, N &n);
	template <class N>
	void host_frame_complete(std::uint64_t tick, N &n);
	template <class N>
	void reply_complete(N &n);
	void exchange_failed();
	template <class N>
	void wait_timed_out(N &n);

	BusCounters counters_;
	Link link_ = Link::Idle;
	FrameBuffer host_;			    // a host frame being received
	FrameBuffer reply_;			    // a reply being received
	std::vector<std::uint8_t> i2c_request_;  // the last I2C read's device, register, count
	ControllerMode frame_mode_ = ControllerMode::Application;
	std::uint8_t command_ = 0;		    // of the exchange in progress
	bool replies_ = false;			    // its command has a reply
	std::uint64_t since_ = 0;		    // tick the current wait began
	std::uint64_t last_poll_tick_ = 0;	    // of the current wait's last read
	bool polled_ = false;			    // the current wait has read
	bool in_poll_ = false;			    // between a ping and the status reply
	bool poll_ok_ = false;
};

// The name of a command in the given mode ("GetADC", "DOWNLOAD"); "?" when
// the mode has no such command.
const char *command_name(std::uint8_t command, ControllerMode mode);
// An RTC chip's register name at I2C address device ("RTCSEC", "STATUS"),
// nullptr for another device or a register without a name.
const char *rtc_register_name(std::uint8_t device, std::uint8_t reg);

} // namespace vsim
