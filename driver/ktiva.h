/* Frame protocol with the controller and the commands built on it. */
#pragma once
#include <linux/types.h>
#include <linux/fs.h>

#define TIVA_ACK 0xCC
#define TIVA_NAK 0x33
/* The length byte counts the whole frame, itself, checksum and command included:
 * 255 - 3 = 252 data bytes at most; a frame fits a 256-byte buffer. */
#define TIVA_MAX_DATA 252

/* Application commands. */
#define TIVA_CMD_PING 0x20
#define TIVA_CMD_STATUS 0x23
#define TIVA_CMD_FW_VERSION 0x51
#define TIVA_CMD_GET_I2C 0x56
#define TIVA_CMD_SET_I2C 0x57
#define TIVA_CMD_GET_ADDRESS 0x58
#define TIVA_CMD_SET_ADDRESS 0x59
#define TIVA_CMD_GET_ADC 0x5A
#define TIVA_CMD_SET_BACKLIGHT 0x5B
#define TIVA_CMD_GET_UPTIME 0x5C
#define TIVA_CMD_GET_MATSER 0x5E
/* Boot loader commands (and 0x53, which the application answers). */
#define TIVA_CMD_START_BOOTLOADER 0x53
#define TIVA_CMD_BL_DOWNLOAD 0x21
#define TIVA_CMD_BL_STATUS 0x23
#define TIVA_CMD_BL_SEND_DATA 0x24
#define TIVA_CMD_BL_RESET 0x25

/* The boot loader's status after a command it carried out. */
#define TIVA_BL_STATUS_SUCCESS 0x40

/* Six analog values in host order: voltages in hundredths of a volt, the board
 * temperature in tenths of a degree, TempTIVA the raw die sensor reading. */
typedef struct _TIVA_ADC {
	s32 UVers;
	s32 UBatV3;
	s32 TempBoard;
	s32 UV5Vsys;
	s32 UV3V6Bat;
	s32 TempTIVA;
} TIVA_ADC, *LPTIVA_ADC;
typedef const TIVA_ADC *LPCTIVA_ADC;
static_assert(sizeof(TIVA_ADC) == 24, "AdcBin is the 24-byte image of TIVA_ADC");

/* Device identification and capability registers. */
typedef struct _TIVA_DCAP {
	u32 DID0;
	u32 DID1;
	u32 DC0;
} TIVA_DCAP, *LPTIVA_DCAP;
typedef const TIVA_DCAP *LPCTIVA_DCAP;

/* System control block; DC0 holds the SRAM size in bits 31:16 and the flash size
 * in bits 15:0, each as (size / unit) - 1. */
#define TIVA_ADDR_DID0 0x400FE000u
#define TIVA_ADDR_DID1 0x400FE004u
#define TIVA_ADDR_DC0 0x400FE008u

/* Material and serial identification, opaque to the module. */
typedef struct _TIVA_MAT_SER {
	u8 data[40];
} TIVA_MAT_SER, *LPTIVA_MAT_SER;

/* Frame layer. */
int ktiva_wait_ack(struct file *pf);
int ktiva_send_frame(struct file *pf, u8 cmd, const void *data, size_t count);
int ktiva_recv_frame(struct file *pf, u8 cmd, void *buf, size_t capacity);
int ktiva_recv_bootloader_frame(struct file *pf, u8 cmd, void *buf, size_t capacity);
int TivaRevive(struct file *pf);
void TivaResync(struct file *pf);

/* Application commands. */
int TivaCmdPing(struct file *pf);
int TivaCmdGetStatus(struct file *pf, u8 *pstatus);
int TivaCmdGetFirmwareVersion(struct file *pf, int *phw, int *psw);
int TivaCmdGetADC(struct file *pf, LPTIVA_ADC padc);
int TivaCmdGetUptime(struct file *pf, u64 *puptime);
int TivaCmdGetAddress(struct file *pf, u32 address, u32 *pvalue);
int TivaCmdSetAddress(struct file *pf, u32 address, u32 value);
int TivaCmdGetDeviceCaps(struct file *pf, LPTIVA_DCAP pcaps);
int TivaCmdSetBacklight(struct file *pf, u32 period, u32 duty);
int TivaCmdGetI2C(struct file *pf, u8 device, u8 reg, u8 count, void *buf, size_t capacity);
int TivaCmdSetI2C(struct file *pf, u8 device, u8 reg, const void *data, size_t count);
int TivaCmdGetMatSer(struct file *pf, LPTIVA_MAT_SER pms);

/* Boot loader commands. */
int TivaCmdStartBootloader(struct file *pf);
int TivaCmdGetBootloaderStatus(struct file *pf, u8 *pstatus);
int TivaCmdStartDownload(struct file *pf, u32 address, size_t size);
int TivaCmdSendDataBlock(struct file *pf, const void *data, size_t count);
int TivaCmdReset(struct file *pf);
