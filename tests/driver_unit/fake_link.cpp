// The kernel and channel services ktiva.cpp calls, over a scripted link.
#include "fake_link.hpp"
#include "fake_printk.hpp"
#include "linux/jiffies.h"
#include "linux/printk.h"
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#undef jiffies // the kernel's macro; here the link's field of that name

namespace vumotest::fakelink {

Link &link()
{
	static Link l;
	return l;
}

void reset()
{
	link() = Link{};
	// The version variable lives outside Link, so replacing the link would not restore it.
	g_sw = -1;
}

namespace {

int receive(void *buf, std::size_t count)
{
	auto &l = link();
	// The count is taken before this transfer is added: with rx_error_after = 2, two transfers
	// succeed and the third and later ones fail. A negative value fails them from the first.
	bool fail = l.rx_error && (l.rx_error_after < 0 || l.rx_sizes.size() >= static_cast<std::size_t>(l.rx_error_after));
	l.rx_sizes.push_back(count);
	if (fail)
		return l.rx_error;
	// A short receive of 15 delivers 14 bytes; the last buffer byte stays unwritten and the
	// undelivered byte stays queued for the next transfer.
	std::size_t n = (l.short_rx && count > 1) ? count - 1 : count;
	auto *p = static_cast<std::uint8_t *>(buf);
	for (std::size_t i = 0; i < n; ++i) {
		if (l.rx.empty()) {
			p[i] = 0;
		} else {
			p[i] = l.rx.front();
			l.rx.pop_front();
		}
	}
	return static_cast<int>(n);
}

} // namespace
} // namespace vumotest::fakelink

int g_sw = -1;

int kspi_tx(file *, const void *data, std::size_t count)
{
	auto &l = vumotest::fakelink::link();
	if (l.tx_error)
		return l.tx_error;
	auto *p = static_cast<const std::uint8_t *>(data);
	l.tx.emplace_back(p, p + count);
	return static_cast<int>(count);
}

int kspi_rx(file *, void *buf, std::size_t count)
{
	return vumotest::fakelink::receive(buf, count);
}

int kspi_rx_byte(file *, unsigned char *pb)
{
	return vumotest::fakelink::receive(pb, 1);
}

int kspi_tx_byte(file *pf, unsigned int value)
{
	// Only the low byte goes out, so 0x1CC is sent as 0xCC, recorded as a message of its own.
	unsigned char b = static_cast<unsigned char>(value);
	return kspi_tx(pf, &b, 1);
}

long ksync_sleep_jiffies(long ticks)
{
	auto &l = vumotest::fakelink::link();
	if (ticks < 1)
		return 0;
	l.jiffies += static_cast<unsigned long>(ticks);
	// Keeps the counter at 32 bits where the host's long is wider: from 0xFFFFFF00, a sleep of 256
	// ticks lands on 0.
	l.jiffies &= 0xFFFFFFFFUL;
	++l.sleeps;
	return 0;
}

extern "C" unsigned long vk_jiffies(void)
{
	// Time moves only through ksync_sleep_jiffies, so a loop waiting for a deadline without
	// sleeping would never end.
	return vumotest::fakelink::link().jiffies;
}

extern "C" int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vumotest::fakeprintk::record(vumotest::fakelink::link().log, fmt, ap);
	va_end(ap);
	return n;
}
