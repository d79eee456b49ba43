/*
 * pollwait: waits with poll(POLLPRI) for a sysfs file to change, as a program
 * watching a notified file does.
 *
 *   pollwait [-t] FILE MS [COUNT]
 *
 * Opens FILE, reads it, then COUNT times (default 1) waits up to MS
 * milliseconds for POLLPRI and reads it again from offset 0; prints each value
 * read after a wake-up on a line of its own, and with -t before it the
 * milliseconds waited. Exit 0 when every wait woke, 1 on
 * a time-out (after printing "timeout"), 2 on an error.
 */
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int read_value(int fd, char *buf, size_t size)
{
	ssize_t n = pread(fd, buf, size - 1, 0);

	if (n < 0) {
		perror("pread");
		return -1;
	}
	buf[n] = 0;
	return 0;
}

int main(int argc, char **argv)
{
	char buf[256];
	struct pollfd p;
	int count, i, timed = argc > 1 && !strcmp(argv[1], "-t");

	argc -= timed;
	argv += timed;
	if (argc < 3) {
		fprintf(stderr, "usage: pollwait [-t] FILE MS [COUNT]\n");
		return 2;
	}
	count = argc > 3 ? atoi(argv[3]) : 1;
	p.fd = open(argv[1], O_RDONLY);
	p.events = POLLPRI;
	if (p.fd < 0) {
		perror(argv[1]);
		return 2;
	}
	if (read_value(p.fd, buf, sizeof(buf)))
		return 2;
	for (i = 0; i < count; i++) {
		struct timespec a, b;
		int r;

		clock_gettime(CLOCK_MONOTONIC, &a);
		r = poll(&p, 1, atoi(argv[2]));
		clock_gettime(CLOCK_MONOTONIC, &b);

		if (r < 0) {
			perror("poll");
			return 2;
		}
		if (r == 0 || !(p.revents & POLLPRI)) {
			printf("timeout\n");
			return 1;
		}
		if (read_value(p.fd, buf, sizeof(buf)))
			return 2;
		if (timed)
			printf("%ld ", (b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000);
		printf("%s\n", buf);
		fflush(stdout);
	}
	return 0;
}
