/* The battery-backed RTC on the controller's I2C bus (MCP7940 or DS3231), reached
 * through the controller's I2C pass-through commands. */
#pragma once
#include <linux/types.h>
#include <linux/time.h>

typedef enum _RTCTypes {
	RTCT_Unknown = 0,
	RTCT_MCP7940 = 1,
	RTCT_DS3231 = 2,
} RTCTypes;

/* Detects the chip: the byte count of the identifying read, or -ENODEV. */
int krtc_init(void);
RTCTypes krtc_get_type(void);
/* 0, or a negative errno; the record is cleared, weekday and day of year stay 0. */
int krtc_get_date_time(struct tm *result);
/* The time must lie in the years 2000-2099. 0, or a negative errno. */
int krtc_set_date_time(const struct tm *time);
/* Write and read back the MCP7940's SRAM: 0, or a negative errno (-ENOTSUPP on a DS3231). */
int krtc_test_i2c(void);
