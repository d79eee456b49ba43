// Framing of the controller's SPI link: frame reception, ACK/NAK, replies, the host ACK.
#include "vsim/controller.hpp"

#include <algorithm>
#include <numeric>

#include "vsim/faults.hpp"
#include "vsim/i2c_bus.hpp"

namespace vsim {
namespace {

// Garbage before an ACK: never 0x00, 0xCC or 0x33, which the host acts on.
constexpr std::uint8_t kGarbage = 0xA5;

std::uint8_t checksum(std::span<const std::uint8_t> bytes)
{
	return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

} // namespace

Controller::Controller(const ControllerConfig &config, ClockFn clock, I2cBus &bus, Faults &faults)
	: config_(config), clock_(std::move(clock)), bus_(bus), faults_(faults), mem_(config.did0, config.did1, config.dc0),
	  adc_(config, clock_)
{
	// The factory application: a vector table (initial stack pointer, reset vector)
	// is all the boot loader looks at to decide whether to start it.
	const std::uint32_t sp = kSramBase + mem_.sram_size();
	const std::uint8_t vectors[8] = {
		static_cast<std::uint8_t>(sp), static_cast<std::uint8_t>(sp >> 8), static_cast<std::uint8_t>(sp >> 16),
		static_cast<std::uint8_t>(sp >> 24), 0x01, 0x04, 0x00, 0x00,
	};
	mem_.program(0, vectors);
	reset();
}

void Controller::reset()
{
	s_ = State{};
	s_.hw_version = config_.hw_version;
	s_.sw_version = config_.sw_version;
	s_.status = config_.status;
	restart();
}

void Controller::power_cycle()
{
	mem_.lose_volatile();
	reset();
}

void Controller::load_flash(std::span<const std::uint8_t> image)
{
	mem_.replace_flash(image);
	reset();
}

Controller::Answer Controller::reply(bool echo)
{
	Answer a;
	a.reply = true;
	a.echo = echo;
	return a;
}

void Controller::restart()
{
	s_.rx = Rx::Idle;
	s_.received = 0;
	s_.awaiting_host_ack = false;
	s_.boot = BootLoaderState{};
	s_.started_ns = clock_();
	// The boot loader keeps control while the application's first vector words (its
	// initial stack pointer or its reset vector) are erased.
	if (mem_.flash_word(0) == 0xFFFFFFFF || mem_.flash_word(4) == 0xFFFFFFFF) {
		s_.mode = ControllerMode::BootLoader;
		return;
	}
	s_.mode = ControllerMode::Application;
	if (auto v = image_version(mem_.flash()))
		set_version(*v);
}

void Controller::set_version(FirmwareVersion v)
{
	s_.hw_version = v.hw;
	s_.sw_version = v.sw;
}

std::uint64_t Controller::uptime_ms() const
{
	return (clock_() - s_.started_ns) / kNsPerMs;
}

bool Controller::idle() const
{
	return s_.rx == Rx::Idle && !sending() && !s_.awaiting_host_ack;
}

// Without the silence fault (which no byte changes). lenient is the board
// file's drop_unfetched_reply, read once per transfer.
[[gnu::always_inline]] inline std::uint8_t Controller::clock_byte(std::uint8_t mosi, bool lenient)
{
	s_.cycle_bytes++;
	if (!sending()) {
		receive(mosi);
		return 0x00;
	}
	std::uint8_t miso = 0x00;
	if (s_.out_zeros) {
		s_.out_zeros--;
	} else {
		miso = s_.out[s_.out_head];
		if (++s_.out_head == s_.out.size())
			drop_output();
	}
	if (lenient && s_.rx == Rx::Idle && mosi != 0x00) {
		// Lenient: the host talks while we still have something to say, so it has
		// given up on it: drop it and take this byte as the start of what comes next.
		// Otherwise what is queued goes out first, and bytes received meanwhile
		// are lost, as the firmware discards what arrives while it sends.
		s_.out_zeros = 0;
		drop_output();
		s_.awaiting_host_ack = false;
	}
	receive(mosi);
	return miso;
}

std::uint8_t Controller::transfer(std::uint8_t mosi)
{
	if (faults_.silence) {
		s_.cycle_bytes++;
		return 0x00;
	}
	return clock_byte(mosi, config_.drop_unfetched_reply);
}

void Controller::transfer_block(std::span<const std::uint8_t> mosi, std::span<std::uint8_t> miso)
{
	if (faults_.silence) {
		s_.cycle_bytes += mosi.size();
		std::fill(miso.begin(), miso.end(), 0x00);
		return;
	}
	const bool lenient = config_.drop_unfetched_reply;
	for (std::size_t i = 0; i < mosi.size();) {
		if (mosi[i] == 0x00 && s_.rx == Rx::Idle && sending()) {
			i += shift_out_zeros(mosi.subspan(i), miso.subspan(i));
			continue;
		}
		miso[i] = clock_byte(mosi[i], lenient);
		i++;
	}
}

// The host's zeros while nothing is being received (a reply read out): they only
// shift out what is queued, and zeros once it is gone; a zero starts no frame.
std::size_t Controller::shift_out_zeros(std::span<const std::uint8_t> mosi, std::span<std::uint8_t> miso)
{
	std::size_t n = 0;
	while (n < mosi.size() && mosi[n] == 0x00)
		n++;
	std::size_t i = std::min(n, s_.out_zeros);
	s_.out_zeros -= i;
	std::fill_n(miso.data(), i, 0x00);
	if (i < n && !s_.out.empty()) {
		const std::size_t k = std::min(n - i, s_.out.size() - s_.out_head);
		std::copy_n(s_.out.data() + s_.out_head, k, miso.data() + i);
		i += k;
		s_.out_head += k;
		if (s_.out_head == s_.out.size())
			drop_output();
	}
	std::fill_n(miso.data() + i, n - i, 0x00);
	s_.cycle_bytes += n;
	return n;
}

void Controller::cycle(std::span<const std::uint8_t> mosi, std::span<std::uint8_t> miso)
{
	select();
	// A one-byte cycle (most are) without the block's loop.
	if (mosi.size() == 1 && !faults_.silence)
		miso[0] = clock_byte(mosi[0], config_.drop_unfetched_reply);
	else
		transfer_block(mosi, miso);
	deselect();
}

inline void Controller::receive(std::uint8_t mosi)
{
	switch (s_.rx) {
	case Rx::Frame:
		s_.frame[s_.received++] = mosi;
		if (s_.received == s_.expected)
			frame_complete();
		return;
	case Rx::Drop:
		if (++s_.received == s_.expected)
			s_.rx = Rx::Idle;
		return;
	case Rx::Idle:
		break;
	}
	if (mosi == 0x00 || sending())
		return;
	receive_first(mosi);
}

// A non-zero byte while nothing is being received or sent.
void Controller::receive_first(std::uint8_t mosi)
{
	if (s_.awaiting_host_ack) {
		// Any byte but the ACK is a failed handshake; the reply is given up either way.
		s_.awaiting_host_ack = false;
		if (mosi == kAck)
			s_.host_acks++;
		else
			s_.failed_handshakes++;
		return;
	}
	start_frame(mosi);
	s_.control_byte_start = (mosi == kAck || mosi == kNak) && s_.cycle_bytes == 1;
}

void Controller::start_frame(std::uint8_t length)
{
	s_.frame[0] = length;
	s_.received = 1;
	s_.expected = length;
	if (length == 1) {
		frame_complete();
		return;
	}
	// The boot loader reads a packet too large for its buffer to the end and drops
	// it without a word; the host's wait for the ACK times out.
	if (s_.mode == ControllerMode::BootLoader && length - 2u > kBootBufferSize) {
		s_.rx = Rx::Drop;
		return;
	}
	s_.rx = Rx::Frame;
}

void Controller::queue_zeros(std::size_t n)
{
	if (s_.out.empty())
		s_.out_zeros += n; // counted, not queued
	else
		s_.out.insert(s_.out.end(), n, 0x00);
}

void Controller::frame_complete()
{
	s_.rx = Rx::Idle;
	const std::size_t length = s_.expected;
	const auto nak = [this] {
		queue_zeros(config_.ack_delay);
		s_.out.push_back(kNak);
	};
	// A frame needs at least a command byte.
	if (length < 3 || checksum(std::span(s_.frame).subspan(2, length - 2)) != s_.frame[1]) {
		nak();
		return;
	}
	const std::uint8_t command = s_.frame[2];
	const auto faults = faults_.take_for_frame(command);
	unsigned kinds = 0; // of the faults this frame meets, a bit each
	for (const auto &f : faults)
		kinds |= 1u << static_cast<unsigned>(f.kind);
	const auto has = [kinds](FrameFaultKind k) { return (kinds >> static_cast<unsigned>(k)) & 1u; };
	if (has(FrameFaultKind::NoAck))
		return;
	if (has(FrameFaultKind::Nak)) {
		nak();
		return;
	}
	const std::span<const std::uint8_t> data(s_.frame.data() + 3, length - 3);
	payload_.clear();
	Answer a = s_.mode == ControllerMode::Application ? application_command(command, data)
							     : boot_loader_command(command, data);

	queue_zeros(std::size_t{config_.ack_delay} + a.work_delay);
	for (const auto &f : faults)
		if (f.kind == FrameFaultKind::Garbage)
			s_.out.insert(s_.out.end(), f.amount, kGarbage);
	if (!a.ack || !a.reply || has(FrameFaultKind::NoReply)) {
		s_.out.push_back(a.ack ? kAck : kNak);
		return;
	}

	Payload &payload = payload_;
	const std::size_t overhead = a.echo ? 3 : 2;
	for (const auto &f : faults) {
		if (f.kind == FrameFaultKind::Short)
			payload.resize(payload.size() - std::min<std::size_t>(payload.size(), f.amount));
		if (f.kind == FrameFaultKind::Long)
			payload.resize(std::min<std::size_t>(payload.size() + f.amount, 255 - overhead), 0x00);
	}
	// The ACK, the reply delay's zeros and the reply frame, straight into the FIFO.
	const std::size_t reply_length = payload.size() + overhead;
	const std::size_t ack_at = s_.out.size();
	const std::size_t at = ack_at + 1 + config_.reply_delay;
	s_.out.resize(at + reply_length);
	s_.out[ack_at] = kAck;
	const std::span<std::uint8_t> frame(s_.out.data() + at, reply_length);
	frame[0] = static_cast<std::uint8_t>(reply_length);
	if (a.echo)
		frame[2] = has(FrameFaultKind::BadEcho) ? static_cast<std::uint8_t>(command + 1) : command;
	std::copy(payload.begin(), payload.end(), frame.begin() + overhead);
	frame[1] = checksum(frame.subspan(2));
	if (has(FrameFaultKind::BadChecksum))
		frame[1] = static_cast<std::uint8_t>(frame[1] + 1);
	s_.awaiting_host_ack = true;
}

} // namespace vsim
