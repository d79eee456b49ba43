// The byte-level contract between an SPI master and a device model.
#pragma once
#include <cstdint>
#include <span>

namespace vsim {

// One full-duplex byte per transfer() call: the master shifts mosi out while the
// slave shifts its answer back. A model decides what it answers before it sees
// mosi, as a shift register preloaded at the previous byte would.
class SpiSlave {
public:
	virtual ~SpiSlave() = default;
	virtual std::uint8_t transfer(std::uint8_t mosi) = 0;
	// A whole transfer within one chip-select cycle, miso as long as mosi: the
	// same as one transfer() per byte. A model that the spidev node drives for
	// every message does it in one call.
	virtual void transfer_block(std::span<const std::uint8_t> mosi, std::span<std::uint8_t> miso)
	{
		for (std::size_t i = 0; i < mosi.size(); i++)
			miso[i] = transfer(mosi[i]);
	}
	// Chip-select edges. A model may ignore them (the controller's framing spans
	// many chip-select cycles, since the host polls one byte per cycle).
	virtual void select() {}
	virtual void deselect() {}
	// A whole chip-select cycle of one transfer: select(), the bytes, deselect().
	// Most messages are one such cycle, so a model the node drives takes it in one call.
	virtual void cycle(std::span<const std::uint8_t> mosi, std::span<std::uint8_t> miso)
	{
		select();
		transfer_block(mosi, miso);
		deselect();
	}
	// Power-on reset.
	virtual void reset() = 0;
};

} // namespace vsim
