// The firmware image validator (kfirmware.cpp, built as in the module) against
// images whose CRC comes from zlib: header search, length, CRC, text places, the
// hand-off record, sweeps that truncate a valid image and flip its header bytes.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <vector>
#include "driver_calls.hpp"
#include "driver_records.hpp"
#include "linux/printk.h"
#include "fake_printk.hpp"
#include "../support/fw_image.hpp"
#ifdef VUMO_HAVE_FWIMG
#include "fwimg.hpp"
#endif

namespace {

using Lines = std::vector<std::string>;

struct Fakes {
	Lines log;
	std::vector<int> locks; // SfAttLockFirmware arguments
	int mutex_depth = 0;
	bool published_under_mutex = true;
};
Fakes g;

} // namespace

extern "C" int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vumotest::fakeprintk::record(g.log, fmt, ap);
	va_end(ap);
	return n;
}
void ksync_lock(void) { ++g.mutex_depth; }
void ksync_unlock(void) { --g.mutex_depth; }
void SfAttLockFirmware(int lock) { g.locks.push_back(lock); }

namespace vumotest {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Validator : public ::testing::Test {
protected:
	void SetUp() override
	{
		g = Fakes{};
		_TIVA_UPLOAD_INFO drop;
		KfwQueryUploadInfo(&drop); // nothing left from an earlier test
		g = Fakes{};
	}
	// One call on the first count bytes, copied to a buffer of exactly that size
	// so that a read past count is an error under the address sanitizer.
	static int drop(const Bytes &img, std::size_t count, _KFW_DROP_CTX *ctx = nullptr)
	{
		_KFW_DROP_CTX fresh{nullptr};
		own_ = Bytes(img.begin(), img.begin() + static_cast<long>(count));
		return KfwOnDataDropped(own_.data(), own_.size(), ctx ? ctx : &fresh);
	}
	static inline Bytes own_;
};

std::string hex8(std::uint32_t v)
{
	char b[16];
	std::snprintf(b, sizeof b, "%08X", v);
	return b;
}

Lines accepted_log(const Bytes &img, std::size_t h, const std::string &mat, const std::string &build)
{
	const auto len = std::to_string(img.size());
	const auto crc = hex8(get_le32(img, h + 12));
	return {"KfwOnDataDropped: DataLen: " + len + ", ImgLen: " + len + "\n",
		"KfwOnDataDropped: DataCRC: " + crc + ", ImgCRC: " + crc + "\n",
		"KfwOnDataDropped: Material-Nr.: " + mat + "\n", "KfwOnDataDropped: Build-Nr.:    " + build + "\n",
		"KfwOnDataDropped: Image ready for upload!\n"};
}

// ------------------------------------------------------------ accepted images

struct AcceptCase {
	const char *name;
	FwImageSpec spec;
};

class Accepts : public Validator, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(Accepts, PublishesTheRecordAfterTheFlag)
{
	const auto &spec = GetParam().spec;
	auto img = make_fw_image(spec);
	EXPECT_EQ(drop(img, img.size()), 1);
	EXPECT_EQ(g.log, accepted_log(img, spec.header_offset, spec.material, spec.build));
	EXPECT_EQ(g.locks, std::vector<int>{1});
	EXPECT_EQ(g.mutex_depth, 0);
	EXPECT_EQ(KfwUploadInfoReady(), 1);

	_TIVA_UPLOAD_INFO ui{};
	ASSERT_EQ(KfwQueryUploadInfo(&ui), 1);
	EXPECT_EQ(ui.pImgData, own_.data());
	EXPECT_EQ(ui.nCbImg, img.size());
	EXPECT_EQ(reinterpret_cast<const std::uint8_t *>(ui.pHeader), own_.data() + spec.header_offset);
	EXPECT_EQ(std::string(ui.pszMaterialNr), spec.material);
	EXPECT_EQ(std::string(ui.pszBuildNr), spec.build);
	EXPECT_EQ(ui.bReady, 1u);
	// Taken once: afterwards nothing is ready and the record is empty.
	EXPECT_EQ(KfwUploadInfoReady(), 0);
	EXPECT_EQ(KfwQueryUploadInfo(&ui), 0);
	EXPECT_EQ(ui.pImgData, nullptr);
	EXPECT_EQ(KfwQueryUploadInfo(nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(
	Images, Accepts,
	::testing::Values(AcceptCase{"header_at_0", {.length = 1029}}, AcceptCase{"header_at_4", {.length = 1500, .header_offset = 4}},
			  AcceptCase{"header_at_1024_smallest", {.length = 1024 + 72 + 40, .header_offset = 1024}},
			  AcceptCase{"whole_buffer", {.length = kFwBufferSize, .header_offset = 512}},
			  // The texts at the last places their rooms allow.
			  AcceptCase{"material_at_length_minus_16",
				     {.length = 2000, .material_offset = 2000 - 16, .build_offset = 1000}},
			  AcceptCase{"build_at_length_minus_24",
				     {.length = 2000, .material_offset = 100, .build_offset = 2000 - 24}}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(Validator, CrcAgreesWithZlibOverRandomImages)
{
	std::mt19937 rng(9);
	for (int i = 0; i < 40; ++i) {
		const std::size_t h = 4 * (rng() % 257);
		const std::size_t len = h + 72 + 40 + rng() % 20000;
		auto img = make_fw_image({.length = std::max<std::size_t>(len, 1029), .header_offset = h});
		for (std::size_t k = 0; k < img.size(); ++k)
			if (k < h || k >= h + 72 + 40)
				img[k] = static_cast<std::uint8_t>(rng());
		fw_fix_crc(img, h);
		SCOPED_TRACE(i);
		g.log.clear();
		EXPECT_EQ(drop(img, img.size()), 1);
		ASSERT_GE(g.log.size(), 2u);
		EXPECT_EQ(g.log[1], "KfwOnDataDropped: DataCRC: " + hex8(fw_crc(img, h, img.size())) + ", ImgCRC: " +
					    hex8(fw_crc(img, h, img.size())) + "\n");
		_TIVA_UPLOAD_INFO ui;
		KfwQueryUploadInfo(&ui);
	}
}

// ------------------------------------------------------------ refused images

const char *const kNoHeader = "KfwOnDataDropped: No Image header found!\n";
// Stands for the DataCRC line of the case's image.
const char *const kCrcLine = "<crc>";

std::string crc_line(const Bytes &img, std::size_t h)
{
	const auto crc = hex8(fw_crc(img, h, img.size()));
	return "KfwOnDataDropped: DataCRC: " + crc + ", ImgCRC: " + hex8(get_le32(img, h + 12)) + "\n";
}

struct RefuseCase {
	const char *name;
	FwImageSpec spec;
	std::size_t count; // bytes received at the call; 0: the whole image
	int result;
	Lines log;
};

class Refuses : public Validator, public ::testing::WithParamInterface<RefuseCase> {};

TEST_P(Refuses, WithTheExactResultAndLog)
{
	const auto &c = GetParam();
	auto img = make_fw_image(c.spec);
	EXPECT_EQ(drop(img, c.count ? c.count : img.size()), c.result);
	Lines want = c.log;
	for (auto &l : want)
		if (l == kCrcLine)
			l = crc_line(img, c.spec.header_offset);
	EXPECT_EQ(g.log, want);
	EXPECT_TRUE(g.locks.empty());
	EXPECT_EQ(KfwUploadInfoReady(), 0);
}


INSTANTIATE_TEST_SUITE_P(
	Images, Refuses,
	::testing::Values(
		// Nothing is looked at up to 1028 bytes, even without any header.
		RefuseCase{"waits_up_to_1028_bytes", {.length = 2048, .header_offset = 1024}, 1028, 0, {}},
		RefuseCase{"header_at_1024_seen_short", {.length = 2048, .header_offset = 1024}, 1095, -1, {kNoHeader}},
		RefuseCase{"header_at_1024_complete_waits", {.length = 2048, .header_offset = 1024}, 1096, 0, {}},
		RefuseCase{"no_header_anywhere", {.length = 2048, .header_offset = 1028}, 0, -1, {kNoHeader}},
		RefuseCase{"stated_length_1028", {.length = 2048, .stated_length = 1028}, 1029, -EILSEQ,
			   {"KfwOnDataDropped: Invalid Imgae-length: 1028\n"}},
		RefuseCase{"file_longer_than_stated", {.length = 2048, .stated_length = 2000}, 0, -EILSEQ,
			   {"KfwOnDataDropped: Invalid Imgae-length: 2000\n"}},
		// Never completable: refused when the header is first seen.
		RefuseCase{"stated_length_above_buffer", {.length = 2048, .stated_length = kFwBufferSize + 1}, 1029, -EILSEQ,
			   {"KfwOnDataDropped: Invalid Imgae-length: 262145\n"}},
		RefuseCase{"stated_length_inside_header",
			   {.length = 2048, .header_offset = 1000, .stated_length = 1060}, 1029 + 50, -EILSEQ,
			   {"KfwOnDataDropped: Invalid Imgae-length: 1060\n"}},
		RefuseCase{"largest_stated_length_waits", {.length = 2048, .stated_length = kFwBufferSize}, 2048, 0, {}},
		// Text places out of range: refused, not left waiting for ever.
		RefuseCase{"material_offset_0", {.length = 2000, .material_offset = 0, .build_offset = 100}, 0, -EINVAL,
			   {"KfwOnDataDropped: DataLen: 2000, ImgLen: 2000\n", kCrcLine,
			    "KfwOnDataDropped: Offs.Mat: 0, Offs.Build: 100, ImgLength: 2000\n",
			    "KfwOnDataDropped: Invalid text offsets, image rejected!\n"}},
		RefuseCase{"material_at_length_minus_15", {.length = 2000, .material_offset = 1985, .build_offset = 100}, 0,
			   -EINVAL,
			   {"KfwOnDataDropped: DataLen: 2000, ImgLen: 2000\n", kCrcLine,
			    "KfwOnDataDropped: Offs.Mat: 1985, Offs.Build: 100, ImgLength: 2000\n",
			    "KfwOnDataDropped: Invalid text offsets, image rejected!\n"}},
		RefuseCase{"build_at_length_minus_23", {.length = 2000, .material_offset = 100, .build_offset = 1977}, 0,
			   -EINVAL,
			   {"KfwOnDataDropped: DataLen: 2000, ImgLen: 2000\n", kCrcLine,
			    "KfwOnDataDropped: Offs.Mat: 100, Offs.Build: 1977, ImgLength: 2000\n",
			    "KfwOnDataDropped: Invalid text offsets, image rejected!\n"}},
		RefuseCase{"build_offset_largest", {.length = 2000, .material_offset = 100, .build_offset = 0x7FFFFFFF}, 0,
			   -EINVAL,
			   {"KfwOnDataDropped: DataLen: 2000, ImgLen: 2000\n", kCrcLine,
			    "KfwOnDataDropped: Offs.Mat: 100, Offs.Build: 2147483647, ImgLength: 2000\n",
			    "KfwOnDataDropped: Invalid text offsets, image rejected!\n"}},
		RefuseCase{"material_offset_negative", {.length = 2000, .material_offset = -100, .build_offset = 100}, 0,
			   -EINVAL,
			   {"KfwOnDataDropped: DataLen: 2000, ImgLen: 2000\n", kCrcLine,
			    "KfwOnDataDropped: Offs.Mat: -100, Offs.Build: 100, ImgLength: 2000\n",
			    "KfwOnDataDropped: Invalid text offsets, image rejected!\n"}}),
	[](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------------- sweeps

// A valid image with its header at 1024, cut at every 4-byte boundary of the
// header and at random points after it: nothing up to 1028 bytes, no header until
// the whole header block is there, then waiting for the rest.
TEST_F(Validator, TruncationSweep)
{
	const std::size_t h = 1024;
	auto img = make_fw_image({.length = 3000, .header_offset = h});
	std::vector<std::size_t> cuts;
	for (std::size_t k = 0; k <= kFwHeaderSize; k += 4)
		cuts.push_back(h + k);
	std::mt19937 rng(4);
	for (int i = 0; i < 64; ++i)
		cuts.push_back(h + kFwHeaderSize + rng() % (img.size() - h - kFwHeaderSize));
	cuts.push_back(img.size() - 1);
	for (std::size_t count : cuts) {
		SCOPED_TRACE(count);
		g.log.clear();
		const int r = drop(img, count);
		if (count <= 1028) {
			EXPECT_EQ(r, 0);
			EXPECT_TRUE(g.log.empty());
		} else if (count < h + kFwHeaderSize) {
			EXPECT_EQ(r, -1);
			EXPECT_EQ(g.log, Lines{kNoHeader});
		} else {
			EXPECT_EQ(r, 0);
			EXPECT_TRUE(g.log.empty());
		}
		EXPECT_TRUE(g.locks.empty());
	}
}

// Every header byte of a valid image flipped in turn: a broken magic word hides the
// header, a changed length is refused or waited for, and every other byte, read by
// the module or not, fails the CRC.
TEST_F(Validator, HeaderByteFlipSweep)
{
	const std::size_t h = 8;
	const auto good = make_fw_image({.length = 2048, .header_offset = h});
	for (std::size_t k = 0; k < kFwHeaderSize; ++k) {
		SCOPED_TRACE(k);
		auto img = good;
		img[h + k] ^= 0xFF;
		g.log.clear();
		const int r = drop(img, img.size());
		if (k < 8) {
			EXPECT_EQ(r, -1);
			EXPECT_EQ(g.log, Lines{kNoHeader});
		} else if (k < 12) {
			const std::uint32_t len = get_le32(img, h + 8);
			if (len > img.size() && len <= kFwBufferSize) {
				EXPECT_EQ(r, 0);
				EXPECT_TRUE(g.log.empty());
			} else {
				EXPECT_EQ(r, -EILSEQ);
				EXPECT_EQ(g.log, Lines{"KfwOnDataDropped: Invalid Imgae-length: " + std::to_string(len) + "\n"});
			}
		} else {
			EXPECT_EQ(r, -1);
			const auto stored = hex8(get_le32(img, h + 12));
			EXPECT_EQ(g.log, (Lines{"KfwOnDataDropped: DataLen: 2048, ImgLen: 2048\n", crc_line(img, h),
						"KfwOnDataDropped: Invalid CRC32: " + stored + "\n"}));
		}
		EXPECT_TRUE(g.locks.empty());
	}
}

// Later calls for the same image use the header found first and wait for the rest;
// the CRC runs once, at the call that completes the image.
TEST_F(Validator, PiecesOfOneImageShareTheContext)
{
	auto img = make_fw_image({.length = 10000, .header_offset = 100});
	_KFW_DROP_CTX ctx{nullptr};
	for (std::size_t n = 4096; n < img.size(); n += 4096) {
		EXPECT_EQ(KfwOnDataDropped(img.data(), n, &ctx), 0);
		EXPECT_EQ(reinterpret_cast<const std::uint8_t *>(ctx.pHeader), img.data() + 100);
	}
	EXPECT_TRUE(g.log.empty());
	EXPECT_EQ(KfwOnDataDropped(img.data(), img.size(), &ctx), 1);
	_TIVA_UPLOAD_INFO ui;
	EXPECT_EQ(KfwQueryUploadInfo(&ui), 1);
}

// A text that fills its room without a NUL is logged within the room.
TEST_F(Validator, TextsWithoutNulAreLoggedWithinTheirRoom)
{
	auto img = make_fw_image({.length = 2000, .material = std::string(20, 'M'), .build = std::string(30, 'B')});
	// The build number's room is followed by more non-NUL bytes.
	std::memset(&img[72 + 16 + 24], 'X', 40);
	fw_fix_crc(img, 0);
	EXPECT_EQ(drop(img, img.size()), 1);
	EXPECT_EQ(g.log, accepted_log(img, 0, std::string(16, 'M'), std::string(24, 'B')));
	_TIVA_UPLOAD_INFO ui;
	KfwQueryUploadInfo(&ui);
}

// A call clears bReady of a published record (the intake keeps such calls out
// while the busy flag is set).
TEST_F(Validator, EveryCallClearsReady)
{
	auto img = make_fw_image({});
	ASSERT_EQ(drop(img, img.size()), 1);
	Bytes other(100, 0);
	EXPECT_EQ(drop(other, other.size()), 0);
	EXPECT_EQ(KfwUploadInfoReady(), 0);
}

#ifdef VUMO_HAVE_FWIMG
// What vumofwimg check says of an image is what the driver does with it when the
// file is written in pages: accepted exactly when the driver accepts it.
TEST_F(Validator, ToolVerdictAgreesWithTheDriver)
{
	std::vector<Bytes> images;
	const auto good = make_fw_image({.length = 6000, .header_offset = 12});
	images.push_back(good);
	for (std::size_t k = 0; k < kFwHeaderSize; ++k) {
		auto img = good;
		img[12 + k] ^= 0x81;
		images.push_back(img);
	}
	for (std::size_t cut : {1028u, 1029u, 4096u, 5999u})
		images.emplace_back(good.begin(), good.begin() + cut);
	auto padded = good;
	padded.resize(8192, 0xFF);
	images.push_back(padded);
	images.push_back(make_fw_image({.length = 1029, .header_offset = 1024 - 68}));
	images.push_back(make_fw_image({.length = 3000, .material_offset = 3000 - 16, .build_offset = 3000 - 40}));
	images.push_back(make_fw_image({.length = 3000, .material_offset = 3000 - 15, .build_offset = 200}));
	images.push_back(make_fw_image({.length = 3000, .stated_length = kFwBufferSize + 4}));
	for (std::size_t i = 0; i < images.size(); ++i) {
		SCOPED_TRACE(i);
		const auto &img = images[i];
		_KFW_DROP_CTX ctx{nullptr};
		int r = 0;
		for (std::size_t n = std::min<std::size_t>(4096, img.size()); r == 0; n = std::min(n + 4096, img.size())) {
			r = KfwOnDataDropped(img.data(), n, &ctx);
			if (n == img.size())
				break;
		}
		EXPECT_EQ(fwimg::check(img).accepted, r == 1) << fwimg::check(img).reason;
		_TIVA_UPLOAD_INFO ui;
		KfwQueryUploadInfo(&ui);
	}
}
#endif

// ------------------------------------------------------------ header lookup

struct LookupCase {
	const char *name;
	std::size_t magic_at; // where the magic pair is written in a 0xFF-free buffer
	std::size_t count;
	bool found;
};

class Lookup : public Validator, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(Lookup, FindsTheHeaderOnlyWhereTheValidatorWould)
{
	const auto &c = GetParam();
	Bytes buf(std::max(c.count, c.magic_at + 8), 0x11);
	put_le32(buf, c.magic_at, 0xFF01FF02);
	put_le32(buf, c.magic_at + 4, 0xFF03FF04);
	own_ = Bytes(buf.begin(), buf.begin() + static_cast<long>(c.count)); // exactly count bytes
	const auto *ph = KfwLookupImgHeader(own_.data(), own_.size());
	if (c.found)
		EXPECT_EQ(reinterpret_cast<const std::uint8_t *>(ph), own_.data() + c.magic_at);
	else
		EXPECT_EQ(ph, nullptr);
	EXPECT_TRUE(g.log.empty());
}

INSTANTIATE_TEST_SUITE_P(Places, Lookup,
			 ::testing::Values(LookupCase{"at_0", 0, 1029, true}, LookupCase{"at_1024_whole", 1024, 1096, true},
					   LookupCase{"at_1024_short", 1024, 1095, false},
					   // The magic at 1024 reaches past count: nothing is read there.
					   LookupCase{"at_1024_count_1029", 1024, 1029, false},
					   LookupCase{"unaligned", 2, 2000, false}, LookupCase{"beyond_1024", 1028, 2000, false},
					   LookupCase{"count_1028", 0, 1028, false}),
			 [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------ material match

struct MatchCase {
	const char *name;
	const char *text;
	const char *pattern;
	int result;
};

class Match : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Match, FifteenCharactersWithWildcards)
{
	EXPECT_EQ(KfwMatchMaterialNum(GetParam().text, GetParam().pattern), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
	Texts, Match,
	::testing::Values(MatchCase{"exact", "123456789012345", "123456789012345", 1},
			  MatchCase{"wildcards", "123456789012345", "1234567890*****", 1},
			  MatchCase{"pattern_longer", "123456789012345", "123456789012345XYZ", 1},
			  MatchCase{"pattern_short", "123456789012345", "12345", 0},
			  MatchCase{"one_differs", "123456789012345", "123456789012346", 0},
			  MatchCase{"text_14", "12345678901234", "12345678901234*", 0},
			  MatchCase{"text_16", "1234567890123456", "123456789012345", 0},
			  MatchCase{"no_text", nullptr, "123456789012345", 0},
			  MatchCase{"no_pattern", "123456789012345", nullptr, 0}),
	[](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vumotest
