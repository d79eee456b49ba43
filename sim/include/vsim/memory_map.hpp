// The controller's address space as the memory commands reach it: flash and SRAM
// sized from DC0, the peripheral region with the system-control identification
// registers, and the bit-band aliases of SRAM and peripherals.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace vsim {

inline constexpr std::uint32_t kFlashBase = 0x00000000;
inline constexpr std::uint32_t kSramBase = 0x20000000;
inline constexpr std::uint32_t kSramAliasBase = 0x22000000;
inline constexpr std::uint32_t kPeriphBase = 0x40000000;
inline constexpr std::uint32_t kPeriphSize = 0x00100000;
inline constexpr std::uint32_t kPeriphAliasBase = 0x42000000;
inline constexpr std::uint32_t kPeriphAliasSize = kPeriphSize * 32; // one word per bit
inline constexpr std::uint32_t kDid0Addr = 0x400FE000;
inline constexpr std::uint32_t kDid1Addr = 0x400FE004;
inline constexpr std::uint32_t kDc0Addr = 0x400FE008;
inline constexpr std::uint32_t kFlashPageSize = 1024;

// DC0: flash size in 2 KiB units minus one (bits 15:0), SRAM in 256-byte units minus one (31:16).
constexpr std::uint32_t flash_size_from_dc0(std::uint32_t dc0) { return ((dc0 & 0xFFFF) + 1) * 2048; }
constexpr std::uint32_t sram_size_from_dc0(std::uint32_t dc0) { return ((dc0 >> 16) + 1) * 256; }
static_assert(flash_size_from_dc0(0x007F007F) == 256 * 1024 && sram_size_from_dc0(0x007F007F) == 32 * 1024);

class MemoryMap {
public:
	MemoryMap(std::uint32_t did0, std::uint32_t did1, std::uint32_t dc0);

	// Word accesses; none / false for an address outside every region or not word aligned.
	std::optional<std::uint32_t> read32(std::uint32_t address) const;
	// Stores to flash and to the identification registers are ignored (true: the
	// address is mapped).
	bool write32(std::uint32_t address, std::uint32_t value);

	std::span<const std::uint8_t> flash() const { return flash_; }
	std::uint32_t flash_size() const { return static_cast<std::uint32_t>(flash_.size()); }
	std::uint32_t sram_size() const { return static_cast<std::uint32_t>(sram_.size()); }
	// Flash erase and program, as the flash controller does them: erase sets a
	// whole page to 0xFF, programming can only clear bits.
	void erase_page(std::uint32_t page_address);
	void program(std::uint32_t address, std::span<const std::uint8_t> data);
	std::uint32_t flash_word(std::uint32_t address) const;
	// What a power cycle loses: SRAM (reads 0 after it here) and the peripheral
	// registers.
	void lose_volatile();
	// The whole flash at once (an image of its size; anything else is ignored).
	void replace_flash(std::span<const std::uint8_t> image);

private:
	std::uint32_t sram_word(std::uint32_t offset) const;
	void set_sram_word(std::uint32_t offset, std::uint32_t value);
	std::uint32_t periph_word(std::uint32_t offset) const;
	void set_periph_word(std::uint32_t offset, std::uint32_t value);

	std::uint32_t did0_, did1_, dc0_;
	std::vector<std::uint8_t> flash_;
	std::vector<std::uint8_t> sram_;
	std::map<std::uint32_t, std::uint32_t> periph_; // sparse; unwritten words read 0
};

} // namespace vsim
