/* Frame layer and command set of the controller link. All functions run in
 * process context with the SPI mutex held and may sleep. */
#include <linux/kernel.h>
#include <linux/jiffies.h>
#include <asm/unaligned.h>
#include "ktiva.h"
#include "kspi.h"
#include "ksync.h"
#include "sfsattrib.h"

/* HZ 1000: 2000 ticks * 1 ms = 2 s, one byte polled per tick = up to 2000 polls. */
#define TIVA_ACK_WAIT_TICKS 2000
/* 1000 ticks * 1 ms = 1 s for the length byte: 1 poll at once + 1 per tick. */
#define TIVA_REPLY_WAIT_TICKS 1000
/* Longest frame: 1 length + 1 checksum + 1 command + 252 data = 255 bytes; 256 reads cover
 * it; with a 1-tick sleep after reads 8, 16, ..., 248 a full run sleeps 31 ticks. */
#define TIVA_REVIVE_READS 256
/* The first controller software that knows the uptime command. */
#define TIVA_SW_UPTIME_MIN 275

/* ---------------------------------------------------------------- frame layer */

/* The helpers below log in the names of the public functions they serve. */

static int _ktiva_wait_ack_for(struct file *pf, unsigned long ticks)
{
	unsigned long deadline = jiffies + ticks;
	u8 b;
	int ret;

	do {
		ksync_sleep_jiffies(1);
		b = 0;
		ret = kspi_rx_byte(pf, &b);
		if (ret < 0)
			return ret;
		if (b == TIVA_NAK) {
			printk(KERN_ALERT "%s: received NAK!\n", "ktiva_wait_ack");
			return -ECOMM;
		}
		if (b == TIVA_ACK)
			return 0;
	} while (time_before(jiffies, deadline));
	printk(KERN_ALERT "%s: timeout!\n", "ktiva_wait_ack");
	return -ETIME;
}

int ktiva_wait_ack(struct file *pf)
{
	return _ktiva_wait_ack_for(pf, TIVA_ACK_WAIT_TICKS);
}

/* ack_ticks: how long the controller may take to acknowledge the frame. */
static int _ktiva_send_frame_for(struct file *pf, u8 cmd, const void *data, size_t count, unsigned long ack_ticks)
{
	const u8 *pb = (const u8 *)data;
	u8 frame[256];
	u8 sum = cmd;
	size_t i;
	int ret;

	if (count > TIVA_MAX_DATA) {
		printk(KERN_ALERT "%s: Invalid data length: %zu!\n", "ktiva_send_frame", count);
		return -ENOMEM;
	}
	if (!data && count) {
		printk(KERN_ALERT "%s: Invalid data pointer!\n", "ktiva_send_frame");
		return -EINVAL;
	}
	frame[0] = (u8)(count + 3);
	frame[2] = cmd;
	for (i = 0; i < count; i++) {
		frame[3 + i] = pb[i];
		sum = (u8)(sum + pb[i]);
	}
	frame[1] = sum;
	ret = kspi_tx(pf, frame, count + 3);
	if (ret < 0)
		return ret;
	ret = _ktiva_wait_ack_for(pf, ack_ticks);
	if (ret)
		return ret;
	return (int)count;
}

int ktiva_send_frame(struct file *pf, u8 cmd, const void *data, size_t count)
{
	return _ktiva_send_frame_for(pf, cmd, data, count, TIVA_ACK_WAIT_TICKS);
}

/* Polls single bytes until a non-zero length byte arrives: the first at once,
 * then one per tick until the reply deadline. */
static int _ktiva_recv_length(struct file *pf, u8 *plen, const char *pszName)
{
	unsigned long deadline = jiffies + TIVA_REPLY_WAIT_TICKS;
	int ret;

	*plen = 0;
	ret = kspi_rx_byte(pf, plen);
	if (ret < 0)
		return ret;
	while (*plen == 0) {
		ksync_sleep_jiffies(1);
		if (time_after_eq(jiffies, deadline)) {
			printk(KERN_ALERT "%s: timeout!\n", pszName);
			return -ETIME;
		}
		ret = kspi_rx_byte(pf, plen);
		if (ret < 0)
			return ret;
	}
	return 0;
}

/* Receives the rest of a frame whose length byte came already. */
static int _ktiva_recv_body(struct file *pf, u8 *frame, u8 len, const char *pszName)
{
	int ret;

	frame[0] = len;
	ret = kspi_rx(pf, frame + 1, len - 1);
	if (ret < 0)
		return ret;
	if (ret != len - 1) {
		printk(KERN_ALERT "%s: kspi_rx returned invalid lenght: %d!\n", pszName, ret);
		return -EPROTO;
	}
	return 0;
}

/* The checksum covers every byte after the length and checksum bytes. */
static u8 _ktiva_sum(const u8 *frame, u8 len)
{
	u8 sum = 0;
	int i;

	for (i = 2; i < len; i++)
		sum = (u8)(sum + frame[i]);
	return sum;
}

/* The two kinds of reply frame: the application echoes the command after the
 * checksum, the boot loader sends its data right after it. */
typedef enum _TivaFrameKind {
	TFK_Application = 3, /* length, checksum, command echo */
	TFK_BootLoader = 2,  /* length, checksum */
} TivaFrameKind;

/* One receive for both kinds; pszName is the public function's name for the log. */
static int _ktiva_recv(struct file *pf, TivaFrameKind kind, u8 cmd, void *buf, size_t capacity,
		       const char *pszName)
{
	const u8 hdr = (u8)kind;
	u8 frame[256];
	u8 len, sum;
	int ret, i;

	if (!buf && capacity) {
		printk(KERN_ALERT "%s: Invalid data pointer!\n", pszName);
		return -EINVAL;
	}
	ret = _ktiva_recv_length(pf, &len, pszName);
	if (ret < 0)
		return ret;
	if (len > capacity + hdr) {
		printk(KERN_ALERT "%s: Insufficient buffer length: %zu - need %hhu!\n", pszName, capacity,
		       (unsigned char)(len - hdr));
		return kind == TFK_Application ? -EINVAL : -ENOMEM;
	}
	if (len < hdr) {
		printk(KERN_ALERT "%s: received invalid lenght: %hhu!\n", pszName, len);
		return -EPROTO;
	}
	ret = _ktiva_recv_body(pf, frame, len, pszName);
	if (ret < 0)
		return ret;
	if (kind == TFK_Application && frame[2] != cmd) {
		printk(KERN_ALERT "%s: invalid command: %02hhX!\n", pszName, frame[2]);
		return -EPROTO;
	}
	sum = _ktiva_sum(frame, len);
	if (sum != frame[1]) {
		if (kind == TFK_BootLoader) {
			printk(KERN_ALERT "%s: checksum error: recv: 0x%02hhX, calc: 0x%02hhX!\n", pszName,
			       frame[1], sum);
			return -EPROTO;
		}
		printk(KERN_ALERT "%s: checksum err: [l=%hhu, c=0x%02hhX], recv: 0x%02hhX, calc: 0x%02hhX!\n",
		       pszName, len, frame[2], frame[1], sum);
		for (i = 3; i < len; i++)
			printk(KERN_ALERT "%02hhX ", frame[i]);
		printk(KERN_ALERT "\n");
		return -EPROTO;
	}
	if (capacity)
		memcpy(buf, frame + hdr, len - hdr);
	return len - hdr;
}

int ktiva_recv_frame(struct file *pf, u8 cmd, void *buf, size_t capacity)
{
	return _ktiva_recv(pf, TFK_Application, cmd, buf, capacity, __func__);
}

/* The boot loader echoes no command; cmd is not looked at. */
int ktiva_recv_bootloader_frame(struct file *pf, u8 cmd, void *buf, size_t capacity)
{
	return _ktiva_recv(pf, TFK_BootLoader, cmd, buf, capacity, __func__);
}

/* Reads out and discards what the controller still holds; a controller that waits
 * for the acknowledgement of a reply gets one at the end. */
int TivaRevive(struct file *pf)
{
	u8 b;
	int i, ret;

	for (i = 0;; i++) {
		b = 0;
		ret = kspi_rx_byte(pf, &b);
		if (ret < 0) {
			printk(KERN_ALERT "%s - kspi_rx_byte failed: %d\n", __func__, ret);
			return ret;
		}
		if (b == TIVA_ACK) {
			printk(KERN_ALERT "%s: loops: %d\n\n", __func__, i);
			return 0;
		}
		if (b == TIVA_NAK) {
			printk(KERN_ALERT "%s: received NAK\n", __func__);
			printk(KERN_ALERT "%s: loops: %d\n\n", __func__, i);
			return -1;
		}
		if (i && (i % 8) == 0)
			ksync_sleep_jiffies(1);
		if (i == TIVA_REVIVE_READS - 1)
			break;
	}
	ret = kspi_tx_byte(pf, TIVA_ACK);
	if (ret < 0) {
		printk(KERN_ALERT "%s - kspi_tx_byte failed: %d\n", __func__, ret);
		return ret;
	}
	printk(KERN_ALERT "%s: loops: %d\n\n", __func__, TIVA_REVIVE_READS);
	return -1;
}

/* Zero bytes that clock out the longest reply the controller may still hold (255
 * bytes and its delays) ... */
#define TIVA_RESYNC_DRAIN 256
/* ... and that end the packet a lone 0xCC begins in the boot loader: to it the size
 * of a packet too large for its buffer, whose 203 bytes it reads and drops. */
#define TIVA_RESYNC_FLUSH 204

/* After a failed exchange the controller may still hold a reply (behind an ACK that
 * came late, where TivaRevive would stop), or wait for the ACK of one: read out what
 * it holds, ACK, and clock the zeros that end the packet this ACK begins in a boot
 * loader that was not waiting for it. The application ignores a lone ACK. */
void TivaResync(struct file *pf)
{
	u8 buf[TIVA_RESYNC_DRAIN];

	kspi_rx(pf, buf, sizeof(buf));
	kspi_rx(pf, buf, sizeof(buf));
	kspi_tx_byte(pf, TIVA_ACK);
	kspi_rx(pf, buf, TIVA_RESYNC_FLUSH);
}

/* ------------------------------------------------------------- command helpers */

/* A command without a reply: 0 once the controller acknowledged the frame. */
static int _TivaCmdSend(struct file *pf, const char *pszName, u8 cmd, const void *req, size_t cbReq)
{
	int ret = ktiva_send_frame(pf, cmd, req, cbReq);

	if (ret == (int)cbReq)
		return 0;
	printk(KERN_ALERT "%s - ktiva_send_frame failed: %d!\n", pszName, ret);
	return ret < 0 ? ret : -EPROTO;
}

/* Request and reply (of the given kind) of exactly cbReply payload bytes. 0 when
 * the reply is complete; the caller then converts it and sends the host ACK. */
static int _TivaCmdQuery(struct file *pf, const char *pszName, u8 cmd, const void *req, size_t cbReq, void *reply,
			 size_t cbReply, TivaFrameKind kind)
{
	int ret = _TivaCmdSend(pf, pszName, cmd, req, cbReq);

	if (ret)
		return ret;
	if (kind == TFK_BootLoader)
		ret = ktiva_recv_bootloader_frame(pf, cmd, reply, cbReply);
	else
		ret = ktiva_recv_frame(pf, cmd, reply, cbReply);
	if (ret == (int)cbReply)
		return 0;
	printk(KERN_ALERT "%s - ktiva_recv_frame failed: %d\n", pszName, ret);
	return ret < 0 ? ret : -1;
}

static inline void _TivaHostAck(struct file *pf)
{
	kspi_tx_byte(pf, TIVA_ACK);
}

/* --------------------------------------------------------- application commands */

int TivaCmdPing(struct file *pf)
{
	int ret = ktiva_send_frame(pf, TIVA_CMD_PING, nullptr, 0);

	if (ret)
		printk(KERN_ALERT "%s - ktiva_send_frame failed: %d!\n", __func__, ret);
	return ret;
}

int TivaCmdGetStatus(struct file *pf, u8 *pstatus)
{
	u8 reply[1];
	int ret;

	if (!pstatus) {
		printk(KERN_ALERT "%s: Invalid data pointer!\n", __func__);
		return -EINVAL;
	}
	ret = _TivaCmdQuery(pf, __func__, TIVA_CMD_STATUS, nullptr, 0, reply, sizeof(reply), TFK_Application);
	if (ret)
		return ret;
	*pstatus = reply[0];
	_TivaHostAck(pf);
	return 0;
}

int TivaCmdGetFirmwareVersion(struct file *pf, int *phw, int *psw)
{
	u8 reply[8];
	int ret = _TivaCmdQuery(pf, __func__, TIVA_CMD_FW_VERSION, nullptr, 0, reply, sizeof(reply), TFK_Application);

	if (ret)
		return ret;
	if (phw)
		*phw = (int)get_unaligned_be32(reply);
	if (psw)
		*psw = (int)get_unaligned_be32(reply + 4);
	_TivaHostAck(pf);
	return 0;
}

/* Board temperature curve of the KTY sensor: raw value, tenths of a degree; the raw
 * value falls as the temperature rises, 125.0 C at 199 to -25.0 C at 3705. Between two
 * points the line through them, truncated: 351 -> 1000, 352 -> 1000 + (1 * -250) / 292 = 1000. */
static const s32 g_kty_tab[7][2] = {
	{199, 1250}, {351, 1000}, {643, 750}, {1185, 500}, {2048, 250}, {3025, 0}, {3705, -250},
};

static s32 _lin_kty(s32 r)
{
	const int last = (int)ARRAY_SIZE(g_kty_tab) - 1;
	int i;

	if (r <= g_kty_tab[0][0])
		return g_kty_tab[0][1];
	if (r >= g_kty_tab[last][0])
		return g_kty_tab[last][1];
	for (i = 0; i < last; i++) {
		if (g_kty_tab[i + 1][0] >= r)
			break;
	}
	return g_kty_tab[i][1] + ((r - g_kty_tab[i][0]) * (g_kty_tab[i + 1][1] - g_kty_tab[i][1])) /
					 (g_kty_tab[i + 1][0] - g_kty_tab[i][0]);
}

static_assert((0x0FFF * 4375) >> 12 == 4373, "UVers full scale 43.75 V");
static_assert((0x0FFF * 125) >> 10 == 499, "UBatV3 and UV3V6Bat full scale 5.00 V");
static_assert((0x0FFF * 570) >> 12 == 569, "UV5Vsys full scale 5.70 V");
static_assert(65535LL * 4375 <= 0x7FFFFFFF, "the largest product fits in s32");

int TivaCmdGetADC(struct file *pf, LPTIVA_ADC padc)
{
	u8 reply[12];
	int ret;

	if (!padc) {
		printk(KERN_ALERT "%s: Invalid struct pointer!\n", __func__);
		return -EINVAL;
	}
	ret = _TivaCmdQuery(pf, __func__, TIVA_CMD_GET_ADC, nullptr, 0, reply, sizeof(reply), TFK_Application);
	if (ret)
		return ret;
	/* Hundredths of a volt from 12-bit counts: r * full scale / 4096, with full scale
	 * 4375 (43.75 V), 125 * 4 = 500 (5.00 V) and 570 (5.70 V); 0x0FFF gives 4373,
	 * 499, 569. 65535 * 4375 < 2^31, so the products fit in s32. */
	padc->UVers = ((s32)get_unaligned_be16(reply + 0) * 4375) >> 12;
	padc->UBatV3 = ((s32)get_unaligned_be16(reply + 2) * 125) >> 10;
	padc->TempBoard = _lin_kty((s32)get_unaligned_be16(reply + 4));
	padc->UV5Vsys = ((s32)get_unaligned_be16(reply + 6) * 570) >> 12;
	padc->UV3V6Bat = ((s32)get_unaligned_be16(reply + 8) * 125) >> 10;
	padc->TempTIVA = (s32)get_unaligned_be16(reply + 10);
	_TivaHostAck(pf);
	return 0;
}

int TivaCmdGetUptime(struct file *pf, u64 *puptime)
{
	u8 reply[8];
	int ret;

	if (READ_ONCE(g_sw) < TIVA_SW_UPTIME_MIN)
		return -1;
	if (!puptime) {
		printk(KERN_ALERT "%s: Invalid data pointer!\n", __func__);
		return -EINVAL;
	}
	ret = _TivaCmdQuery(pf, __func__, TIVA_CMD_GET_UPTIME, nullptr, 0, reply, sizeof(reply), TFK_Application);
	if (ret)
		return ret;
	*puptime = ((u64)get_unaligned_be32(reply) << 32) | (u64)get_unaligned_be32(reply + 4);
	_TivaHostAck(pf);
	return 0;
}

int TivaCmdGetAddress(struct file *pf, u32 address, u32 *pvalue)
{
	u8 req[4], reply[4];
	int ret;

	if (!pvalue) {
		printk(KERN_ALERT "%s: Invalid data pointer!\n", __func__);
		return -EINVAL;
	}
	put_unaligned_be32(address, req);
	ret = _TivaCmdQuery(pf, __func__, TIVA_CMD_GET_ADDRESS, req, sizeof(req), reply, sizeof(reply), TFK_Application);
	if (ret)
		return ret;
	*pvalue = get_unaligned_be32(reply);
	_TivaHostAck(pf);
	return 0;
}

int TivaCmdSetAddress(struct file *pf, u32 address, u32 value)
{
	u8 req[8];

	put_unaligned_be32(address, req);
	put_unaligned_be32(value, req + 4);
	return _TivaCmdSend(pf, __func__, TIVA_CMD_SET_ADDRESS, req, sizeof(req));
}

/* The record is written only when all three reads succeed. */
int TivaCmdGetDeviceCaps(struct file *pf, LPTIVA_DCAP pcaps)
{
	static const u32 addrs[3] = {TIVA_ADDR_DID0, TIVA_ADDR_DID1, TIVA_ADDR_DC0};
	u32 words[3];
	int i, ret;

	for (i = 0; i < 3; i++) {
		ret = TivaCmdGetAddress(pf, addrs[i], &words[i]);
		if (ret) {
			printk(KERN_ALERT "%s - TivaCmdGetAddress failed: %d\n", __func__, ret);
			return ret;
		}
	}
	pcaps->DID0 = words[0];
	pcaps->DID1 = words[1];
	pcaps->DC0 = words[2];
	return 0;
}

static u32 _ScaleDutyCycle(u32 period, u32 duty)
{
	if (duty > 100)
		duty = 100;
	return (period * duty) / 100;
}

int TivaCmdSetBacklight(struct file *pf, u32 period, u32 duty)
{
	u8 req[8];

	put_unaligned_be32(period, req);
	put_unaligned_be32(_ScaleDutyCycle(period, duty), req + 4);
	return _TivaCmdSend(pf, __func__, TIVA_CMD_SET_BACKLIGHT, req, sizeof(req));
}

int TivaCmdGetI2C(struct file *pf, u8 device, u8 reg, u8 count, void *buf, size_t capacity)
{
	/* The reply lands here first, so a short one leaves the caller's buffer as it was. */
	u8 reply[TIVA_MAX_DATA];
	u8 req[3] = {device, reg, count};
	size_t cb = capacity < sizeof(reply) ? capacity : sizeof(reply);
	int ret;

	if (!buf) {
		printk(KERN_ALERT "%s: Invalid data pointer!\n", __func__);
		return -EINVAL;
	}
	ret = _TivaCmdSend(pf, __func__, TIVA_CMD_GET_I2C, req, sizeof(req));
	if (ret)
		return ret;
	ret = ktiva_recv_frame(pf, TIVA_CMD_GET_I2C, reply, cb);
	if (ret < 0 || (size_t)ret != capacity) {
		printk(KERN_ALERT "%s - ktiva_recv_frame failed: %d!\n", __func__, ret);
		return ret < 0 ? ret : -1;
	}
	memcpy(buf, reply, capacity);
	_TivaHostAck(pf);
	return (int)capacity;
}

int TivaCmdSetI2C(struct file *pf, u8 device, u8 reg, const void *data, size_t count)
{
	u8 req[512];

	if (!data) {
		printk(KERN_ALERT "%s: Invalid data pointer!\n", __func__);
		return -EINVAL;
	}
	if (count > sizeof(req) - 3) { /* not count + 3: that could wrap */
		printk(KERN_ALERT "%s: Invalid data size: %zu!\n", __func__, count);
		return -EINVAL;
	}
	memset(req, 0, sizeof(req));
	req[0] = device;
	req[1] = reg;
	req[2] = (u8)count;
	memcpy(req + 3, data, count);
	return _TivaCmdSend(pf, __func__, TIVA_CMD_SET_I2C, req, count + 3);
}

int TivaCmdGetMatSer(struct file *pf, LPTIVA_MAT_SER pms)
{
	u8 reply[sizeof(TIVA_MAT_SER)];
	int ret;

	if (!pms) {
		printk(KERN_ALERT "%s: Invalid data pointer!\n", __func__);
		return -EINVAL;
	}
	ret = _TivaCmdQuery(pf, __func__, TIVA_CMD_GET_MATSER, nullptr, 0, reply, sizeof(reply), TFK_BootLoader);
	if (ret)
		return ret;
	memcpy(pms->data, reply, sizeof(reply));
	_TivaHostAck(pf);
	return 0;
}

/* ----------------------------------------------------------- boot loader commands */

int TivaCmdStartBootloader(struct file *pf)
{
	return _TivaCmdSend(pf, __func__, TIVA_CMD_START_BOOTLOADER, nullptr, 0);
}

int TivaCmdGetBootloaderStatus(struct file *pf, u8 *pstatus)
{
	u8 reply[1];
	int ret;

	if (!pstatus) {
		printk(KERN_ALERT "%s: Invalid data pointer!\n", __func__);
		return -EINVAL;
	}
	ret = _TivaCmdQuery(pf, __func__, TIVA_CMD_BL_STATUS, nullptr, 0, reply, sizeof(reply), TFK_BootLoader);
	if (ret)
		return ret;
	*pstatus = reply[0];
	_TivaHostAck(pf);
	return 0;
}

/* The boot loader acknowledges the download only once it has erased every 1 KiB page
 * of the range: on top of the usual wait, 20 ticks (20 ms) per started KiB of the size
 * rounded up to whole 76-byte blocks, the rate the upload's download wait assumes
 * (256 KiB: 3450 blocks, 257 KiB, 5140 ticks). */
#define TIVA_BL_BLOCK_SIZE 76u
#define TIVA_BL_ERASE_TICKS_PER_KIB 20u
/* No image is larger than the firmware buffer (256 KiB, 257 KiB in whole blocks): a
 * size beyond it does not stretch the wait further. */
#define TIVA_BL_ERASE_MAX_KIB 257u

int TivaCmdStartDownload(struct file *pf, u32 address, size_t size)
{
	size_t nBlocks = size / TIVA_BL_BLOCK_SIZE + (size % TIVA_BL_BLOCK_SIZE ? 1 : 0);
	u32 nKiB = TIVA_BL_ERASE_MAX_KIB;
	u8 req[8];
	int ret;

	if (nBlocks <= TIVA_BL_ERASE_MAX_KIB * 1024u / TIVA_BL_BLOCK_SIZE)
		nKiB = ((address & 1023u) + (u32)nBlocks * TIVA_BL_BLOCK_SIZE + 1023u) / 1024u;
	if (nKiB > TIVA_BL_ERASE_MAX_KIB)
		nKiB = TIVA_BL_ERASE_MAX_KIB;
	printk(KERN_ALERT "%s: Addr.: 0x%08X, CB: %zu!\n", __func__, address, size);
	put_unaligned_be32(address, req);
	put_unaligned_be32((u32)size, req + 4);
	ret = _ktiva_send_frame_for(pf, TIVA_CMD_BL_DOWNLOAD, req, sizeof(req),
				    TIVA_ACK_WAIT_TICKS + TIVA_BL_ERASE_TICKS_PER_KIB * nKiB);
	if (ret == (int)sizeof(req))
		return 0;
	printk(KERN_ALERT "%s - ktiva_send_frame failed: %d!\n", __func__, ret);
	return ret < 0 ? ret : -EPROTO;
}

int TivaCmdSendDataBlock(struct file *pf, const void *data, size_t count)
{
	return _TivaCmdSend(pf, __func__, TIVA_CMD_BL_SEND_DATA, data, count);
}

int TivaCmdReset(struct file *pf)
{
	return _TivaCmdSend(pf, __func__, TIVA_CMD_BL_RESET, nullptr, 0);
}
