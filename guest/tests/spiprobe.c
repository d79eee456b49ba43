/*
 * spiprobe: drives /dev/spidev1.0 from user space, for the tests of the wire
 * and its round-trip figures.
 *
 *   spiprobe status      the controller's status query; prints the bytes that
 *                        come back in the next 16 one-byte transfers; exit 0
 *                        when an ACK (0xCC) and a reply frame came
 *   spiprobe one         one one-byte transfer; prints "ok" or the error
 *   spiprobe big N       one message of N zero bytes; prints "ok" or the error
 *   spiprobe rate N      N one-byte messages; prints the mean microseconds each
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static int xfer(int fd, const unsigned char *tx, unsigned char *rx, unsigned int len)
{
	struct spi_ioc_transfer t;

	memset(&t, 0, sizeof(t));
	t.tx_buf = (unsigned long)tx;
	t.rx_buf = (unsigned long)rx;
	t.len = len;
	t.speed_hz = 1000000;
	t.bits_per_word = 8;
	return ioctl(fd, SPI_IOC_MESSAGE(1), &t) < 0 ? -errno : 0;
}

static int report(int r)
{
	if (r) {
		printf("error %d %s\n", -r, strerror(-r));
		return 1;
	}
	printf("ok\n");
	return 0;
}

int main(int argc, char **argv)
{
	const char *cmd = argc > 1 ? argv[1] : "";
	const long n = argc > 2 ? atol(argv[2]) : 0;
	unsigned char zero = 0, in = 0;
	int fd = open("/dev/spidev1.0", O_RDWR);

	if (fd < 0) {
		perror("/dev/spidev1.0");
		return 1;
	}
	if (!strcmp(cmd, "status")) {
		/* length 3, checksum, command 0x23 */
		const unsigned char frame[3] = {3, 0x23, 0x23};
		unsigned char back[3];
		int acked = 0, i, r = xfer(fd, frame, back, 3);

		if (r)
			return report(r);
		for (i = 0; i < 16; i++) {
			if ((r = xfer(fd, &zero, &in, 1)))
				return report(r);
			printf("%02x%c", in, i == 15 ? '\n' : ' ');
			if (in == 0xCC && !acked)
				acked = 1;
			else if (acked == 1 && in)
				acked = 2; /* the reply's length byte */
		}
		/* the host's ACK of the reply, so that the next frame is taken as one */
		if ((r = xfer(fd, (const unsigned char[]){0xCC}, &in, 1)))
			return report(r);
		return acked == 2 ? 0 : 1;
	}
	if (!strcmp(cmd, "one"))
		return report(xfer(fd, &zero, &in, 1));
	if (!strcmp(cmd, "big") && n > 0) {
		unsigned char *tx = calloc(n, 1), *rx = calloc(n, 1);

		return report(tx && rx ? xfer(fd, tx, rx, n) : -ENOMEM);
	}
	if (!strcmp(cmd, "rate") && n > 0) {
		struct timespec a, b;
		long i;
		int r;

		clock_gettime(CLOCK_MONOTONIC, &a);
		for (i = 0; i < n; i++)
			if ((r = xfer(fd, &zero, &in, 1)))
				return report(r);
		clock_gettime(CLOCK_MONOTONIC, &b);
		printf("%ld transfers, %.1f us each\n", n,
		       ((b.tv_sec - a.tv_sec) * 1e9 + (b.tv_nsec - a.tv_nsec)) / 1e3 / n);
		return 0;
	}
	fprintf(stderr, "usage: spiprobe status | one | big N | rate N\n");
	return 2;
}
