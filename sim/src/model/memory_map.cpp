/*
 * Models a microcontroller's 32-bit address space: byte arrays for flash and SRAM, a sparse map
 * for peripheral registers, and bit-band aliases that hold no data of their own. read32 and
 * write32 try the windows in turn and pass offsets within a region to the word accessors, so an
 * alias access reaches the same storage as a plain one. Flash contents change through erase_page,
 * program and replace_flash, while write32 leaves them alone.
 */
#include "vsim/memory_map.hpp"

#include <algorithm>

namespace vsim {
namespace {

std::uint32_t load_le(const std::uint8_t *p)
{
	// p[3] is widened before the shift because as a promoted int a byte of 0x80 or more would
	// reach the sign bit.
	return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void store_le(std::uint8_t *p, std::uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A bit-band alias word: 32 alias bytes per region byte, 4 per bit.
struct BitRef {
	std::uint32_t word_offset; // of the region word that holds the bit
	unsigned bit;		   // within that little-endian word
};

BitRef bit_of(std::uint32_t alias_offset)
{
	// Alias offset 180 gives byte 5 and bit 5, so the result is the word at offset 4, bit 8 + 5 =
	// 13.
	const std::uint32_t byte = alias_offset / 32;
	const unsigned bit = (alias_offset / 4) % 8;
	return {byte & ~3u, (byte & 3u) * 8 + bit};
}

} // namespace

MemoryMap::MemoryMap(std::uint32_t did0, std::uint32_t did1, std::uint32_t dc0)
	: did0_(did0), did1_(did1), dc0_(dc0), flash_(flash_size_from_dc0(dc0), 0xFF), sram_(sram_size_from_dc0(dc0), 0)
{
}

std::uint32_t MemoryMap::flash_word(std::uint32_t address) const
{
	// The first test keeps the subtraction from wrapping; a word not wholly inside flash reads as
	// erased.
	if (address > flash_.size() || flash_.size() - address < 4)
		return 0xFFFFFFFF;
	return load_le(&flash_[address]);
}

std::uint32_t MemoryMap::sram_word(std::uint32_t offset) const
{
	// No bounds check here: callers must have tested the range and alignment.
	return load_le(&sram_[offset]);
}

void MemoryMap::set_sram_word(std::uint32_t offset, std::uint32_t value)
{
	store_le(&sram_[offset], value);
}

std::uint32_t MemoryMap::periph_word(std::uint32_t offset) const
{
	// The identification words come from the constructor's values, so clearing periph_ cannot lose
	// them.
	switch (kPeriphBase + offset) {
	case kDid0Addr:
		return did0_;
	case kDid1Addr:
		return did1_;
	case kDc0Addr:
		return dc0_;
	}
	// A register never written reads as 0, and reading adds no entry.
	auto it = periph_.find(offset);
	return it == periph_.end() ? 0 : it->second;
}

void MemoryMap::set_periph_word(std::uint32_t offset, std::uint32_t value)
{
	const std::uint32_t a = kPeriphBase + offset;
	if (a == kDid0Addr || a == kDid1Addr || a == kDc0Addr)
		return; // read-only
	periph_[offset] = value;
}

std::optional<std::uint32_t> MemoryMap::read32(std::uint32_t a) const
{
	if (a & 3)
		return std::nullopt;
	if (a < flash_.size())
		return flash_word(a);
	if (a >= kSramBase && a - kSramBase < sram_.size())
		return sram_word(a - kSramBase);
	// 32ull makes the limit 64 bits wide, so it cannot wrap.
	if (a >= kSramAliasBase && a - kSramAliasBase < sram_.size() * 32ull) {
		const BitRef r = bit_of(a - kSramAliasBase);
		return (sram_word(r.word_offset) >> r.bit) & 1;
	}
	if (a >= kPeriphBase && a - kPeriphBase < kPeriphSize)
		return periph_word(a - kPeriphBase);
	if (a >= kPeriphAliasBase && a - kPeriphAliasBase < kPeriphAliasSize) {
		const BitRef r = bit_of(a - kPeriphAliasBase);
		return (periph_word(r.word_offset) >> r.bit) & 1;
	}
	return std::nullopt;
}

bool MemoryMap::write32(std::uint32_t a, std::uint32_t v)
{
	if (a & 3)
		return false;
	if (a < flash_.size())
		return true; // flash changes only through the flash controller
	if (a >= kSramBase && a - kSramBase < sram_.size()) {
		set_sram_word(a - kSramBase, v);
		return true;
	}
	// An alias write is an atomic read-modify-write of one bit; bit 0 of the value decides.
	if (a >= kSramAliasBase && a - kSramAliasBase < sram_.size() * 32ull) {
		const BitRef r = bit_of(a - kSramAliasBase);
		const std::uint32_t w = sram_word(r.word_offset);
		set_sram_word(r.word_offset, (v & 1) ? w | (1u << r.bit) : w & ~(1u << r.bit));
		return true;
	}
	if (a >= kPeriphBase && a - kPeriphBase < kPeriphSize) {
		set_periph_word(a - kPeriphBase, v);
		return true;
	}
	if (a >= kPeriphAliasBase && a - kPeriphAliasBase < kPeriphAliasSize) {
		// Going through periph_word and set_periph_word keeps the identification registers
		// read-only here too; such a write still returns true.
		const BitRef r = bit_of(a - kPeriphAliasBase);
		const std::uint32_t w = periph_word(r.word_offset);
		set_periph_word(r.word_offset, (v & 1) ? w | (1u << r.bit) : w & ~(1u << r.bit));
		return true;
	}
	return false;
}

void MemoryMap::erase_page(std::uint32_t page_address)
{
	// Rounding down by mask needs a page size that is a power of two.
	const std::uint32_t start = page_address & ~(kFlashPageSize - 1);
	if (start >= flash_.size())
		return;
	const std::uint32_t end = std::min<std::uint32_t>(start + kFlashPageSize, flash_size());
	std::fill(flash_.begin() + start, flash_.begin() + end, 0xFF);
}

void MemoryMap::program(std::uint32_t address, std::span<const std::uint8_t> data)
{
	for (std::size_t i = 0; i < data.size(); i++) {
		// A 64-bit sum keeps an address near the top from wrapping round to the start of flash;
		// bytes past the end are dropped.
		const std::uint64_t a = static_cast<std::uint64_t>(address) + i;
		if (a >= flash_.size())
			return;
		flash_[a] &= data[i]; // programming clears bits, never sets them
	}
}

void MemoryMap::replace_flash(std::span<const std::uint8_t> image)
{
	// An image of another size is ignored without notice, so flash_ keeps its length.
	if (image.size() == flash_.size())
		std::copy(image.begin(), image.end(), flash_.begin());
}

void MemoryMap::lose_volatile()
{
	// Filling keeps the array's size, on which the range tests depend.
	std::fill(sram_.begin(), sram_.end(), 0);
	periph_.clear();
}

} // namespace vsim
