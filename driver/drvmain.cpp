/* vumospi: module start and stop, the sysfs tree, the timer-paced scheduler and
 * its work items (device poll, backlight update, firmware upload). */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/kobject.h>
#include <linux/sysfs.h>
#include <linux/workqueue.h>
#include <linux/timer.h>
#include <linux/jiffies.h>
#include <linux/sched.h>
#include "drvmain.h"
#include "kfile.h"
#include "ksync.h"
#include "kspi.h"
#include "ktiva.h"
#include "sfsattrib.h"
#include "kfirmware.h"

MODULE_LICENSE("Dual BSD/GPL");

static struct kobject *g_pKoVumo;
static struct kobject *g_pKoTiva;
static struct kobject *g_pKoBacklight;
static struct kobject *g_pKoADC;
static struct kobject *g_pKoFirmware;
static struct kobject *g_pKoMem;
static struct kobject *g_pKoRtc;

static struct workqueue_struct *g_pwq;
static struct timer_list g_timer_list;
/* The timer has been set up (it may be deleted again at teardown). */
static bool g_bTimerSetUp;
static int g_flgTimerRunning;
static int g_flgSysFsRunning;

static void _SysFsWorkProc(struct work_struct *work);
static void _FwUploadWorkProc(struct work_struct *work);
static void _BacklightWorkProc(struct work_struct *work);
static DECLARE_WORK(g_sysFsWorkObj, _SysFsWorkProc);
static DECLARE_WORK(g_fwUploadWorkObj, _FwUploadWorkProc);
static DECLARE_WORK(g_backLightWorkObj, _BacklightWorkProc);

static u8 g_bHasDeviceCaps;
static u8 g_bHasFwVersion;

static inline int _GetTimerRunning(void)
{
	return READ_ONCE(g_flgTimerRunning);
}

static inline void _SetTimerRunning(int run)
{
	WRITE_ONCE(g_flgTimerRunning, run);
}

static inline int _GetSysFsRunning(void)
{
	return READ_ONCE(g_flgSysFsRunning);
}

static inline void _SetSysFsRunning(int run)
{
	WRITE_ONCE(g_flgSysFsRunning, run);
}

static inline void _RearmTimer(void)
{
	mod_timer(&g_timer_list, jiffies + DRV_TIMER_PERIOD);
}

/* The last action of every work item: one more period, counted from its end. */
static void _WorkItemRearm(void)
{
	if (_GetTimerRunning()) {
		ksync_lock();
		_RearmTimer();
		ksync_unlock();
	}
}

/* ------------------------------------------------------------------ scheduler */

/* A refused item is normally pending and re-arms the timer when it has run. One
 * that the queue refused without having it pending would leave the timer
 * stopped for good, so the timer is re-armed here then. */
static void _QueueItem(struct work_struct *pWork, const char *pszCaller)
{
	if (queue_work(g_pwq, pWork))
		return;
	printk(KERN_ALERT "%s: queue_work failed\n", pszCaller);
	if (!work_pending(pWork))
		_RearmTimer();
}

/* Timer context: no sleep, no mutex. Queues at most one item per expiry and leaves
 * the re-arm to it, so items never overlap. */
static void _WorkScheduler(unsigned long)
{
	static WorkerState ws = WS_SysFs;
	static int nPass = 0;
	static int nSincePoll = 0; /* expiries since the last poll was queued */
	bool bPollOverdue;

	if (!_GetTimerRunning())
		return;
	if (KfwUploadInfoReady()) {
		ws = WS_FwUpload;
		_QueueItem(&g_fwUploadWorkObj, __func__);
		ws = WS_SysFs;
		nPass = DRV_POLL_EXPIRIES - 1;
		return;
	}
	/* Tested first, so that an overdue poll leaves the backlight's mark for the
	 * next expiry. */
	bPollOverdue = _GetSysFsRunning() && ws == WS_SysFs && nSincePoll + 1 >= DRV_POLL_OVERDUE;
	if (!bPollOverdue && SfAttBacklightChanged()) {
		ws = WS_Backlight;
		_QueueItem(&g_backLightWorkObj, __func__);
		ws = WS_SysFs;
		nPass = DRV_POLL_EXPIRIES - 1;
		++nSincePoll;
		return;
	}
	if (!_GetSysFsRunning()) {
		ws = WS_Idle;
		_RearmTimer();
		return;
	}
	if (ws == WS_SysFs) {
		++nSincePoll;
		if (++nPass == DRV_POLL_EXPIRIES || bPollOverdue) {
			_QueueItem(&g_sysFsWorkObj, __func__);
			nPass = 0;
			nSincePoll = 0;
			return;
		}
		_RearmTimer();
		return;
	}
	_RearmTimer();
}

/* ----------------------------------------------------------------- poll cycle */

static inline void _PollPause(void)
{
	ksync_sleep_jiffies(DRV_POLL_PAUSE);
}

/* Stores the analog values that changed, each under its own hold of the value
 * mutex, and notifies them in field order, then AdcBin once. */
static void _StoreAdc(const TIVA_ADC *padc)
{
	static const char *const names[6] = {"UVers", "UBatV3", "TempBoard", "UV5Vsys", "UV3V6Bat", "TempTIVA"};
	const s32 aNew[6] = {padc->UVers, padc->UBatV3, padc->TempBoard, padc->UV5Vsys, padc->UV3V6Bat, padc->TempTIVA};
	s32 *const pOld[6] = {&g_tadc.UVers, &g_tadc.UBatV3, &g_tadc.TempBoard,
			      &g_tadc.UV5Vsys, &g_tadc.UV3V6Bat, &g_tadc.TempTIVA};
	bool bChanged = false;
	int i;

	for (i = 0; i < 6; i++) {
		if (aNew[i] == *pOld[i])
			continue;
		ksync_lock();
		*pOld[i] = aNew[i];
		ksync_unlock();
		sysfs_notify(g_pKoADC, nullptr, names[i]);
		bChanged = true;
	}
	if (bChanged)
		sysfs_notify(g_pKoADC, nullptr, "AdcBin");
}

/* A failed exchange of the poll (not a NAK): logged as the poll's, and the
 * controller's output drained so that the next exchange starts clean. */
static void _PollRevive(struct file *pf, const char *func, const char *pszCmd, int ret)
{
	printk(KERN_ALERT "%s: %s failed: %d - call TivaRevive\n", func, pszCmd, ret);
	TivaRevive(pf);
}

/* One poll: identification and version once, analog values and uptime every time.
 * A NAK is never logged and never revives; other failures do. */
static void _SysFsWorkProc(struct work_struct *)
{
	struct file *pf;
	TIVA_DCAP caps;
	TIVA_ADC adc;
	u64 up;
	int hw, sw, ret;
	u8 status;

	pf = kf_open_locked(KF_SPI_DEVICE, O_RDWR, 0);
	if (!pf) {
		printk(KERN_ALERT "%s: kf_open_locked failed\n", __func__);
		goto rearm;
	}
	if (!KSpiInit(pf))
		goto close;

	ret = TivaCmdPing(pf);
	if (ret < 0 && ret != -ECOMM)
		_PollRevive(pf, __func__, "TivaCmdPing", ret);
	_PollPause();

	if (!g_bHasDeviceCaps) {
		ret = TivaCmdGetDeviceCaps(pf, &caps);
		if (ret == -ECOMM)
			goto close;
		if (ret) {
			TivaRevive(pf);
			goto close;
		}
		/* Units of DC0: 2 KiB of flash, 256 bytes of SRAM, and the bit-band alias
		 * has 32 bytes per SRAM byte (256 * 32 = 8192). 0x007F007F: 128 * 2048 =
		 * 256 KiB flash, 128 * 256 = 32 KiB SRAM, 128 * 8192 = 1 MiB alias. */
		ksync_lock();
		WRITE_ONCE(g_tiMM[TIVA_MM_FLASH].nSize, ((caps.DC0 & 0xFFFFu) + 1) * 2048u);
		WRITE_ONCE(g_tiMM[TIVA_MM_SRAM].nSize, ((caps.DC0 >> 16) + 1) * 256u);
		WRITE_ONCE(g_tiMM[TIVA_MM_BBA_SRAM].nSize, ((caps.DC0 >> 16) + 1) * 8192u);
		g_dcaps = caps;
		ksync_unlock();
		g_bHasDeviceCaps = 1;
		_PollPause();
	}

	if (!g_bHasFwVersion) {
		ret = TivaCmdGetFirmwareVersion(pf, &hw, &sw);
		if (ret == -ECOMM)
			goto close;
		if (ret) {
			_PollRevive(pf, __func__, "TivaCmdGetFirmwareVersion", ret);
			goto close;
		}
		ksync_lock();
		g_hw = hw;
		WRITE_ONCE(g_sw, sw);
		ksync_unlock();
		sysfs_notify(g_pKoFirmware, nullptr, "version");
		g_bHasFwVersion = 1;
		_PollPause();
	}

	ret = TivaCmdGetADC(pf, &adc);
	if (ret == 0) {
		_StoreAdc(&adc);
	} else if (ret != -ECOMM) {
		_PollRevive(pf, __func__, "TivaCmdGetADC", ret);
	}
	_PollPause();

	ret = TivaCmdGetUptime(pf, &up);
	if (ret == 0) {
		if (up != g_nUpTime) {
			ksync_lock();
			g_nUpTime = up;
			ksync_unlock();
			sysfs_notify(g_pKoTiva, nullptr, "uptime");
		}
	} else if (ret != -ECOMM) {
		_PollRevive(pf, __func__, "TivaCmdGetUptime", ret);
	}
	_PollPause();

	ret = TivaCmdGetStatus(pf, &status);
	if (ret && ret != -ECOMM)
		_PollRevive(pf, __func__, "TivaCmdGetStatus", ret);

close:
	kf_close(pf);
rearm:
	_WorkItemRearm();
}

/* ------------------------------------------------------------ backlight update */

static void _BacklightWorkProc(struct work_struct *)
{
	struct file *pf;
	u32 period, duty;
	int ret;

	pf = kf_open_locked(KF_SPI_DEVICE, O_RDWR, 0);
	if (!pf) {
		printk(KERN_ALERT "%s: kf_open_locked failed\n", __func__);
		goto rearm;
	}
	/* Read after the open, so the update carries the latest values written. */
	period = (u32)SfAttGetBacklightPeriod();
	duty = (u32)SfAttGetBacklightDutyCyclePercent();
	if (KSpiInit(pf)) {
		printk(KERN_ALERT "%s: Set backlight period to %u, duty cycle to %u %%\n", __func__, period, duty);
		ret = TivaCmdSetBacklight(pf, period, duty);
		if (ret)
			printk(KERN_ALERT "%s: TivaCmdSetBacklight failed: %d!\n", __func__, ret);
	}
	kf_close(pf);
rearm:
	_WorkItemRearm();
}

/* ------------------------------------------------------------- firmware upload */

/* The boot loader's buffer holds 77 bytes: the command byte + 76 data bytes. */
#define FW_BLOCK_SIZE 76u
#define FW_DOWNLOAD_ADDRESS 0u
#define FW_PAUSE 5 /* ticks between two boot loader steps */
/* Time the boot loader is given after the download command, which erases 1 KiB pages:
 * 20 ticks (20 ms) per started KiB; 256 KiB = 3450 blocks * 76 -> 257 KiB * 20 = 5140. */
#define FW_DOWNLOAD_WAIT_PER_KIB 20
#define FW_PROGRESS_EVERY 64 /* blocks between two progress lines: 64 * 76 = 4864 bytes */
/* Ticks since start in the tick counter's own width (32 bits on the target), so that
 * the count is right across its wrap wherever unsigned long is wider. */
static inline unsigned long _FwElapsed(unsigned long start)
{
	return (unsigned long)(u32)(jiffies - start);
}

/* The helpers below log in the name of the work function. */
#define FW_LOG_NAME "_FwUploadWorkProc"

static inline void _FwPause(void)
{
	ksync_sleep_jiffies(FW_PAUSE);
}

/* 0 when the status query worked and reported success; logs why not. */
static int _FwStatusSuccess(struct file *pf, u8 *pstatus)
{
	if (TivaCmdGetBootloaderStatus(pf, pstatus) < 0) {
		printk(KERN_ALERT "%s: TivaCmdGetBootloaderStatus failed!\n", FW_LOG_NAME);
		return -1;
	}
	if (*pstatus != TIVA_BL_STATUS_SUCCESS) {
		printk(KERN_ALERT "%s: TivaCmdGetBootloaderStatus returned 0x%02hhX!\n", FW_LOG_NAME, *pstatus);
		return -1;
	}
	return 0;
}

/* 0 when the status query worked; the status is only reported. */
static int _FwReportStatus(struct file *pf, u8 *pstatus)
{
	if (TivaCmdGetBootloaderStatus(pf, pstatus) < 0) {
		printk(KERN_ALERT "%s: TivaCmdGetBootloaderStatus failed!\n", FW_LOG_NAME);
		return -1;
	}
	printk(KERN_ALERT "%s: Bootloader Status: 0x%02hhX\n", FW_LOG_NAME, *pstatus);
	return 0;
}

/* Sends the image in blocks, each confirmed by the boot loader's status; 0 when
 * every block went through. */
static int _FwSendBlocks(struct file *pf, const TIVA_UPLOAD_INFO *pui, u32 nBlocks, u8 *pstatus)
{
	const u8 *p = pui->pImgData;
	u32 nLeft = pui->nCbImg;
	u32 i, n;

	for (i = 0; i < nBlocks; i++) {
		n = nLeft < FW_BLOCK_SIZE ? nLeft : FW_BLOCK_SIZE;
		if (TivaCmdSendDataBlock(pf, p, n)) {
			printk(KERN_ALERT "%s: TivaCmdSendDataBlock failed!\n", FW_LOG_NAME);
			goto failed;
		}
		p += n;
		nLeft -= n;
		if (i && !(i % FW_PROGRESS_EVERY))
			printk(KERN_ALERT "%s: %zu Blocks sent.\n", FW_LOG_NAME, (size_t)i);
		if (_FwStatusSuccess(pf, pstatus))
			goto failed;
	}
	return 0;

failed:
	printk(KERN_ALERT "%s: %zu Blocks sent.\n", FW_LOG_NAME, (size_t)i);
	_FwPause();
	return -1;
}

/* Flashes the accepted image through the controller's boot loader and restarts
 * the controller, all in one exchange. Success resumes polling, failure stops it;
 * every exit gives the busy flag back. */
static void _FwUploadWorkProc(struct work_struct *)
{
	const unsigned long nStart = jiffies;
	TIVA_UPLOAD_INFO ui;
	struct file *pf;
	u32 nBlocks;
	u8 status;
	int ret;

	if (!KfwQueryUploadInfo(&ui)) {
		printk(KERN_ALERT "%s: Upload info not ready!!\n", __func__);
		_WorkItemRearm();
		return;
	}
	pf = kf_open_locked(KF_SPI_DEVICE, O_RDWR, 0);
	if (!pf) {
		printk(KERN_ALERT "%s: kf_open_locked failed\n", __func__);
		goto failed;
	}
	status = 0xFF;
	if (!KSpiInit(pf))
		goto failed;
	/* Polling stopped: the last upload failed and may have left the link out of step. */
	if (!_GetSysFsRunning())
		TivaResync(pf);
	if (TivaCmdStartBootloader(pf) < 0) {
		printk(KERN_ALERT "%s: TivaCmdStartBootloader failed!\n", __func__);
		goto failed;
	}
	ksync_lock();
	WRITE_ONCE(g_sw, -1);
	g_hw = -1;
	g_bHasFwVersion = 0;
	ksync_unlock();
	sysfs_notify(g_pKoFirmware, nullptr, "version");
	printk(KERN_ALERT "%s: Started bootloader!\n", __func__);
	_FwPause();

	if (_FwReportStatus(pf, &status))
		goto failed;
	_FwPause();
	if (TivaCmdPing(pf) < 0) {
		printk(KERN_ALERT "%s: TivaCmdPing failed!\n", __func__);
		goto failed;
	}
	printk(KERN_ALERT "%s: Bootloader Ping success!\n", __func__);
	_FwPause();
	if (_FwReportStatus(pf, &status))
		goto failed;
	_FwPause();

	nBlocks = (ui.nCbImg + (FW_BLOCK_SIZE - 1)) / FW_BLOCK_SIZE;
	printk(KERN_ALERT "%s: Start Download of %zu Bytes (%zu Blocks) at Address 0x%08X\n", __func__,
	       (size_t)ui.nCbImg, (size_t)nBlocks, FW_DOWNLOAD_ADDRESS);
	ret = TivaCmdStartDownload(pf, FW_DOWNLOAD_ADDRESS, ui.nCbImg);
	if (ret) {
		printk(KERN_ALERT "%s: TivaCmdStartDownload failed: %d!\n", __func__, ret);
		goto failed;
	}
	/* Counted over the block-rounded length: 1029 bytes are 14 blocks, 1064 bytes, 40 ticks. */
	ksync_sleep_jiffies(FW_DOWNLOAD_WAIT_PER_KIB * (long)((nBlocks * FW_BLOCK_SIZE + 1023) / 1024));
	if (_FwStatusSuccess(pf, &status))
		goto failed;
	printk(KERN_ALERT "%s: Bootloader Status: 0x%02hhX\n", __func__, status);
	printk(KERN_ALERT "%s: Sending data ...\n", __func__);
	_FwPause();

	if (_FwSendBlocks(pf, &ui, nBlocks, &status))
		goto failed;
	printk(KERN_ALERT "%s: %zu Blocks sent.\n", __func__, (size_t)nBlocks);
	_FwPause();

	if (TivaCmdReset(pf) < 0) {
		printk(KERN_ALERT "%s: TivaCmdReset failed!\n", __func__);
		goto failed;
	}
	printk(KERN_ALERT "%s: Started firmware!\n", __func__);
	_FwPause();
	if (TivaCmdGetStatus(pf, &status) < 0) {
		printk(KERN_ALERT "%s: TivaCmdGetStatus failed!\n", __func__);
		goto failed;
	}
	printk(KERN_ALERT "%s: FW Status: 0x%02hhX\n", __func__, status);

	kf_close(pf);
	SfAttLockFirmware(0);
	_SetSysFsRunning(1);
	_WorkItemRearm();
	printk(KERN_ALERT "%s: jiffies: %lu\n", __func__, _FwElapsed(nStart));
	return;

failed:
	/* Also when the device could not be opened: left set, the flag would keep image
	 * writes, the memory window and the RTC refusing until the module is reloaded. */
	if (pf)
		kf_close(pf);
	SfAttLockFirmware(0);
	printk(KERN_ALERT "%s: Firmware-Upload failed! Stopping all activities!\n", __func__);
	_SetSysFsRunning(0);
	_WorkItemRearm();
	printk(KERN_ALERT "%s: jiffies: %lu\n", __func__, _FwElapsed(nStart));
}

/* -------------------------------------------------------------- start and stop */

/* How a directory's files go at unload: rtc, mem, firmware and tiva lose theirs in
 * reverse order of creation, adc and backlight in the order they were created. */
typedef enum _DrvRemoval {
	DR_Backwards = 0,
	DR_Forwards = 1,
} DrvRemoval;

/* The directories in order of creation; removed in reverse, each after its files. */
static const struct {
	struct kobject **ppko;
	const char *pszName;
	struct kobject **ppParent;
	DrvRemoval removal;
} g_dirs[] = {
	{&g_pKoVumo, "vumo", nullptr, DR_Backwards},
	{&g_pKoTiva, "tiva", &g_pKoVumo, DR_Backwards},
	{&g_pKoBacklight, "backlight", &g_pKoTiva, DR_Forwards},
	{&g_pKoADC, "adc", &g_pKoTiva, DR_Forwards},
	{&g_pKoFirmware, "firmware", &g_pKoTiva, DR_Backwards},
	{&g_pKoMem, "mem", &g_pKoTiva, DR_Backwards},
	{&g_pKoRtc, "rtc", &g_pKoTiva, DR_Backwards},
};

/* Every attribute file in order of registration: a text file (patt) or a binary
 * one (pbin). firmware/image exists only when SfAttInit got the firmware buffer;
 * SfAttInit runs when the registration reaches it. */
static const struct {
	struct kobject **ppko;
	struct kobj_attribute *patt;
	struct bin_attribute *pbin;
	bool bNeedsFwBuffer;
} g_files[] = {
	{&g_pKoTiva, &g_tivaDevIdAtt, nullptr, false},
	{&g_pKoTiva, &g_tivaUptimeAtt, nullptr, false},
	{&g_pKoFirmware, &g_tivaVersionAtt, nullptr, false},
	{&g_pKoFirmware, nullptr, &g_tivaFwImageAtt, true},
	{&g_pKoBacklight, &g_tivaDutyCycleAtt, nullptr, false},
	{&g_pKoBacklight, &g_tivaPeriodAtt, nullptr, false},
	{&g_pKoADC, &g_tivaUVersAtt, nullptr, false},
	{&g_pKoADC, &g_tivaUBatV3Att, nullptr, false},
	{&g_pKoADC, &g_tivaTempAtt, nullptr, false},
	{&g_pKoADC, &g_tivaUV5VsysAtt, nullptr, false},
	{&g_pKoADC, &g_tivaUV3V6BatAtt, nullptr, false},
	{&g_pKoADC, &g_tivaTempTIVAAtt, nullptr, false},
	{&g_pKoADC, nullptr, &g_tivaAdcBinAtt, false},
	{&g_pKoMem, nullptr, &g_tivaMemory, false},
	{&g_pKoMem, &g_tivaMemMap, nullptr, false},
	{&g_pKoRtc, &g_tivaRtcIso8601, nullptr, false},
	{&g_pKoRtc, nullptr, &g_tivaRtcUnTsBin64, false},
	{&g_pKoRtc, &g_tivaRtcCtrl, nullptr, false},
	{&g_pKoRtc, &g_tivaRtcType, nullptr, false},
};

static void _PutKobject(struct kobject **ppko)
{
	kobject_put(*ppko);
	*ppko = nullptr;
}

/* Removes every file of the directory, created or not (removing a file that was
 * never created does nothing), then the directory. */
static void _RemoveDir(struct kobject **ppko, DrvRemoval removal)
{
	const int n = (int)ARRAY_SIZE(g_files);
	int k, i;

	for (k = 0; k < n; k++) {
		i = removal == DR_Forwards ? k : n - 1 - k;
		if (g_files[i].ppko != ppko)
			continue;
		if (g_files[i].patt)
			sysfs_remove_file(*ppko, &g_files[i].patt->attr);
		else
			sysfs_remove_bin_file(*ppko, g_files[i].pbin);
	}
	_PutKobject(ppko);
}

/* Stops all activity and removes the tree, children before parents. Also the
 * roll-back of a failed load. */
static void _DrvTeardown(void)
{
	int i;

	_SetSysFsRunning(0);
	if (_GetTimerRunning()) {
		_SetTimerRunning(0);
		/* Waits for an expiry in progress: none can queue anything after this. */
		del_timer_sync(&g_timer_list);
	}
	if (g_pwq) {
		destroy_workqueue(g_pwq);
		g_pwq = nullptr;
	}
	/* A work item that saw the timer still in service re-armed it at its end;
	 * with the queue gone nothing re-arms it any more. */
	if (g_bTimerSetUp) {
		del_timer_sync(&g_timer_list);
		g_bTimerSetUp = false;
	}
	/* The files go before the firmware buffer (SfAttExit below), so no handler can
	 * still reach the buffer once it is freed. */
	for (i = (int)ARRAY_SIZE(g_dirs) - 1; i >= 0; i--) {
		if (*g_dirs[i].ppko)
			_RemoveDir(g_dirs[i].ppko, g_dirs[i].removal);
	}
	SfAttExit();
}

static int _CreateTree(void)
{
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(g_dirs); i++) {
		*g_dirs[i].ppko = kobject_create_and_add(g_dirs[i].pszName, g_dirs[i].ppParent ? *g_dirs[i].ppParent : nullptr);
		if (!*g_dirs[i].ppko) {
			printk(KERN_ALERT "kobject_create_and_add failed\n");
			return -ENOMEM;
		}
	}
	return 0;
}

/* Registration in catalogue order; stops at the first failure. */
static int _CreateFiles(void)
{
	unsigned int i;
	int ret;

	for (i = 0; i < ARRAY_SIZE(g_files); i++) {
		/* Without the firmware buffer the module runs without firmware/image. */
		if (g_files[i].bNeedsFwBuffer && !SfAttInit())
			continue;
		if (g_files[i].patt)
			ret = sysfs_create_file(*g_files[i].ppko, &g_files[i].patt->attr);
		else
			ret = sysfs_create_bin_file(*g_files[i].ppko, g_files[i].pbin);
		if (ret)
			return ret;
	}
	return 0;
}

static int __init drv_init(void)
{
	if (_CreateTree())
		goto rollback;
	if (_CreateFiles()) {
		printk(KERN_ALERT "sysfs_create_file failed\n");
		goto rollback;
	}
	g_pwq = create_workqueue("VumoWrk");
	if (!g_pwq) {
		printk(KERN_ALERT "create_workqueue failed!\n");
		goto rollback;
	}
	setup_timer(&g_timer_list, _WorkScheduler, 0);
	g_timer_list.expires = jiffies + DRV_TIMER_PERIOD;
	add_timer(&g_timer_list);
	g_bTimerSetUp = true;
	_SetTimerRunning(1);
	_SetSysFsRunning(1);
	/* The first poll runs at once, not after three periods. */
	if (!queue_work(g_pwq, &g_sysFsWorkObj)) {
		printk(KERN_ALERT "%s: queue_work failed\n", __func__);
		goto rollback;
	}
	printk(KERN_ALERT "%s, Ctx: \"%s\"-(%d), HZ: %d\n", __func__, current->comm, current->pid, HZ);
	return 0;

rollback:
	_DrvTeardown();
	return -ENOMEM;
}

static void __exit drv_exit(void)
{
	_DrvTeardown();
	printk(KERN_ALERT "%s, Ctx: \"%s\"-(%d)\n", __func__, current->comm, current->pid);
}

module_init(drv_init);
module_exit(drv_exit);
