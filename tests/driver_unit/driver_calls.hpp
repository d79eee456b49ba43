// The module's functions that hosted tests and fuzz targets call or stand in for,
// declared once for them (C++ linkage, as in the module). The driver's headers
// cannot be included beside the C library's: their <linux/...> would find its
// headers. declarations_check.cpp, compiled as in the module, includes this after
// the driver's headers, so a declaration here that differs from the driver's
// stops the build: in its result type as a conflicting declaration, in its
// parameters as a second function of the name whose address cannot be taken.
// Hosted users see the kernel's types through -iquote (vumo_hosted_kernel_types).
#pragma once
#include "linux/types.h"

struct file;
struct _KFW_IMG_HEADER;
struct _KFW_DROP_CTX;
struct _TIVA_UPLOAD_INFO;
struct _TIVA_ADC;
struct _TIVA_DCAP;
struct _TIVA_MAT_SER;

// kfile.cpp
struct file *kf_open(const char *path, int flags, umode_t mode);
struct file *kf_open_locked(const char *path, int flags, umode_t mode);
void kf_close(struct file *pf);
ssize_t kf_read(struct file *pf, loff_t pos, void *buf, size_t count);
ssize_t kf_write(struct file *pf, loff_t pos, const void *buf, size_t count);
long kf_ioctl(struct file *pf, unsigned int cmd, unsigned long arg);
int kf_sync(struct file *pf);

// ksync.cpp
long ksync_sleep_jiffies(long ticks);
long ksync_sleep_ms(unsigned int ms);
void ksync_lock(void);
void ksync_unlock(void);

// kspi.cpp
int KSpiInit(struct file *pf);
int kspi_tx(struct file *pf, const void *data, size_t count);
int kspi_rx(struct file *pf, void *buf, size_t count);
int kspi_rx_byte(struct file *pf, u8 *pb);
int kspi_tx_byte(struct file *pf, u32 value);
int kspi_tx_rx(struct file *pf, const void *data, void *buf, size_t count);

// ktiva.cpp
int ktiva_wait_ack(struct file *pf);
int ktiva_send_frame(struct file *pf, u8 cmd, const void *data, size_t count);
int ktiva_recv_frame(struct file *pf, u8 cmd, void *buf, size_t capacity);
int ktiva_recv_bootloader_frame(struct file *pf, u8 cmd, void *buf, size_t capacity);
int TivaRevive(struct file *pf);
int TivaCmdPing(struct file *pf);
int TivaCmdGetStatus(struct file *pf, u8 *pstatus);
int TivaCmdGetFirmwareVersion(struct file *pf, int *phw, int *psw);
int TivaCmdGetADC(struct file *pf, _TIVA_ADC *padc);
int TivaCmdGetUptime(struct file *pf, u64 *puptime);
int TivaCmdGetAddress(struct file *pf, u32 address, u32 *pvalue);
int TivaCmdSetAddress(struct file *pf, u32 address, u32 value);
int TivaCmdGetDeviceCaps(struct file *pf, _TIVA_DCAP *pcaps);
int TivaCmdSetBacklight(struct file *pf, u32 period, u32 duty);
int TivaCmdGetI2C(struct file *pf, u8 device, u8 reg, u8 count, void *buf, size_t capacity);
int TivaCmdSetI2C(struct file *pf, u8 device, u8 reg, const void *data, size_t count);
int TivaCmdGetMatSer(struct file *pf, _TIVA_MAT_SER *pms);
int TivaCmdStartBootloader(struct file *pf);
int TivaCmdGetBootloaderStatus(struct file *pf, u8 *pstatus);
int TivaCmdStartDownload(struct file *pf, u32 address, size_t size);
int TivaCmdSendDataBlock(struct file *pf, const void *data, size_t count);
int TivaCmdReset(struct file *pf);

// sfsattrib.cpp: the firmware's software version, which ktiva.cpp reads, and the
// busy flag, which kfirmware.cpp takes
extern int g_sw;
void SfAttLockFirmware(int lock);

// kfirmware.cpp
int KfwOnDataDropped(const u8 *data, size_t count, _KFW_DROP_CTX *pctx);
int KfwUploadInfoReady(void);
int KfwQueryUploadInfo(_TIVA_UPLOAD_INFO *pinfo);
const _KFW_IMG_HEADER *KfwLookupImgHeader(const u8 *data, size_t count);
int KfwMatchMaterialNum(const char *pszText, const char *pszPattern);
