/*
 * What travels over /dev/vumowire between the vumowire SPI master (kernel) and
 * the controller model in user space (vumopeer).
 *
 * read() returns one transfer: struct vumowire_req, then len bytes going out
 * on MOSI (zeros when the transfer has no transmit buffer). It blocks until a
 * transfer is waiting (or fails with EAGAIN under O_NONBLOCK); poll() reports
 * POLLIN then. A buffer too small for the transfer gets EMSGSIZE and the
 * transfer stays waiting.
 *
 * write() answers it: struct vumowire_reply with the request's seq, then,
 * when status is 0, exactly len bytes, which the transfer receives on MISO.
 * A negative errno in status fails the transfer (and its message) with that
 * error instead, with nothing after the reply header. A reply to a transfer
 * that is no longer waiting (it timed out) gets ESTALE; one of the wrong size
 * EINVAL.
 */
#ifndef VUMOWIRE_H
#define VUMOWIRE_H

#include <linux/types.h>

#define VUMOWIRE_MAGIC 0x57554d56u /* "VMUW" read as little-endian bytes */
#define VUMOWIRE_MAX_LEN 65536u

/* vumowire_req.flags */
#define VUMOWIRE_CS_START 0x01 /* chip select is asserted before this transfer */
#define VUMOWIRE_CS_END 0x02   /* and released after it */
#define VUMOWIRE_HAS_TX 0x04
#define VUMOWIRE_HAS_RX 0x08

struct vumowire_req {
	__u32 magic;
	__u32 seq;
	__u32 len;
	__u32 speed_hz;
	__u16 delay_usecs;
	__u8 bits_per_word;
	__u8 flags;
	__u16 mode; /* the device's SPI mode bits (CPHA 0x01, CPOL 0x02, CS_HIGH 0x04) */
	__u16 pad;
};

struct vumowire_reply {
	__u32 seq;
	__s32 status;
};

#endif
