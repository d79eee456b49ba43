/* SPI channel on top of spidev. Every caller holds the SPI mutex. */
#include <linux/kernel.h>
#include <linux/spi/spidev.h>
#include "kspi.h"
#include "kfile.h"

/* The controller's SSI slave: mode 3 (clock idle high, sampled on the second edge),
 * 8-bit words; 1 MHz = 1 us per bit, 8 us per byte, 255-byte frame ~2 ms. */
#define KSPI_MODE SPI_MODE_3
#define KSPI_BITS 8
#define KSPI_SPEED_HZ 1000000

// Logs a failure under the name passed in, so the message points to the wrapper that was called,
// and hands the negative errno on unchanged.
static int _kspi_ioctl(struct file *pf, unsigned int req, void *arg, const char *pszName)
{
	long ret = kf_ioctl(pf, req, (unsigned long)arg);

	if (ret < 0)
		printk(KERN_ALERT "%s: kf_ioctl failed: %d\n", pszName, (int)ret);
	return (int)ret;
}

int kspi_write_mode(struct file *pf, u32 mode)
{
	// The request takes a pointer to a single byte, so the value is narrowed into a local first;
	// bits above the low eight are dropped.
	u8 v = (u8)mode;
	return _kspi_ioctl(pf, SPI_IOC_WR_MODE, &v, __func__);
}

int kspi_read_mode(struct file *pf, u8 *pmode)
{
	return _kspi_ioctl(pf, SPI_IOC_RD_MODE, pmode, __func__);
}

int kspi_write_bits_per_word(struct file *pf, u32 bits)
{
	u8 v = (u8)bits;
	return _kspi_ioctl(pf, SPI_IOC_WR_BITS_PER_WORD, &v, __func__);
}

int kspi_read_bits_per_word(struct file *pf, u8 *pbits)
{
	return _kspi_ioctl(pf, SPI_IOC_RD_BITS_PER_WORD, pbits, __func__);
}

int kspi_write_max_speed_hz(struct file *pf, u32 speed)
{
	u32 v = speed;
	return _kspi_ioctl(pf, SPI_IOC_WR_MAX_SPEED_HZ, &v, __func__);
}

int kspi_read_max_speed_hz(struct file *pf, u32 *pspeed)
{
	return _kspi_ioctl(pf, SPI_IOC_RD_MAX_SPEED_HZ, pspeed, __func__);
}

/* One transfer of one message; zero speed, word size and delay use the device's
 * settings, zero cs_change releases chip select after it. */
static int _kspi_message(struct file *pf, const void *tx, void *rx, size_t count, const char *pszName)
{
	struct spi_ioc_transfer tr;
	long ret;

	memset(&tr, 0, sizeof(tr));
	// Going through unsigned long widens a pointer to the 64-bit field without a size mismatch on
	// a 32-bit target. A null buffer becomes 0, which spidev takes as "no data in this direction".
	tr.tx_buf = (__u64)(unsigned long)tx;
	tr.rx_buf = (__u64)(unsigned long)rx;
	tr.len = (__u32)count;
	// On success spidev returns the number of bytes transferred, not 0, so callers test for a
	// negative value or compare with the length they asked for, as _ktiva_recv_body does with len
	// - 1.
	ret = kf_ioctl(pf, SPI_IOC_MESSAGE(1), (unsigned long)&tr);
	if (ret < 0)
		printk(KERN_ALERT "%s failed: %d\n", pszName, (int)ret);
	return (int)ret;
}

int kspi_tx(struct file *pf, const void *data, size_t count)
{
	return _kspi_message(pf, data, nullptr, count, __func__);
}

int kspi_rx(struct file *pf, void *buf, size_t count)
{
	// With no transmit buffer the bus shifts out zeros while reading; TivaResync relies on this to
	// clock zero bytes into the controller.
	return _kspi_message(pf, nullptr, buf, count, __func__);
}

int kspi_tx_rx(struct file *pf, const void *data, void *buf, size_t count)
{
	return _kspi_message(pf, data, buf, count, __func__);
}

int kspi_rx_byte(struct file *pf, u8 *pb)
{
	return kspi_rx(pf, pb, 1);
}

int kspi_tx_byte(struct file *pf, u32 value)
{
	// The transfer needs an address, and the ioctl returns only after the message is done, so a
	// byte on the stack lives long enough.
	u8 b = (u8)value;
	return kspi_tx(pf, &b, 1);
}

int kspi_tx_rx_byte(struct file *pf, u32 value, u8 *pb)
{
	u8 b = (u8)value;
	return kspi_tx_rx(pf, &b, pb, 1);
}

// Stops at the first setting that fails or reads back differently, and reports 0 rather than an
// errno; KSpiOpen turns that into -EIO.
int KSpiInit(struct file *pf)
{
	u8 mode = 0, bits = 0;
	u32 speed = 0;

	if (kspi_write_mode(pf, KSPI_MODE) < 0) {
		printk(KERN_ALERT "%s: kspi_write_mode failed!\n", __func__);
		return 0;
	}
	if (kspi_read_mode(pf, &mode) < 0) {
		printk(KERN_ALERT "%s: kspi_read_mode failed!\n", __func__);
		return 0;
	}
	if (mode != KSPI_MODE) {
		printk(KERN_ALERT "%s: Invalid mode!\n", __func__);
		return 0;
	}
	if (kspi_write_bits_per_word(pf, KSPI_BITS) < 0) {
		printk(KERN_ALERT "%s: kspi_write_bits_per_word failed!\n", __func__);
		return 0;
	}
	if (kspi_read_bits_per_word(pf, &bits) < 0) {
		printk(KERN_ALERT "%s: kspi_read_bits_per_word failed!\n", __func__);
		return 0;
	}
	if (bits != KSPI_BITS) {
		printk(KERN_ALERT "%s: Invalid bits per word!\n", __func__);
		return 0;
	}
	if (kspi_write_max_speed_hz(pf, KSPI_SPEED_HZ) < 0) {
		printk(KERN_ALERT "%s: kspi_write_max_speed_hz failed!\n", __func__);
		return 0;
	}
	if (kspi_read_max_speed_hz(pf, &speed) < 0) {
		printk(KERN_ALERT "%s: kspi_read_max_speed_hz failed!\n", __func__);
		return 0;
	}
	if (speed != KSPI_SPEED_HZ) {
		printk(KERN_ALERT "%s: Invalid max. speed!\n", __func__);
		return 0;
	}
	return 1;
}

/* The settings stay in the spidev device; nothing to undo. */
void KSpiExit(struct file *)
{
}

// On success *pret is left untouched and the caller owns the handle: it must end the exchange with
// kf_close, which also releases the SPI mutex.
struct file *KSpiOpen(const char *pszName, int open_error, int *pret)
{
	struct file *pf = kf_open_locked(KF_SPI_DEVICE, O_RDWR, 0);

	if (!pf) {
		printk(KERN_ALERT "%s: kf_open_locked failed\n", pszName);
		*pret = open_error;
		return nullptr;
	}
	if (!KSpiInit(pf)) {
		printk(KERN_ALERT "%s: KSpiInit failed\n", pszName);
		// Without this close the mutex would stay held and the next exchange would block.
		kf_close(pf);
		*pret = -EIO;
		return nullptr;
	}
	return pf;
}
