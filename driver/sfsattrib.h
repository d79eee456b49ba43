/* Attribute layer: the values shared between the poll cycle and the readers, the
 * backlight settings, the busy flag, the firmware buffer, the attribute records. */
#pragma once
#include <linux/types.h>
#include <linux/kobject.h>
#include <linux/sysfs.h>
#include "ktiva.h"

/* 2^6 pages * 4096 bytes = 262144 = 0x40000 = 256 KiB, the controller's whole flash. */
#define SFATT_FW_BUFFER_ORDER 6
#define SFATT_FW_BUFFER_SIZE 0x40000u
static_assert((4096u << SFATT_FW_BUFFER_ORDER) == SFATT_FW_BUFFER_SIZE, "the buffer is one block of pages");

/* Period in the unit of the controller's backlight command; on-time = period * duty / 100
 * stays below 2^32 as 1000000 * 100 = 10^8. */
#define SFATT_BL_PERIOD_MIN 5000
#define SFATT_BL_PERIOD_MAX 1000000
#define SFATT_BL_PERIOD_DEFAULT 50000
#define SFATT_BL_DUTY_MIN 0
#define SFATT_BL_DUTY_MAX 100
#define SFATT_BL_DUTY_DEFAULT 100

/* One controller address region reachable through mem/mem. */
typedef struct _TIVA_MEMORY_MAP {
	u32 nBase;
	u32 nSize; /* 0: not reachable yet */
	u8 bReadOnly;
} TIVA_MEMORY_MAP, *LPTIVA_MEMORY_MAP;
typedef const TIVA_MEMORY_MAP *LPCTIVA_MEMORY_MAP;

#define TIVA_MM_FLASH 0
#define TIVA_MM_SRAM 1
#define TIVA_MM_BBA_SRAM 2
#define TIVA_MM_ROWS 5
extern TIVA_MEMORY_MAP g_tiMM[TIVA_MM_ROWS];

/* Shared values; written by the poll cycle under g_mtxSync. */
extern TIVA_ADC g_tadc;
extern TIVA_DCAP g_dcaps;
extern u64 g_nUpTime;
extern int g_hw;
extern int g_sw;

int SfAttInit(void);
void SfAttExit(void);

/* Owners of the busy flag (bit numbers). */
#define SFATT_BUSY_FIRMWARE 0
#define SFATT_BUSY_RTC 1

/* 1 while anyone holds the busy flag. */
int SfAttIsFirmwareLocked(void);
/* Sets or clears the accepted image's claim. */
void SfAttLockFirmware(int lock);
/* Claims the flag for an RTC operation: 1 when claimed, 0 when it was already held. */
int SfAttClaimRtc(void);
void SfAttReleaseRtc(void);
int SfAttGetBacklightDutyCyclePercent(void);
void SfAttSetBacklightDutyCyclePercent(int duty);
int SfAttGetBacklightPeriod(void);
void SfAttSetBacklightPeriod(int period);
int SfAttBacklightChanged(void);

/* Attribute records, registered by drvmain. */
extern struct kobj_attribute g_tivaDevIdAtt;
extern struct kobj_attribute g_tivaUptimeAtt;
extern struct kobj_attribute g_tivaDutyCycleAtt;
extern struct kobj_attribute g_tivaPeriodAtt;
extern struct kobj_attribute g_tivaUVersAtt;
extern struct kobj_attribute g_tivaUBatV3Att;
extern struct kobj_attribute g_tivaTempAtt;
extern struct kobj_attribute g_tivaUV5VsysAtt;
extern struct kobj_attribute g_tivaUV3V6BatAtt;
extern struct kobj_attribute g_tivaTempTIVAAtt;
extern struct bin_attribute g_tivaAdcBinAtt;
extern struct kobj_attribute g_tivaVersionAtt;
extern struct bin_attribute g_tivaMemory;
extern struct kobj_attribute g_tivaMemMap;
extern struct bin_attribute g_tivaFwImageAtt;

/* rtc: the battery-backed clock. */
extern struct kobj_attribute g_tivaRtcIso8601;
extern struct bin_attribute g_tivaRtcUnTsBin64;
extern struct kobj_attribute g_tivaRtcCtrl;
extern struct kobj_attribute g_tivaRtcType;
