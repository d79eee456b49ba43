/* User-space interface of the spidev driver (Linux 4.4 layout). */
#pragma once
#include "../../../linux/types.h"
#include "../../../linux/ioctl.h"

/* Defines the mode bits, the transfer record and the ioctl request codes with which a program
   drives an SPI device. A request code contains its argument's size, so a change to the record
   also changes the message codes; the assertions pin both. */
#define SPI_CPHA 0x01
#define SPI_CPOL 0x02
#define SPI_MODE_0 (0 | 0)
#define SPI_MODE_1 (0 | SPI_CPHA)
#define SPI_MODE_2 (SPI_CPOL | 0)
#define SPI_MODE_3 (SPI_CPOL | SPI_CPHA)
#define SPI_CS_HIGH 0x04
#define SPI_LSB_FIRST 0x08
#define SPI_3WIRE 0x10
#define SPI_LOOP 0x20
#define SPI_NO_CS 0x40
#define SPI_READY 0x80
#define SPI_TX_DUAL 0x100
#define SPI_TX_QUAD 0x200
#define SPI_RX_DUAL 0x400
#define SPI_RX_QUAD 0x800

#define SPI_IOC_MAGIC 'k'

/* Buffer addresses are 64-bit integers, not pointers, so the layout is the same for 32-bit and
   64-bit callers. */
struct spi_ioc_transfer {
	__u64 tx_buf;
	__u64 rx_buf;
	__u32 len;
	__u32 speed_hz;
	__u16 delay_usecs;
	__u8 bits_per_word;
	__u8 cs_change;
	__u8 tx_nbits;
	__u8 rx_nbits;
	__u16 pad;
};
static_assert(sizeof(struct spi_ioc_transfer) == 32, "the 4.4 transfer record is 32 bytes");

/* The size of N records, as long as it fits in the request's 14-bit size field. */
#define SPI_MSGSIZE(N)                                                                                   \
	((((N) * (sizeof(struct spi_ioc_transfer))) < (1 << _IOC_SIZEBITS)) ? ((N) * (sizeof(struct spi_ioc_transfer))) : 0)
/* The char array exists for its size alone. 511 records take 16352 bytes and fit; 512 would take
   16384, so the size becomes 0. */
#define SPI_IOC_MESSAGE(N) _IOW(SPI_IOC_MAGIC, 0, char[SPI_MSGSIZE(N)])

#define SPI_IOC_RD_MODE _IOR(SPI_IOC_MAGIC, 1, __u8)
#define SPI_IOC_WR_MODE _IOW(SPI_IOC_MAGIC, 1, __u8)
#define SPI_IOC_RD_LSB_FIRST _IOR(SPI_IOC_MAGIC, 2, __u8)
#define SPI_IOC_WR_LSB_FIRST _IOW(SPI_IOC_MAGIC, 2, __u8)
#define SPI_IOC_RD_BITS_PER_WORD _IOR(SPI_IOC_MAGIC, 3, __u8)
#define SPI_IOC_WR_BITS_PER_WORD _IOW(SPI_IOC_MAGIC, 3, __u8)
#define SPI_IOC_RD_MAX_SPEED_HZ _IOR(SPI_IOC_MAGIC, 4, __u32)
#define SPI_IOC_WR_MAX_SPEED_HZ _IOW(SPI_IOC_MAGIC, 4, __u32)
#define SPI_IOC_RD_MODE32 _IOR(SPI_IOC_MAGIC, 5, __u32)
#define SPI_IOC_WR_MODE32 _IOW(SPI_IOC_MAGIC, 5, __u32)

static_assert(SPI_IOC_WR_MODE == 0x40016b01 && SPI_IOC_RD_MODE == 0x80016b01, "request codes");
/* In 0x40206b00, 0x40 marks a write, 0x20 is the 32-byte record, 0x6b is 'k' and 00 the request
   number. */
static_assert(SPI_IOC_WR_MAX_SPEED_HZ == 0x40046b04 && SPI_IOC_MESSAGE(1) == 0x40206b00, "request codes");
