/* RTC chip access. Every operation is one complete controller exchange of its own
 * (kf_open_locked .. kf_close), so it is serialised with all other controller
 * traffic by the SPI mutex. The busy flag is the callers' business. */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fcntl.h>
#include <linux/jiffies.h>
#include <linux/sched.h>
#include <linux/bcd.h>
#include "krtc.h"
#include "kfile.h"
#include "kspi.h"
#include "ktiva.h"

#define MCP7940_ADDR 0x6F
#define MCP7940_REG_SEC 0x00
#define MCP7940_SEC_ST 0x80 /* oscillator enabled */
#define MCP7940_REG_WKDAY 0x03
#define MCP7940_WKDAY_OSCRUN 0x20 /* set by the chip while the oscillator runs */
#define MCP7940_WKDAY_VBATEN 0x08
#define MCP7940_REG_MIN 0x01 /* the set sequence writes 0x01-0x08 in one go */
#define MCP7940_CONTROL_DEFAULT 0x80 /* register 0x07 */
#define MCP7940_OSCTRIM_DEFAULT 0x00 /* register 0x08 */
#define MCP7940_REG_SRAM 0x20
#define MCP7940_SRAM_TEST_SIZE 28 /* 0x20-0x3B: 0x3B - 0x20 + 1 = 28 */
/* OSCRUN clears ~1 ms (32 oscillator cycles) after ST; 100 polls * 10 ms = ~1 s before
 * giving up, a thousand times that. */
#define MCP7940_OSC_STOP_POLLS 100
#define MCP7940_OSC_STOP_POLL_MS 10

#define DS3231_ADDR 0x68
#define DS3231_REG_STATUS 0x0F
#define DS3231_STATUS_OSF 0x80 /* set when the oscillator has stopped */
#define DS3231_REG_MONTH 0x05
#define DS3231_MONTH_CENTURY 0x80 /* toggled when the year rolls over from 99 to 00 */

/* The time registers, 0x00-0x06 on both chips. */
#define KRTC_REG_SEC 0x00
#define KRTC_REG_MIN 0x01
#define KRTC_REG_HOUR 0x02
#define KRTC_REG_WDAY 0x03
#define KRTC_REG_MDAY 0x04
#define KRTC_REG_MON 0x05
#define KRTC_REG_YEAR 0x06
#define KRTC_TIME_REGS 7
#define KRTC_PROBE_SIZE KRTC_TIME_REGS
#define KRTC_HOUR_12H 0x40
#define KRTC_HOUR_PM 0x20

static RTCTypes g_rtcType = RTCT_Unknown;

/* The pass-through commands. A failure other than the controller's NAK can leave a
 * reply not read out or not acknowledged, which the next exchange would trip over:
 * the link is brought back in step before the caller gives up. */
static int _GetI2C(struct file *pf, u8 device, u8 reg, u8 count, void *buf, size_t capacity)
{
	int ret = TivaCmdGetI2C(pf, device, reg, count, buf, capacity);

	if (ret <= 0 && ret != -ECOMM)
		TivaResync(pf);
	return ret;
}

static int _SetI2C(struct file *pf, u8 device, u8 reg, const void *data, size_t count)
{
	int ret = TivaCmdSetI2C(pf, device, reg, data, count);

	if (ret && ret != -ECOMM)
		TivaResync(pf);
	return ret;
}

/* tens_mask selects the tens bits in the high nibble; -1 for a nibble that is no
 * decimal digit. */
static inline int _FromBcd(u8 b, u8 tens_mask)
{
	u8 digits = b & (u8)(tens_mask | 0x0F);

	if ((digits & 0x0F) > 9 || (digits >> 4) > 9)
		return -1;
	return (int)bcd2bin(digits);
}

static int _DaysInMonth(int month, int year)
{
	static const u8 days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

	/* The chips count 2000-2099, where every fourth year is a leap year. */
	if (month == 2 && year % 4 == 0)
		return 29;
	return days[month - 1];
}

/* 24-hour mode: tens in bits 4-5. 12-hour mode: 1-12 with tens in bit 4 and PM in
 * bit 5; 12 AM is hour 0, 12 PM hour 12. -1 for what no clock shows. */
static int _DecodeHours(u8 b)
{
	int h;

	if (!(b & KRTC_HOUR_12H)) {
		h = _FromBcd(b, 0x30);
		return h > 23 ? -1 : h;
	}
	h = _FromBcd(b, 0x10);
	if (h < 1 || h > 12)
		return -1;
	return h % 12 + ((b & KRTC_HOUR_PM) ? 12 : 0);
}

static void _LogInvalid(const char *func, const u8 *regs)
{
	printk(KERN_ALERT "%s: Invalid date/time in RTC: %02X %02X %02X %02X %02X %02X!\n", func,
	       regs[KRTC_REG_YEAR], regs[KRTC_REG_MON], regs[KRTC_REG_MDAY], regs[KRTC_REG_HOUR],
	       regs[KRTC_REG_MIN], regs[KRTC_REG_SEC]);
}

/* Registers 0x00-0x06 into the cleared record. A field outside its range would
 * reach user space as an impossible time, or be normalised by mktime64 into
 * another one: -EIO instead. */
static int _DecodeTime(const char *func, const u8 *regs, struct tm *result)
{
	int sec = _FromBcd(regs[KRTC_REG_SEC], 0x70);
	int min = _FromBcd(regs[KRTC_REG_MIN], 0x70);
	int hour = _DecodeHours(regs[KRTC_REG_HOUR]);
	int mday = _FromBcd(regs[KRTC_REG_MDAY], 0x30);
	int mon = _FromBcd(regs[KRTC_REG_MON], 0x10);
	int year = _FromBcd(regs[KRTC_REG_YEAR], 0xF0);

	memset(result, 0, sizeof(*result));
	if (sec < 0 || sec > 59 || min < 0 || min > 59 || hour < 0 || mon < 1 || mon > 12 || year < 0 || mday < 1 ||
	    mday > _DaysInMonth(mon, year)) {
		_LogInvalid(func, regs);
		return -EIO;
	}
	result->tm_sec = sec;
	result->tm_min = min;
	result->tm_hour = hour;
	result->tm_mday = mday;
	result->tm_mon = mon - 1;
	result->tm_year = year + 100;
	return 0;
}

static void _LogSetting(const struct tm *time)
{
	printk(KERN_ALERT "Setting RTC to %04ld-%02d-%02dT%02d:%02d:%02d UTC\n", time->tm_year + 1900, time->tm_mon + 1,
	       time->tm_mday, time->tm_hour, time->tm_min, time->tm_sec);
}

static inline bool _KnownType(RTCTypes type)
{
	return type == RTCT_MCP7940 || type == RTCT_DS3231;
}

/* ------------------------------------------------------------------ detection */

/* The result of the read when one of its bytes is not 0xFF, 0 when all are,
 * negative when the read failed. */
static int _Probe(const char *func, struct file *pf, u8 device)
{
	u8 regs[KRTC_PROBE_SIZE];
	int ret, i;

	ret = _GetI2C(pf, device, KRTC_REG_SEC, sizeof(regs), regs, sizeof(regs));
	if (ret <= 0) {
		printk(KERN_ALERT "%s: TivaCmdGetI2C failed (%d)\n", func, ret);
		return ret < 0 ? ret : -EIO;
	}
	for (i = 0; i < KRTC_PROBE_SIZE; i++)
		if (regs[i] != 0xFF)
			return ret;
	return 0;
}

int krtc_init(void)
{
	struct file *pf;
	int ret = 0;

	g_rtcType = RTCT_Unknown;
	pf = KSpiOpen(__func__, -ENODEV, &ret);
	if (pf) {
		ret = _Probe(__func__, pf, MCP7940_ADDR);
		if (ret > 0) {
			g_rtcType = RTCT_MCP7940;
		} else if (ret == 0) {
			ret = _Probe(__func__, pf, DS3231_ADDR);
			if (ret > 0)
				g_rtcType = RTCT_DS3231;
		}
		kf_close(pf);
	}
	if (!_KnownType(g_rtcType)) {
		printk(KERN_ALERT "%s: Unable to determine RTC-Type!\n", __func__);
		return -ENODEV;
	}
	return ret;
}

RTCTypes krtc_get_type(void)
{
	return g_rtcType;
}

/* ------------------------------------------------------------------- reading */

static inline int _MCP7940_get_date_time(struct file *pf, struct tm *result)
{
	u8 regs[KRTC_TIME_REGS];
	int ret;

	ret = _GetI2C(pf, MCP7940_ADDR, KRTC_REG_SEC, sizeof(regs), regs, sizeof(regs));
	if (ret <= 0) {
		printk(KERN_ALERT "%s: TivaCmdGetI2C failed (%d)\n", __func__, ret);
		return -EIO;
	}
	if (!(regs[MCP7940_REG_WKDAY] & MCP7940_WKDAY_OSCRUN)) {
		printk(KERN_ALERT "%s: Oscillator not running!\n", __func__);
		return -EIO;
	}
	return _DecodeTime(__func__, regs, result);
}

static inline int _DS3231_get_date_time(struct file *pf, struct tm *result)
{
	u8 regs[DS3231_REG_STATUS + 1];
	int ret;

	ret = _GetI2C(pf, DS3231_ADDR, KRTC_REG_SEC, sizeof(regs), regs, sizeof(regs));
	if (ret <= 0) {
		printk(KERN_ALERT "%s: TivaCmdGetI2C failed (%d)\n", __func__, ret);
		return -EIO;
	}
	if (regs[DS3231_REG_STATUS] & DS3231_STATUS_OSF) {
		printk(KERN_ALERT "%s: Oscillator not running!\n", __func__);
		return -EIO;
	}
	/* Set, the chip counts the years from 2100, which the record of 2000-2099 cannot
	 * hold: read as 20xx it would be a century early. */
	if (regs[DS3231_REG_MONTH] & DS3231_MONTH_CENTURY) {
		_LogInvalid(__func__, regs);
		return -EIO;
	}
	return _DecodeTime(__func__, regs, result);
}

int krtc_get_date_time(struct tm *result)
{
	RTCTypes type = g_rtcType;
	struct file *pf;
	int ret = 0;

	if (!_KnownType(type)) {
		printk(KERN_ALERT "%s: Invalid RTC-Type!\n", __func__);
		return -ENODEV;
	}
	pf = KSpiOpen(__func__, -ENODEV, &ret);
	if (!pf)
		return ret;
	if (type == RTCT_MCP7940) {
		ret = _MCP7940_get_date_time(pf, result);
		if (ret < 0)
			printk(KERN_ALERT "%s: _MCP7940_get_date_time failed!\n", __func__);
	} else {
		ret = _DS3231_get_date_time(pf, result);
		if (ret < 0)
			printk(KERN_ALERT "%s: _DS3231_get_date_time failed!\n", __func__);
	}
	kf_close(pf);
	return ret < 0 ? ret : 0;
}

/* ------------------------------------------------------------------- setting */

static inline int _MCP7940_set_date_time(struct file *pf, const struct tm *time)
{
	u8 stop = 0x00;
	u8 start = bin2bcd(time->tm_sec) | MCP7940_SEC_ST;
	u8 regs[8] = {
		bin2bcd(time->tm_min),
		bin2bcd(time->tm_hour),
		(u8)((time->tm_wday + 1) | MCP7940_WKDAY_VBATEN),
		bin2bcd(time->tm_mday),
		bin2bcd(time->tm_mon + 1),
		bin2bcd((int)(time->tm_year - 100)),
		MCP7940_CONTROL_DEFAULT,
		MCP7940_OSCTRIM_DEFAULT,
	};
	u8 wkday;
	int ret, n;

	/* Clearing ST stops the oscillator (and zeroes the seconds), so the new time
	 * cannot tick over while it is written. */
	ret = _SetI2C(pf, MCP7940_ADDR, MCP7940_REG_SEC, &stop, 1);
	if (ret) {
		printk(KERN_ALERT "%s: TivaCmdSetI2C failed (%d)\n", __func__, ret);
		return -EIO;
	}
	_LogSetting(time);
	for (n = 0;; n++) {
		ret = _GetI2C(pf, MCP7940_ADDR, MCP7940_REG_WKDAY, 1, &wkday, 1);
		if (ret <= 0) {
			printk(KERN_ALERT "%s: TivaCmdGetI2C failed (%d)\n", __func__, ret);
			return -EIO;
		}
		if (!(wkday & MCP7940_WKDAY_OSCRUN))
			break;
		/* Uninterruptible: a pending signal would cut the sleeps short and the
		 * 100 polls would no longer span the second the chip is given. */
		schedule_timeout_uninterruptible((long)msecs_to_jiffies(MCP7940_OSC_STOP_POLL_MS));
		if (n + 1 == MCP7940_OSC_STOP_POLLS) {
			printk(KERN_ALERT "%s: Timeout while trying to stop RTC Oscillator!\n", __func__);
			return -ETIMEDOUT;
		}
	}
	ret = _SetI2C(pf, MCP7940_ADDR, MCP7940_REG_MIN, regs, sizeof(regs));
	if (ret) {
		printk(KERN_ALERT "%s: TivaCmdSetI2C failed (%d)\n", __func__, ret);
		return -EIO;
	}
	ret = _SetI2C(pf, MCP7940_ADDR, MCP7940_REG_SEC, &start, 1);
	if (ret) {
		printk(KERN_ALERT "%s: TivaCmdSetI2C failed (%d)\n", __func__, ret);
		return -EIO;
	}
	return 0;
}

static inline int _DS3231_set_date_time(struct file *pf, const struct tm *time)
{
	u8 regs[KRTC_TIME_REGS] = {
		bin2bcd(time->tm_sec),
		bin2bcd(time->tm_min),
		bin2bcd(time->tm_hour),
		(u8)(time->tm_wday + 1),
		bin2bcd(time->tm_mday),
		bin2bcd(time->tm_mon + 1),
		bin2bcd((int)(time->tm_year - 100)),
	};
	u8 status;
	int ret;

	_LogSetting(time);
	ret = _SetI2C(pf, DS3231_ADDR, KRTC_REG_SEC, regs, sizeof(regs));
	if (ret) {
		printk(KERN_ALERT "%s: TivaCmdSetI2C without failed (%d)\n", __func__, ret);
		return -EIO;
	}
	ret = _GetI2C(pf, DS3231_ADDR, DS3231_REG_STATUS, 1, &status, 1);
	if (ret <= 0) {
		printk(KERN_ALERT "%s: TivaCmdGetI2C failed (%d)\n", __func__, ret);
		return -EIO;
	}
	status &= (u8)~DS3231_STATUS_OSF;
	ret = _SetI2C(pf, DS3231_ADDR, DS3231_REG_STATUS, &status, 1);
	if (ret) {
		printk(KERN_ALERT "%s: TivaCmdSetI2C failed (%d)\n", __func__, ret);
		return -EIO;
	}
	return 0;
}

int krtc_set_date_time(const struct tm *time)
{
	RTCTypes type = g_rtcType;
	struct file *pf;
	int ret = 0;

	if (!_KnownType(type)) {
		printk(KERN_ALERT "%s: Invalid RTC-Type!\n", __func__);
		return -ENODEV;
	}
	pf = KSpiOpen(__func__, -ENODEV, &ret);
	if (!pf)
		return ret;
	if (type == RTCT_MCP7940) {
		ret = _MCP7940_set_date_time(pf, time);
		if (ret < 0)
			printk(KERN_ALERT "%s: _MCP7940_set_date_time failed!\n", __func__);
	} else {
		ret = _DS3231_set_date_time(pf, time);
		if (ret < 0)
			printk(KERN_ALERT "%s: _DS3231_set_date_time failed!\n", __func__);
	}
	kf_close(pf);
	return ret;
}

/* --------------------------------------------------------------- memory test */

static inline int _MCP7940_test_i2c(struct file *pf)
{
	u8 pattern[MCP7940_SRAM_TEST_SIZE];
	u8 back[MCP7940_SRAM_TEST_SIZE];
	int ret, i;

	for (i = 0; i < MCP7940_SRAM_TEST_SIZE; i++)
		pattern[i] = (u8)i;
	memset(back, 0xFF, sizeof(back));
	ret = _SetI2C(pf, MCP7940_ADDR, MCP7940_REG_SRAM, pattern, sizeof(pattern));
	if (ret) {
		printk(KERN_ALERT "%s: TivaCmdSetI2C failed (%d)\n", __func__, ret);
		return -EIO;
	}
	ret = _GetI2C(pf, MCP7940_ADDR, MCP7940_REG_SRAM, sizeof(back), back, sizeof(back));
	if (ret <= 0) {
		printk(KERN_ALERT "%s: TivaCmdGetI2C failed (%d)\n", __func__, ret);
		return -EIO;
	}
	if (memcmp(pattern, back, sizeof(back))) {
		printk(KERN_ALERT "%s: R/W Data mismatch!\n", __func__);
		return -EPROTO;
	}
	return 0;
}

int krtc_test_i2c(void)
{
	RTCTypes type = g_rtcType;
	struct file *pf;
	int ret = 0;

	if (type == RTCT_DS3231) {
		printk(KERN_ALERT "%s: I2C-Test not implemented in DS3231!\n", __func__);
		return -ENOTSUPP;
	}
	if (type != RTCT_MCP7940) {
		printk(KERN_ALERT "%s: Invalid RTC-Type!\n", __func__);
		return -ENODEV;
	}
	pf = KSpiOpen(__func__, -ENODEV, &ret);
	if (!pf)
		return ret;
	ret = _MCP7940_test_i2c(pf);
	if (ret < 0)
		printk(KERN_ALERT "%s: _MCP7940_test_i2c failed!\n", __func__);
	kf_close(pf);
	return ret;
}
