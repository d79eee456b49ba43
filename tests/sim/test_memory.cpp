// The controller's memory map: region sizes from DC0, region ends, read-only
// identification registers and bit-band aliasing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "vsim/memory_map.hpp"

namespace simtest {
namespace {

using vsim::MemoryMap;

// The low half of DC0 gives flash in 2 KiB steps and the high half SRAM in 256-byte steps, each
// stored less one. 0x003F001F is (0x1F + 1) * 2 KiB = 64 KiB and (0x3F + 1) * 256 = 16 KiB.
TEST(MemoryMap, SizesFollowDc0)
{
	struct Row {
		std::uint32_t dc0, flash, sram;
	};
	for (const Row r : {Row{0x007F007F, 256 * 1024, 32 * 1024}, Row{0x003F001F, 64 * 1024, 16 * 1024},
			    Row{0x00000000, 2048, 256}}) {
		MemoryMap m(0, 0, r.dc0);
		EXPECT_EQ(m.flash_size(), r.flash) << std::hex << r.dc0;
		EXPECT_EQ(m.sram_size(), r.sram) << std::hex << r.dc0;
	}
}

struct Boundary {
	std::uint32_t address;
	bool mapped;
};

void PrintTo(const Boundary &c, std::ostream *os) { *os << std::hex << "0x" << c.address; }

std::string hex_name(std::uint32_t v)
{
	// "0x", eight digits and the terminator make exactly 11.
	char s[11];
	std::snprintf(s, sizeof s, "0x%08X", v);
	return s;
}

class RegionEnds : public ::testing::TestWithParam<Boundary> {};

// write32() reports whether the address is mapped, not whether the value was stored: the last
// flash word returns true although stores leave flash unchanged.
TEST_P(RegionEnds, ReadAndWriteAgree)
{
	MemoryMap m(0x18050102, 0x10A1606E, 0x007F007F);
	EXPECT_EQ(m.read32(GetParam().address).has_value(), GetParam().mapped) << std::hex << GetParam().address;
	EXPECT_EQ(m.write32(GetParam().address, 0), GetParam().mapped) << std::hex << GetParam().address;
}

// An alias region is 32 times the size of what it mirrors: 32 KiB of SRAM ends at 0x22000000 +
// 0x8000 * 32 = 0x22100000. 0x20000001 and 0x20000002 lie inside SRAM but are not word-aligned.
INSTANTIATE_TEST_SUITE_P(MemoryMap, RegionEnds,
			 ::testing::Values(Boundary{0x0003FFFC, true}, Boundary{0x00040000, false},
					   Boundary{0x1FFFFFFC, false}, Boundary{0x20000000, true},
					   Boundary{0x20007FFC, true}, Boundary{0x20008000, false},
					   Boundary{0x220FFFFC, true}, Boundary{0x22100000, false},
					   Boundary{0x3FFFFFFC, false}, Boundary{0x40000000, true},
					   Boundary{0x400FFFFC, true}, Boundary{0x40100000, false},
					   Boundary{0x42000000, true}, Boundary{0x43FFFFFC, true},
					   Boundary{0x44000000, false}, Boundary{0x20000001, false},
					   Boundary{0x20000002, false}, Boundary{0xFFFFFFFC, false}),
			 [](const auto &info) { return hex_name(info.param.address); });

TEST(MemoryMap, IdentificationRegistersAreReadOnly)
{
	MemoryMap m(0x18050102, 0x10A1606E, 0x007F007F);
	// The write is accepted and dropped, so true is no sign of a change.
	EXPECT_TRUE(m.write32(vsim::kDid0Addr, 0));
	EXPECT_TRUE(m.write32(vsim::kDc0Addr, 0));
	EXPECT_EQ(m.read32(vsim::kDid0Addr), 0x18050102u);
	EXPECT_EQ(m.read32(vsim::kDid1Addr), 0x10A1606Eu);
	EXPECT_EQ(m.read32(vsim::kDc0Addr), 0x007F007Fu);
	// Bit 1 of DID0 through the alias: 0x42000000 + 0xFE000 * 32 + 1 * 4.
	const std::uint32_t did0_bit1 = 0x42000000 + 0xFE000 * 32 + 4;
	EXPECT_EQ(m.read32(did0_bit1), 1u);
	// The alias must not be a way round the read-only rule.
	m.write32(did0_bit1, 0);
	EXPECT_EQ(m.read32(vsim::kDid0Addr), 0x18050102u);
}

TEST(MemoryMap, FlashIsNotWrittenByStores)
{
	MemoryMap m(0, 0, 0x007F007F);
	EXPECT_TRUE(m.write32(0x100, 0));
	// Still all ones, as erased flash reads.
	EXPECT_EQ(m.read32(0x100), 0xFFFFFFFFu);
}

struct AliasCase {
	std::uint32_t word_address; // in the region
	unsigned bit;
};

void PrintTo(const AliasCase &c, std::ostream *os) { *os << std::hex << "0x" << c.word_address << std::dec << " bit " << c.bit; }

class SramBitBand : public ::testing::TestWithParam<AliasCase> {};

TEST_P(SramBitBand, AliasWordIsOneBitOfTheRegion)
{
	MemoryMap m(0, 0, 0x007F007F);
	const auto [word, bit] = GetParam();
	// alias = alias base + byte offset * 32 + bit within the byte * 4
	const std::uint32_t byte = word - vsim::kSramBase + bit / 8;
	// For word 0x20000100, bit 13: byte offset 0x100 + 1 = 0x101, bit 5 within it, so the alias
	// offset is 0x101 * 32 + 5 * 4 = 0x2034.
	const std::uint32_t alias = vsim::kSramAliasBase + byte * 32 + (bit % 8) * 4;

	ASSERT_TRUE(m.write32(word, 0));
	EXPECT_TRUE(m.write32(alias, 0xFFFFFFFE)) << "only bit 0 of the value counts";
	EXPECT_EQ(m.read32(word), 0u);
	EXPECT_TRUE(m.write32(alias, 1));
	EXPECT_EQ(m.read32(word), 1u << bit);
	EXPECT_EQ(m.read32(alias), 1u);

	// The second pass starts with the other 31 bits set. A bit write that wiped its neighbours
	// would go unnoticed on the zero background above.
	ASSERT_TRUE(m.write32(word, ~(1u << bit)));
	EXPECT_EQ(m.read32(alias), 0u);
	m.write32(alias, 1);
	EXPECT_EQ(m.read32(word), 0xFFFFFFFFu);
	m.write32(alias, 0);
	EXPECT_EQ(m.read32(word), ~(1u << bit)) << "the neighbours stay";
}

// Bits 7 and 8 lie on either side of a byte boundary, where the offset steps by 32. The last row
// is the topmost SRAM bit, whose alias is the last mapped word, 0x220FFFFC.
INSTANTIATE_TEST_SUITE_P(MemoryMap, SramBitBand,
			 ::testing::Values(AliasCase{0x20000000, 0}, AliasCase{0x20000000, 7}, AliasCase{0x20000000, 8},
					   AliasCase{0x20000000, 31}, AliasCase{0x20000100, 13},
					   AliasCase{0x20007FFC, 31}),
			 [](const auto &info) { return hex_name(info.param.word_address) + "_bit" + std::to_string(info.param.bit); });

TEST(MemoryMap, PeripheralBitBandSetsRegisterBits)
{
	MemoryMap m(0, 0, 0x007F007F);
	const std::uint32_t reg = 0x40025000; // a GPIO port's data register
	ASSERT_TRUE(m.write32(reg, 0x10));
	const std::uint32_t alias_bit3 = vsim::kPeriphAliasBase + (reg - vsim::kPeriphBase) * 32 + 3 * 4;
	EXPECT_EQ(m.read32(alias_bit3), 0u);
	m.write32(alias_bit3, 1);
	// 0x10 is bit 4; adding bit 3 (0x08) gives 0x18, so the register write and the alias write
	// meet in the same word.
	EXPECT_EQ(m.read32(reg), 0x18u);
	EXPECT_EQ(m.read32(alias_bit3 + 4), 1u) << "bit 4 as written through the register";
}

} // namespace
} // namespace simtest
