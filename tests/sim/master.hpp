// A minimal scripted SPI master for the model tests: whole transfers, polls,
// frames built by hand. Not the driver: it only does what a test spells out.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vsim/board.hpp"
#include "vsim/clock.hpp"
#include "vsim/spi_slave.hpp"
#include "../support/frame_sum.hpp"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

struct FakeClock {
	std::shared_ptr<std::uint64_t> ns = std::make_shared<std::uint64_t>(0);
	vsim::ClockFn fn() const
	{
		auto p = ns;
		return [p] { return *p; };
	}
	void advance_ms(std::uint64_t ms) const { *ns += ms * vsim::kNsPerMs; }
	void advance_ns(std::uint64_t n) const { *ns += n; }
};

class Master {
public:
	explicit Master(vsim::SpiSlave &slave) : slave_(slave) {}

	// How a cycle reaches the slave: a call per byte between the edges (as a
	// wrapper passes it on), one call for the bytes between them, or the whole
	// cycle in one call (as the spidev node clocks a one-transfer message).
	enum class Clocking { Bytes, Block, Cycle };
	Clocking clocking = Clocking::Bytes;

	// One chip-select cycle.
	Bytes xfer(const Bytes &tx)
	{
		Bytes rx(tx.size());
		switch (clocking) {
		case Clocking::Bytes:
			slave_.select();
			for (std::size_t i = 0; i < tx.size(); i++)
				rx[i] = slave_.transfer(tx[i]);
			slave_.deselect();
			break;
		case Clocking::Block:
			slave_.select();
			slave_.transfer_block(tx, rx);
			slave_.deselect();
			break;
		case Clocking::Cycle:
			slave_.cycle(tx, rx);
			break;
		}
		return rx;
	}
	Bytes read(std::size_t n) { return xfer(Bytes(n, 0x00)); }
	std::uint8_t poll() { return xfer({0x00})[0]; }

	static Bytes frame(std::uint8_t cmd, const Bytes &data = {}) { return vumotest::host_frame(cmd, data); }

	// Polls until 0xCC or 0x33; the bytes seen before it land in skipped.
	std::optional<std::uint8_t> wait_ack(int max_polls = 100, Bytes *skipped = nullptr)
	{
		for (int i = 0; i < max_polls; i++) {
			const std::uint8_t b = poll();
			if (b == 0xCC || b == 0x33)
				return b;
			if (skipped)
				skipped->push_back(b);
		}
		return std::nullopt;
	}

	// A whole reply frame as it came off the wire: polls for the length byte, then
	// the rest in one transfer.
	std::optional<Bytes> read_frame(int max_polls = 100)
	{
		for (int i = 0; i < max_polls; i++) {
			const std::uint8_t len = poll();
			if (len == 0)
				continue;
			Bytes f{len};
			if (len > 1) {
				const Bytes rest = read(len - 1);
				f.insert(f.end(), rest.begin(), rest.end());
			}
			return f;
		}
		return std::nullopt;
	}

	void host_ack() { xfer({0xCC}); }

	// Sends the frame and returns the ACK byte (none: nothing came).
	std::optional<std::uint8_t> command(std::uint8_t cmd, const Bytes &data = {})
	{
		xfer(frame(cmd, data));
		return wait_ack(6000); // a whole-flash erase takes 256 x 20 bytes
	}

	// A full exchange with a reply: the reply frame (none on NAK or silence); host ACK sent.
	std::optional<Bytes> request(std::uint8_t cmd, const Bytes &data = {})
	{
		if (command(cmd, data) != 0xCC)
			return std::nullopt;
		auto f = read_frame();
		if (f)
			host_ack();
		return f;
	}

	// The payload of an application reply (after length, checksum and echo).
	static Bytes app_payload(const Bytes &f) { return Bytes(f.begin() + 3, f.end()); }

private:
	vsim::SpiSlave &slave_;
};

inline Bytes be32(std::uint32_t v)
{
	return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
		static_cast<std::uint8_t>(v)};
}

inline std::uint32_t get_be32(const Bytes &b, std::size_t at)
{
	return std::uint32_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// A board with a hand-driven clock and a master on its wire.
struct Sim {
	explicit Sim(vsim::BoardConfig config = vsim::BoardConfig::defaults())
		: board(std::move(config), clock.fn()), m(board.slave())
	{
	}
	FakeClock clock;
	vsim::Board board;
	Master m;
};

} // namespace simtest
