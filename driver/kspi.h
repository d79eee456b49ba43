/* Byte channel to the controller over the spidev device's ioctl interface. */
#pragma once
#include <linux/types.h>
#include <linux/fs.h>

int kspi_write_mode(struct file *pf, u32 mode);
int kspi_read_mode(struct file *pf, u8 *pmode);
int kspi_write_bits_per_word(struct file *pf, u32 bits);
int kspi_read_bits_per_word(struct file *pf, u8 *pbits);
int kspi_write_max_speed_hz(struct file *pf, u32 speed);
int kspi_read_max_speed_hz(struct file *pf, u32 *pspeed);

/* One chip-select cycle each; the byte count or a negative errno. */
int kspi_tx(struct file *pf, const void *data, size_t count);
int kspi_rx(struct file *pf, void *buf, size_t count);
int kspi_tx_rx(struct file *pf, const void *data, void *buf, size_t count);
int kspi_rx_byte(struct file *pf, u8 *pb);
int kspi_tx_byte(struct file *pf, u32 value);
int kspi_tx_rx_byte(struct file *pf, u32 value, u8 *pb);

/* Mode 3, 8 bits, 1 MHz, written and read back: 1 when all match, else 0. */
int KSpiInit(struct file *pf);
void KSpiExit(struct file *pf);

/* The start of an exchange outside the work items: kf_open_locked (SPI mutex taken)
 * and KSpiInit. The handle, or null with *pret set to open_error when the open failed
 * or to -EIO when the set-up failed (the device is closed again then). */
struct file *KSpiOpen(const char *pszName, int open_error, int *pret);
