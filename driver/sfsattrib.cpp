/* Attribute handlers and the values they show. Show handlers copy the shared
 * values out under g_mtxSync and format them afterwards; only the memory window
 * and the RTC files talk to the controller, in the caller's context. */
#include <linux/kernel.h>
#include <linux/gfp.h>
#include <linux/atomic.h>
#include <linux/bitops.h>
#include "sfsattrib.h"
#include "kfile.h"
#include "ksync.h"
#include "kspi.h"
#include <linux/ctype.h>
#include <linux/time.h>
#include "krtc.h"
#include "timeconv.h"
#include "kfirmware.h"

TIVA_ADC g_tadc;
TIVA_DCAP g_dcaps;
u64 g_nUpTime;
int g_hw = -1;
int g_sw = -1;

static int g_valBacklightDutyCyclePercent;
static int g_valBacklightPeriod;
static int g_flgBacklightChanged;
/* Busy flag, one bit per owner: an accepted firmware image holds SFATT_BUSY_FIRMWARE
 * until its upload ends, an RTC operation holds SFATT_BUSY_RTC for its duration. Each
 * owner clears only its own bit, so an RTC operation that ends after an image was
 * accepted meanwhile leaves the image's claim standing. */
static unsigned long g_flgFwLocked;
static u8 *g_pFwBuffer;
static u32 g_nCbFwData;

/* Sizes of flash and SRAM (rows 0 to 2) come from DC0 at the first poll. */
TIVA_MEMORY_MAP g_tiMM[TIVA_MM_ROWS] = {
	{0x00000000, 0, 1},
	{0x20000000, 0, 0},
	{0x22000000, 0, 0},
	{0x40000000, 0x00100000, 0},
	{0x42000000, 0x02000000, 0},
};

/* ------------------------------------------------------------- start and stop */

int SfAttInit(void)
{
	WRITE_ONCE(g_flgBacklightChanged, 0);
	WRITE_ONCE(g_valBacklightPeriod, SFATT_BL_PERIOD_DEFAULT);
	WRITE_ONCE(g_valBacklightDutyCyclePercent, SFATT_BL_DUTY_DEFAULT);
	g_nCbFwData = 0;
	if (krtc_init() < 0)
		printk(KERN_ALERT "%s: krtc_init failed!\n", __func__);
	memset(&g_dcaps, 0xFF, sizeof(g_dcaps));
	g_pFwBuffer = (u8 *)__get_free_pages(GFP_KERNEL, SFATT_FW_BUFFER_ORDER);
	return g_pFwBuffer != nullptr;
}

void SfAttExit(void)
{
	g_nCbFwData = 0;
	if (g_pFwBuffer) {
		free_pages((unsigned long)g_pFwBuffer, SFATT_FW_BUFFER_ORDER);
		g_pFwBuffer = nullptr;
	}
}

/* ---------------------------------------------------------------- accessors */

int SfAttIsFirmwareLocked(void)
{
	return READ_ONCE(g_flgFwLocked) ? 1 : 0;
}

void SfAttLockFirmware(int lock)
{
	if (lock)
		set_bit(SFATT_BUSY_FIRMWARE, &g_flgFwLocked);
	else
		clear_bit(SFATT_BUSY_FIRMWARE, &g_flgFwLocked);
}

int SfAttClaimRtc(void)
{
	/* One indivisible test-and-set of the whole flag: no claim while anyone holds it. */
	return cmpxchg(&g_flgFwLocked, 0UL, BIT(SFATT_BUSY_RTC)) == 0;
}

void SfAttReleaseRtc(void)
{
	clear_bit(SFATT_BUSY_RTC, &g_flgFwLocked);
}

int SfAttGetBacklightDutyCyclePercent(void)
{
	return READ_ONCE(g_valBacklightDutyCyclePercent);
}

void SfAttSetBacklightDutyCyclePercent(int duty)
{
	WRITE_ONCE(g_valBacklightDutyCyclePercent, clamp_t(int, duty, SFATT_BL_DUTY_MIN, SFATT_BL_DUTY_MAX));
}

int SfAttGetBacklightPeriod(void)
{
	return READ_ONCE(g_valBacklightPeriod);
}

void SfAttSetBacklightPeriod(int period)
{
	WRITE_ONCE(g_valBacklightPeriod, clamp_t(int, period, SFATT_BL_PERIOD_MIN, SFATT_BL_PERIOD_MAX));
}

int SfAttBacklightChanged(void)
{
	if (!READ_ONCE(g_flgBacklightChanged))
		return 0;
	WRITE_ONCE(g_flgBacklightChanged, 0);
	return 1;
}

/* ---------------------------------------------------------------- formatting */

/* "%d.%02d" of |v| with one leading "-" when negative. */
static int _FmtHundredths(char *buf, s32 v)
{
	u32 a = v < 0 ? 0u - (u32)v : (u32)v;
	return sprintf(buf, "%s%u.%02u", v < 0 ? "-" : "", a / 100, a % 100);
}

/* Tenths shown with two fraction digits, the second always 0. */
static int _FmtTenths(char *buf, s32 v)
{
	u32 a = v < 0 ? 0u - (u32)v : (u32)v;
	return sprintf(buf, "%s%u.%u0", v < 0 ? "-" : "", a / 10, a % 10);
}

static s32 _GetAdcField(const s32 *pField)
{
	s32 v;

	ksync_lock();
	v = *pField;
	ksync_unlock();
	return v;
}

/* ------------------------------------------------------------- value handlers */

ssize_t did_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	TIVA_DCAP caps;

	ksync_lock();
	caps = g_dcaps;
	ksync_unlock();
	return sprintf(buf,
		       "DID0: %08X\nDID1: %08X\n##############\nDID0Ver: %X\nClass: %X\nRevMaj: %X\nRevMin: %X\n"
		       "##############\nDID1Ver: %X\nFamily: %X\nPartNo: %X\nPinCnt: %X\nTempRange: %X\n"
		       "PackageType: %X\nRoHSComp: %X\nQualStat: %X\n",
		       caps.DID0, caps.DID1, (caps.DID0 >> 28) & 0x7, (caps.DID0 >> 16) & 0xFF, (caps.DID0 >> 8) & 0xFF,
		       caps.DID0 & 0xFF, (caps.DID1 >> 28) & 0xF, (caps.DID1 >> 24) & 0xF, (caps.DID1 >> 16) & 0xFF,
		       (caps.DID1 >> 13) & 0x7, (caps.DID1 >> 5) & 0x7, (caps.DID1 >> 3) & 0x3, (caps.DID1 >> 2) & 0x1,
		       caps.DID1 & 0x3);
}

ssize_t uptime_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	u64 up;

	ksync_lock();
	up = g_nUpTime;
	ksync_unlock();
	return sprintf(buf, "%llu", (unsigned long long)up);
}

ssize_t UVers_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	/* The text only reads 40 hundredths (0.40 V) above the stored conversion. */
	return _FmtHundredths(buf, _GetAdcField(&g_tadc.UVers) + 40);
}

ssize_t UBatV3_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return _FmtHundredths(buf, _GetAdcField(&g_tadc.UBatV3));
}

ssize_t TempBoard_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return _FmtTenths(buf, _GetAdcField(&g_tadc.TempBoard));
}

ssize_t UV5Vsys_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return _FmtHundredths(buf, _GetAdcField(&g_tadc.UV5Vsys));
}

ssize_t UV3V6Bat_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return _FmtHundredths(buf, _GetAdcField(&g_tadc.UV3V6Bat));
}

/* The raw die sensor reading in hundredths of a degree: a line from 147.50 C at raw 0
 * down by 187.50 C over the 4096 counts (to -40.00 C); 4095 * 18750 < 2^31. */
ssize_t TempTIVA_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	s32 raw = _GetAdcField(&g_tadc.TempTIVA);
	return _FmtHundredths(buf, 14750 - (raw * 18750) / 4096);
}

ssize_t AdcBin_read(struct file *, struct kobject *, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	if (off < 0 || off >= (loff_t)sizeof(g_tadc))
		return 0;
	if (count > sizeof(g_tadc) - (size_t)off)
		count = sizeof(g_tadc) - (size_t)off;
	ksync_lock();
	memcpy(buf, (const char *)&g_tadc + off, count);
	ksync_unlock();
	return (ssize_t)count;
}

ssize_t version_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	int hw, sw;

	ksync_lock();
	hw = g_hw;
	sw = g_sw;
	ksync_unlock();
	return sprintf(buf, "%d %d", hw, sw);
}

/* Parses a decimal number, clamps it to lo..hi and stores it; the changed mark is
 * raised after the value so that the update that consumes it carries the value. */
static ssize_t _BacklightStore(const char *buf, size_t count, long long lo, long long hi, int *pval)
{
	char text[32];
	long long v;
	int ret;

	if (!buf || !count)
		return -EINVAL;
	if (count > sizeof(text) - 1)
		return -ENOMEM;
	memcpy(text, buf, count);
	text[count] = '\0';
	ret = kstrtoll(text, 10, &v);
	if (ret)
		return ret;
	if (v < lo)
		v = lo;
	if (v > hi)
		v = hi;
	WRITE_ONCE(*pval, (int)v);
	WRITE_ONCE(g_flgBacklightChanged, 1);
	return (ssize_t)count;
}

ssize_t dutycycle_store(struct kobject *, struct kobj_attribute *, const char *buf, size_t count)
{
	return _BacklightStore(buf, count, SFATT_BL_DUTY_MIN, SFATT_BL_DUTY_MAX, &g_valBacklightDutyCyclePercent);
}

ssize_t period_store(struct kobject *, struct kobj_attribute *, const char *buf, size_t count)
{
	return _BacklightStore(buf, count, SFATT_BL_PERIOD_MIN, SFATT_BL_PERIOD_MAX, &g_valBacklightPeriod);
}

/* ------------------------------------------------------------ memory window */

ssize_t map_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	u32 size[TIVA_MM_ROWS];
	int i;

	for (i = 0; i < TIVA_MM_ROWS; i++)
		size[i] = READ_ONCE(g_tiMM[i].nSize);
#define MM_ROW(i) g_tiMM[i].nBase, g_tiMM[i].nBase + size[i] - 1, size[i], g_tiMM[i].bReadOnly ? "RO" : "RW"
	return sprintf(buf,
		       "On-chip FLASH:  %08X-%08X  %7X %s\nOn-chip SRAM:   %08X-%08X  %7X %s\n"
		       "BBA SRAM:       %08X-%08X  %7X %s\nPeripheral:     %08X-%08X  %7X %s\n"
		       "BBA Peripheral: %08X-%08X  %7X %s\n",
		       MM_ROW(0), MM_ROW(1), MM_ROW(2), MM_ROW(3), MM_ROW(4));
#undef MM_ROW
}

/* The first row that holds the address decides; the end is computed in 64 bits
 * so that no region can wrap around the top of the address space. */
static inline bool _AddressInMap(u32 address, u32 length, bool bWrite)
{
	int i;

	for (i = 0; i < TIVA_MM_ROWS; i++) {
		u64 base = g_tiMM[i].nBase;
		u64 end = base + READ_ONCE(g_tiMM[i].nSize);

		if (bWrite && g_tiMM[i].bReadOnly)
			continue;
		if (base <= address && address < end)
			return (u64)address + length <= end;
	}
	return false;
}

static inline bool _AddressReadable(u32 address, u32 length)
{
	return _AddressInMap(address, length, false);
}

static inline bool _AddressWriteable(u32 address, u32 length)
{
	return _AddressInMap(address, length, true);
}

ssize_t mem_read(struct file *, struct kobject *, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	u32 address = (u32)off;
	struct file *pf;
	u32 word = 0;
	int ret;

	if (SfAttIsFirmwareLocked())
		return -EBUSY;
	if (off & 3) {
		printk(KERN_ALERT "%s: Invalid address: %lld\n", __func__, (long long)off);
		return -EFAULT;
	}
	if (count < 4) {
		printk(KERN_ALERT "%s: Buffer too small: %zu\n", __func__, count);
		return -EINVAL;
	}
	if (!_AddressReadable(address, 4)) {
		printk(KERN_ALERT "%s: Invalid address (0x%llX) or length (%zu)\n", __func__, (unsigned long long)off,
		       (size_t)4);
		return -EACCES;
	}
	pf = KSpiOpen(__func__, -EIO, &ret);
	if (!pf)
		return ret;
	ret = TivaCmdGetAddress(pf, address, &word);
	if (ret) {
		printk(KERN_ALERT "%s: TivaCmdGetAddress failed (%d)\n", __func__, ret);
		kf_close(pf);
		return -EIO;
	}
	memcpy(buf, &word, sizeof(word));
	kf_close(pf);
	return 4;
}

ssize_t mem_write(struct file *, struct kobject *, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	u32 address = (u32)off;
	struct file *pf;
	u32 word;
	int ret;

	if (SfAttIsFirmwareLocked())
		return -EBUSY;
	if (off & 3) {
		printk(KERN_ALERT "%s: Invalid address: %lld\n", __func__, (long long)off);
		return -EFAULT;
	}
	if (count != 4) {
		printk(KERN_ALERT "%s: Invalid buffer size: %zu (must be %zu)\n", __func__, count, (size_t)4);
		return -EINVAL;
	}
	if (!_AddressWriteable(address, 4)) {
		printk(KERN_ALERT "%s: Invalid address (0x%llX) or length (%zu) or range is read-only!\n", __func__,
		       (unsigned long long)off, (size_t)4);
		return -EACCES;
	}
	pf = KSpiOpen(__func__, -EIO, &ret);
	if (!pf)
		return ret;
	memcpy(&word, buf, sizeof(word));
	ret = TivaCmdSetAddress(pf, address, word);
	if (ret) {
		printk(KERN_ALERT "%s: TivaCmdSetAddress failed (%d)\n", __func__, ret);
		kf_close(pf);
		return -EIO;
	}
	kf_close(pf);
	return 4;
}

/* ------------------------------------------------------------ attribute records */

struct kobj_attribute g_tivaDevIdAtt = __ATTR_RO(did);
struct kobj_attribute g_tivaUptimeAtt = __ATTR_RO(uptime);
struct kobj_attribute g_tivaDutyCycleAtt = __ATTR_WO(dutycycle);
struct kobj_attribute g_tivaPeriodAtt = __ATTR_WO(period);
struct kobj_attribute g_tivaUVersAtt = __ATTR_RO(UVers);
struct kobj_attribute g_tivaUBatV3Att = __ATTR_RO(UBatV3);
struct kobj_attribute g_tivaTempAtt = __ATTR_RO(TempBoard);
struct kobj_attribute g_tivaUV5VsysAtt = __ATTR_RO(UV5Vsys);
struct kobj_attribute g_tivaUV3V6BatAtt = __ATTR_RO(UV3V6Bat);
struct kobj_attribute g_tivaTempTIVAAtt = __ATTR_RO(TempTIVA);
struct bin_attribute g_tivaAdcBinAtt = __BIN_ATTR_RO(AdcBin, sizeof(TIVA_ADC));
struct kobj_attribute g_tivaVersionAtt = __ATTR_RO(version);
struct bin_attribute g_tivaMemory = __BIN_ATTR_RW(mem, 0);
struct kobj_attribute g_tivaMemMap = __ATTR_RO(map);

/* ---------------------------------------------------------------------- rtc */

/* The RTC keeps UTC; every value sent to it lies in 2000-01-01 00:00:00 up to but
 * excluding 2100-01-01 00:00:00. One unsigned comparison also refuses negative
 * counts; the subtraction is unsigned so that no count can overflow it. */
/* What both chips can hold: 2000-01-01 00:00:00 = 946684800 = 10957 days * 86400 s, up
 * to 2099-12-31 23:59:59 = 4102444799; one unsigned compare of t - first also refuses t < 0. */
#define SFATT_RTC_FIRST 946684800ull
#define SFATT_RTC_SPAN 3155759999ull /* 4102444799 - 946684800 */
#define SFATT_RTC_TS_SIZE ((size_t)sizeof(time64_t))

static inline bool _RtcTimeInRange(time64_t t)
{
	return (u64)t - SFATT_RTC_FIRST <= SFATT_RTC_SPAN;
}

static void _RtcLogRange(const char *func)
{
	printk(KERN_ALERT "%s: Date/Time must be >= 2000-01-01 00:00:00 and < 2100-01-01 00:00:00!\n", func);
}

/* Claims the busy flag for an RTC operation; logs and returns false when it is held. */
static bool _RtcClaim(const char *func)
{
	if (SfAttClaimRtc())
		return true;
	printk(KERN_ALERT "%s: Firmware update in progress!\n", func);
	return false;
}

/* Claims the flag and reads the RTC: 0 with the flag still held, or a negative
 * errno with the flag given back. */
static int _RtcClaimAndRead(const char *func, struct tm *ptm)
{
	int ret;

	if (!_RtcClaim(func))
		return -EBUSY;
	ret = krtc_get_date_time(ptm);
	if (ret < 0) {
		SfAttReleaseRtc();
		printk(KERN_ALERT "%s: krtc_get_date_time failed!\n", func);
		return ret;
	}
	return 0;
}

static inline time64_t _RtcTmToTime(const struct tm *ptm)
{
	return mktime64((unsigned int)(ptm->tm_year + 1900), (unsigned int)(ptm->tm_mon + 1), (unsigned int)ptm->tm_mday,
			(unsigned int)ptm->tm_hour, (unsigned int)ptm->tm_min, (unsigned int)ptm->tm_sec);
}

ssize_t iso8601_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	struct tm tm;
	int ret;

	ret = _RtcClaimAndRead(__func__, &tm);
	if (ret)
		return ret;
	SfAttReleaseRtc();
	return sprintf(buf, "%04ld-%02d-%02dT%02d:%02d:%02d+00:00\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
		       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

ssize_t uxts64bin_read(struct file *, struct kobject *, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	struct tm tm;
	time64_t t;
	int ret;

	if (off != 0) {
		printk(KERN_ALERT "%s: Offset must be 0!\n", __func__);
		return -EINVAL;
	}
	if (count < SFATT_RTC_TS_SIZE) {
		printk(KERN_ALERT "%s: Insufficient buffer size: %zu! At least %zu bytes are required!\n", __func__,
		       count, SFATT_RTC_TS_SIZE);
		return -ENOMEM;
	}
	ret = _RtcClaimAndRead(__func__, &tm);
	if (ret)
		return ret;
	SfAttReleaseRtc();
	t = _RtcTmToTime(&tm);
	memcpy(buf, &t, sizeof(t));
	return (ssize_t)sizeof(t);
}

ssize_t uxts64bin_write(struct file *, struct kobject *, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	struct tm tm;
	time64_t t;
	int ret;

	if (off != 0 || count != SFATT_RTC_TS_SIZE) {
		printk(KERN_ALERT "%s: Offset must be 0 and length must be %zu byte!\n", __func__, SFATT_RTC_TS_SIZE);
		return -EINVAL;
	}
	memcpy(&t, buf, sizeof(t));
	/* Validated and converted before the busy test: a bad value is -EINVAL even
	 * while the module is busy. */
	if (!_RtcTimeInRange(t)) {
		_RtcLogRange(__func__);
		return -EINVAL;
	}
	time64_to_tm(t, 0, &tm);
	if (!_RtcClaim(__func__))
		return -EBUSY;
	ret = krtc_set_date_time(&tm);
	SfAttReleaseRtc();
	if (ret < 0)
		return ret;
	return (ssize_t)sizeof(t);
}

ssize_t ctrl_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return sprintf(buf, "SysToRtc > 1\nRtcToSys > 2\nTestI2C  > 3\n");
}

static int _RtcSysToRtc(const char *func)
{
	struct tm tm;
	time64_t t;
	int ret;

	if (!_RtcClaim(func))
		return -EBUSY;
	t = ktime_get_real_seconds();
	if (!_RtcTimeInRange(t)) {
		SfAttReleaseRtc();
		_RtcLogRange(func);
		return -EINVAL;
	}
	time64_to_tm(t, 0, &tm);
	ret = krtc_set_date_time(&tm);
	SfAttReleaseRtc();
	return ret < 0 ? ret : 0;
}

static int _RtcRtcToSys(const char *func)
{
	struct timespec64 ts;
	struct tm tm;
	int ret;

	ret = _RtcClaimAndRead(func, &tm);
	if (ret)
		return ret;
	ts.tv_sec = _RtcTmToTime(&tm);
	ts.tv_nsec = 0;
	ret = do_settimeofday64(&ts);
	SfAttReleaseRtc();
	if (ret < 0) {
		/* Reported, not swallowed: the system clock did not change. */
		printk(KERN_ALERT "%s: do_settimeofday64 failed (%d)!\n", func, ret);
		return ret;
	}
	return 0;
}

static int _RtcTestI2c(const char *func)
{
	int ret;

	if (!_RtcClaim(func))
		return -EBUSY;
	ret = krtc_test_i2c();
	SfAttReleaseRtc();
	if (ret == 0) {
		printk(KERN_ALERT "%s: I2C-Test success!\n", func);
		return 0;
	}
	printk(KERN_ALERT "%s: I2C-Test error: %d!\n", func, ret);
	/* -ENOTSUPP is kernel-internal; user space gets a code it knows. */
	return ret == -ENOTSUPP ? -ELNRNG : ret;
}

ssize_t ctrl_store(struct kobject *, struct kobj_attribute *, const char *buf, size_t count)
{
	int ret;

	if (SfAttIsFirmwareLocked()) {
		printk(KERN_ALERT "%s: Firmware update in progress!\n", __func__);
		return -EBUSY;
	}
	/* One byte, optionally followed by a NUL or one white-space character. */
	if (count != 1 && !(count == 2 && (buf[1] == '\0' || isspace(buf[1])))) {
		printk(KERN_ALERT "%s: Invalid input: \"%s\"!\n", __func__, buf);
		return -EINVAL;
	}
	switch (buf[0]) {
	case 1:
	case '1':
		ret = _RtcSysToRtc(__func__);
		break;
	case 2:
	case '2':
		ret = _RtcRtcToSys(__func__);
		break;
	case 3:
	case '3':
		ret = _RtcTestI2c(__func__);
		break;
	default:
		printk(KERN_ALERT "%s: Invalid input: \"%c\"!\n", __func__, buf[0]);
		return -EINVAL;
	}
	return ret < 0 ? ret : (ssize_t)count;
}

ssize_t type_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	const char *pszType;

	switch (krtc_get_type()) {
	case RTCT_MCP7940:
		pszType = "MCP7940";
		break;
	case RTCT_DS3231:
		pszType = "DS3231";
		break;
	default:
		pszType = "Unknown";
		break;
	}
	return sprintf(buf, "%s\n", pszType);
}

struct kobj_attribute g_tivaRtcIso8601 = __ATTR_RO(iso8601);
struct bin_attribute g_tivaRtcUnTsBin64 = __BIN_ATTR_RW(uxts64bin, sizeof(time64_t));
struct kobj_attribute g_tivaRtcCtrl = __ATTR_RW(ctrl);
struct kobj_attribute g_tivaRtcType = __ATTR_RO(type);

/* ------------------------------------------------------------ firmware image intake */

/* Writers of firmware/image take turns from the busy test to the verdict, so a
 * write that passed the test cannot touch an image another write got accepted
 * meanwhile, nor clear its bReady: it waits here and then finds the flag set.
 * Taken before g_mtxSync, and never while g_mtxSPI is held. */
static DEFINE_MUTEX(g_mtxFwIntake);

ssize_t image_write(struct file *, struct kobject *, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	static KFW_DROP_CTX dctx;
	ssize_t ret;
	u32 nCbData;
	int r;

	mutex_lock(&g_mtxFwIntake);
	if (SfAttIsFirmwareLocked()) {
		ret = -EBUSY;
		goto out;
	}
	if (!count) {
		ret = 0;
		goto out;
	}
	if (off < 0) {
		ret = -EFAULT;
		goto out;
	}
	if (off >= SFATT_FW_BUFFER_SIZE) {
		ret = -ENOMEM;
		goto out;
	}
	if (count > SFATT_FW_BUFFER_SIZE - (u32)off)
		count = SFATT_FW_BUFFER_SIZE - (u32)off;

	if (off == 0) {
		dctx.pHeader = nullptr;
		ksync_lock();
		g_nCbFwData = 0;
		memset(g_pFwBuffer, 0xFF, SFATT_FW_BUFFER_SIZE);
		ksync_unlock();
	}
	ksync_lock();
	memcpy(g_pFwBuffer + off, buf, count);
	if ((u32)off + count > g_nCbFwData)
		g_nCbFwData = (u32)off + (u32)count;
	nCbData = g_nCbFwData;
	ksync_unlock();

	r = KfwOnDataDropped(g_pFwBuffer, nCbData, &dctx);
	if (r) {
		/* A verdict either way: the next image starts afresh. */
		ksync_lock();
		g_nCbFwData = 0;
		ksync_unlock();
		dctx.pHeader = nullptr;
	}
	ret = r < 0 ? (ssize_t)r : (ssize_t)count;
out:
	mutex_unlock(&g_mtxFwIntake);
	return ret;
}

struct bin_attribute g_tivaFwImageAtt = __BIN_ATTR(image, S_IWUSR, nullptr, image_write, 0);
