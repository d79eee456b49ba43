// The spidev character device: its settings and its message ioctl, as Linux 4.4's
// spidev and SPI core treat a kernel-side caller, in front of a byte-level slave.
#include "vsim/spidev.hpp"

#include <memory>
#include <cerrno>
#include <climits>
#include <cstring>
#include <span>
#include <chrono>
#include <vector>

#include "linux/fs.h"
#include "linux/uaccess.h"
#include "linux/spi/spidev.h"
#include "vk/chardev.hpp"
#include "vk/faults.hpp"
#include "vk/kernel.hpp"
#include "vsim/faults.hpp"
#include "vsim/spi_slave.hpp"

namespace vsim {
namespace {

// What the SPI master behind the node can do.
constexpr std::uint32_t kMasterModeBits = SPI_CPOL | SPI_CPHA | SPI_CS_HIGH;
constexpr std::uint32_t kSpidevModeMask = 0xFFF; // the mode bits spidev lets through to spi_setup
constexpr std::uint32_t kSpidevBufSize = 4096;	 // spidev's default bufsiz bounds a message
// What a transfer without a transmit buffer sends, when it is no longer than this.
constexpr std::uint8_t kZeros[kSpidevBufSize] = {};

struct RequestInfo {
	unsigned int code;
	SpiRequest request;
	const char *fault_point; // the kernel's fault-injection name
};

// In the order of their numbers, each write before its read: an entry is found
// from the request's number and direction.
constexpr RequestInfo kRequests[] = {
	{SPI_IOC_WR_MODE, SpiRequest::WrMode, "SPI_IOC_WR_MODE"},
	{SPI_IOC_RD_MODE, SpiRequest::RdMode, "SPI_IOC_RD_MODE"},
	{SPI_IOC_WR_LSB_FIRST, SpiRequest::WrMode, "SPI_IOC_WR_LSB_FIRST"},
	{SPI_IOC_RD_LSB_FIRST, SpiRequest::RdMode, "SPI_IOC_RD_LSB_FIRST"},
	{SPI_IOC_WR_BITS_PER_WORD, SpiRequest::WrBits, "SPI_IOC_WR_BITS_PER_WORD"},
	{SPI_IOC_RD_BITS_PER_WORD, SpiRequest::RdBits, "SPI_IOC_RD_BITS_PER_WORD"},
	{SPI_IOC_WR_MAX_SPEED_HZ, SpiRequest::WrSpeed, "SPI_IOC_WR_MAX_SPEED_HZ"},
	{SPI_IOC_RD_MAX_SPEED_HZ, SpiRequest::RdSpeed, "SPI_IOC_RD_MAX_SPEED_HZ"},
	{SPI_IOC_WR_MODE32, SpiRequest::WrMode, "SPI_IOC_WR_MODE32"},
	{SPI_IOC_RD_MODE32, SpiRequest::RdMode, "SPI_IOC_RD_MODE32"},
};

// The entry of a settings request; kRequests' size when there is none.
std::size_t request_index(unsigned int request)
{
	const std::size_t i = (_IOC_NR(request) - 1) * 2 + (_IOC_DIR(request) == _IOC_READ ? 1 : 0);
	return i < std::size(kRequests) && kRequests[i].code == request ? i : std::size(kRequests);
}

bool is_message(unsigned int request)
{
	return _IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == _IOC_NR(SPI_IOC_MESSAGE(0)) &&
	       _IOC_DIR(request) == _IOC_WRITE;
}

void *user_ptr(std::uint64_t address)
{
	return reinterpret_cast<void *>(static_cast<std::uintptr_t>(address));
}

// A message's bytes to or from the caller, after its address limit was tested
// (message()). A poll's are one to three bytes: moved without a call.
[[gnu::always_inline]] inline void copy_bytes(void *to, const void *from, std::size_t n)
{
	auto *d = static_cast<std::uint8_t *>(to);
	const auto *s = static_cast<const std::uint8_t *>(from);
	if (n >= 4) {
		if (n > 8) {
			std::memcpy(d, s, n);
			return;
		}
		// Two four-byte moves that overlap for fewer than eight.
		std::uint32_t head, tail;
		std::memcpy(&head, s, 4);
		std::memcpy(&tail, s + n - 4, 4);
		std::memcpy(d, &head, 4);
		std::memcpy(d + n - 4, &tail, 4);
		return;
	}
	if (n == 0)
		return;
	// The first, middle and last byte: all of one to three.
	const std::uint8_t a = s[0], b = s[n / 2], c = s[n - 1];
	d[0] = a;
	d[n / 2] = b;
	d[n - 1] = c;
}

} // namespace

struct Spidev::Impl {
	Impl(std::string p, SpiSlave &s, vk::Mutex &l, Faults &f) : path(std::move(p)), slave(s), lock(l), faults(f) {}

	std::string path;
	SpiSlave &slave;
	vk::Mutex &lock;
	Faults &faults VK_GUARDED_BY(lock);
	SpidevSettings settings VK_GUARDED_BY(lock);
	std::uint16_t mode16 = 0; // spi->mode, bits beyond the u8 included
	bool cs_asserted VK_GUARDED_BY(lock) = false;
	bool hidden VK_GUARDED_BY(lock) = false;
	file_operations fops{};
	std::unique_ptr<vk::CharDevice> node;

	long settings_ioctl(const RequestInfo &r, unsigned long arg);
};

namespace {

int spidev_open(inode *node, file *f)
{
	auto *d = static_cast<Spidev::Impl *>(node->i_private);
	vk::MutexLock g(d->lock);
	// A node taken away: the path no longer leads to the device.
	if (d->hidden || d->faults.nodev)
		return -ENOENT;
	f->private_data = d;
	return 0;
}

int spidev_release(inode *, file *)
{
	return 0;
}

// Kept out of spidev_ioctl, so that a message does not pay for this part's frame.
[[gnu::noinline]] long settings_request(Spidev::Impl *d, unsigned int request, unsigned long arg)
{
	// A poll opens the node and sets it up each time: these are reached as often.
	static const auto settings_points = [] {
		std::vector<vk::faults::Site> v;
		for (const auto &r : kRequests)
			v.emplace_back(r.fault_point);
		return v;
	}();
	const std::size_t i = request_index(request);
	if (i == std::size(kRequests))
		return -ENOTTY;
	if (int e = settings_points[i].check())
		return e;
	return d->settings_ioctl(kRequests[i], arg);
}

// Inline into the ioctl (their stack frames keep the compiler from it): a poll's
// message then costs one frame.
template <std::size_t Extent>
[[gnu::always_inline]] inline long run(Spidev::Impl &d, std::span<const spi_ioc_transfer, Extent> xfers)
{
	const std::size_t n = xfers.size();
	// Transfer i's bytes at [offset, offset + len) of tx and of rx; a message
	// within bufsiz (every poll's) on the stack.
	std::uint8_t tx_few[kSpidevBufSize], rx_few[kSpidevBufSize];
	std::unique_ptr<std::uint8_t[]> many_bytes;
	std::uint8_t *tx = tx_few, *rx = rx_few;
	std::uint32_t dev_speed_hz;
	// Transfer i's outgoing bytes: its copy in tx, or zeros.
	const auto mosi = [&](std::size_t i, std::size_t offset) {
		return xfers[i].tx_buf || xfers[i].len > sizeof kZeros ? tx + offset : kZeros;
	};
	// Clocks transfer i out and in (the lock held), then lets its wire time pass.
	const auto clock_out = [&](std::size_t i, std::size_t offset) VK_REQUIRES(d.lock) {
		const auto &x = xfers[i];
		const std::span<const std::uint8_t> out(mosi(i, offset), x.len);
		const std::span<std::uint8_t> in(rx + offset, x.len);
		// cs_change: a pulse between transfers, or chip select left asserted after the last.
		const bool deselect = (i + 1 == n) != static_cast<bool>(x.cs_change);
		if (!d.cs_asserted && deselect) {
			d.slave.cycle(out, in);
			return;
		}
		if (!d.cs_asserted) {
			d.slave.select();
			d.cs_asserted = true;
		}
		d.slave.transfer_block(out, in);
		if (deselect) {
			d.slave.deselect();
			d.cs_asserted = false;
		}
	};
	const auto wire_time = [&](const spi_ioc_transfer &x) {
		std::uint32_t speed = x.speed_hz ? x.speed_hz : dev_speed_hz;
		if (speed == 0 || speed > kMasterMaxSpeedHz)
			speed = kMasterMaxSpeedHz;
		// 8 bit times per byte: 8 us at 1 MHz.
		const std::uint64_t wire_ns = static_cast<std::uint64_t>(x.len) * 8 * kNsPerSec / speed;
		vk::consume_time(std::chrono::nanoseconds(wire_ns + std::uint64_t{x.delay_usecs} * 1000));
	};
	{
		// The checks, the copy in and the first transfer under one hold of the
		// lock: a poll's message is a single transfer.
		vk::MutexLock g(d.lock);
		if (!d.faults.ioctl_errno.empty())
			if (auto it = d.faults.ioctl_errno.find(SpiRequest::Message); it != d.faults.ioctl_errno.end())
				return -it->second;
		dev_speed_hz = d.settings.max_speed_hz;
		// spidev's bounce buffers: the receive lengths and the transmit lengths each fit
		// bufsiz (a transfer without that buffer needs none); the total fits an int.
		std::uint64_t total = 0, tx_total = 0, rx_total = 0;
		for (std::size_t i = 0; i < n; i++) {
			const auto &x = xfers[i];
			total += x.len;
			if (total > INT_MAX)
				return -EMSGSIZE;
			if (x.rx_buf && (rx_total += x.len) > kSpidevBufSize)
				return -EMSGSIZE;
			if (x.tx_buf && (tx_total += x.len) > kSpidevBufSize)
				return -EMSGSIZE;
			if (x.bits_per_word > 32)
				return -EINVAL;
		}
		if (total > kSpidevBufSize) {
			many_bytes = std::make_unique_for_overwrite<std::uint8_t[]>(2 * total);
			tx = many_bytes.get();
			rx = tx + total;
		}
		for (std::size_t i = 0, offset = 0; i < n; offset += xfers[i].len, i++) {
			if (xfers[i].tx_buf)
				copy_bytes(tx + offset, user_ptr(xfers[i].tx_buf), xfers[i].len);
			else if (mosi(i, offset) != kZeros)
				std::memset(tx + offset, 0, xfers[i].len);
		}
		clock_out(0, 0);
	}
	wire_time(xfers[0]);
	std::size_t total = xfers[0].len;
	for (std::size_t i = 1; i < n; total += xfers[i].len, i++) {
		{
			vk::MutexLock g(d.lock);
			clock_out(i, total);
		}
		wire_time(xfers[i]);
	}

	for (std::size_t i = 0, offset = 0; i < n; offset += xfers[i].len, i++)
		if (xfers[i].rx_buf)
			copy_bytes(user_ptr(xfers[i].rx_buf), rx + offset, xfers[i].len);
	return static_cast<long>(total);
}

// In a frame of its own, so that the ioctl's holds one set of bounce buffers.
[[gnu::noinline]] long run_many(Spidev::Impl &d, std::span<const spi_ioc_transfer> xfers)
{
	return run(d, xfers);
}

[[gnu::always_inline]] inline long message(Spidev::Impl &d, unsigned int request, unsigned long arg)
{
	const unsigned int size = _IOC_SIZE(request);
	if (size % sizeof(spi_ioc_transfer))
		return -EINVAL;
	const std::size_t n = size / sizeof(spi_ioc_transfer);
	if (n == 0)
		return 0;
	// Every copy of the message from and to the caller tests the task's address
	// limit, which only the task changes, and not within the ioctl: tested once
	// here, where the first copy (of the transfer records) would fail.
	if (!segment_eq(get_fs(), KERNEL_DS))
		return -EFAULT;
	// A poll's messages are single transfers: that case is laid out without
	// loops, its record copied as a few moves.
	if (n == 1) {
		spi_ioc_transfer x;
		std::memcpy(&x, user_ptr(arg), sizeof x);
		return run(d, std::span<const spi_ioc_transfer, 1>(&x, 1));
	}
	// On the stack, as a poll makes many messages of few transfers; not per host
	// thread, as the task that makes one may give the CPU up in the middle.
	constexpr std::size_t kFew = 8;
	spi_ioc_transfer few[kFew];
	std::unique_ptr<spi_ioc_transfer[]> many;
	spi_ioc_transfer *const xfers = n > kFew ? (many = std::make_unique_for_overwrite<spi_ioc_transfer[]>(n)).get() : few;
	std::memcpy(xfers, user_ptr(arg), size);
	return run_many(d, std::span<const spi_ioc_transfer>(xfers, n));
}

// In a frame of its own (the bounce buffers'), which the settings requests, as
// frequent as a poll's opens, then do not set up.
[[gnu::noinline]] long message_request(Spidev::Impl *d, unsigned int request, unsigned long arg)
{
	static const vk::faults::Site message_point("SPI_IOC_MESSAGE");
	if (int e = message_point.check())
		return e;
	return message(*d, request, arg);
}

long spidev_ioctl(file *f, unsigned int request, unsigned long arg)
{
	auto *d = static_cast<Spidev::Impl *>(f->private_data ? f->private_data : f->f_inode->i_private);
	if (_IOC_TYPE(request) != SPI_IOC_MAGIC)
		return -ENOTTY;
	if (!is_message(request))
		return settings_request(d, request, arg);
	return message_request(d, request, arg);
}

} // namespace

long Spidev::Impl::settings_ioctl(const RequestInfo &r, unsigned long arg)
{
	void *p = user_ptr(arg);
	vk::MutexLock g(lock);
	if (!faults.ioctl_errno.empty())
		if (auto it = faults.ioctl_errno.find(r.request); it != faults.ioctl_errno.end())
			return -it->second;

	const unsigned int size = _IOC_SIZE(r.code);
	if (_IOC_DIR(r.code) == _IOC_READ) {
		std::uint32_t v = 0;
		switch (r.request) {
		case SpiRequest::RdMode:
			v = r.code == SPI_IOC_RD_LSB_FIRST ? ((mode16 & SPI_LSB_FIRST) ? 1 : 0) : mode16 & kSpidevModeMask;
			if (r.code == SPI_IOC_RD_MODE && faults.readback_mode)
				v = *faults.readback_mode;
			break;
		case SpiRequest::RdBits:
			v = faults.readback_bits.value_or(settings.bits_per_word);
			break;
		case SpiRequest::RdSpeed:
			v = faults.readback_speed.value_or(settings.max_speed_hz);
			break;
		default:
			return -ENOTTY;
		}
		// Each size copied as a constant one: a single move.
		const std::uint8_t b = static_cast<std::uint8_t>(v);
		return (size == 1 ? copy_to_user(p, &b, 1) : copy_to_user(p, &v, sizeof v)) ? -EFAULT : 0;
	}

	std::uint32_t v = 0;
	std::uint8_t b = 0;
	if (size == 1 ? copy_from_user(&b, p, 1) : copy_from_user(&v, p, sizeof v))
		return -EFAULT;
	if (size == 1)
		v = b;
	switch (r.request) {
	case SpiRequest::WrMode: {
		std::uint32_t mode = v;
		if (r.code == SPI_IOC_WR_LSB_FIRST)
			mode = v ? (mode16 | SPI_LSB_FIRST) : (mode16 & ~SPI_LSB_FIRST);
		else if (mode & ~kSpidevModeMask)
			return -EINVAL;
		// spi_setup refuses bits the master cannot do; the device keeps its mode.
		if (mode & ~kMasterModeBits)
			return -EINVAL;
		mode16 = static_cast<std::uint16_t>(mode);
		settings.mode = static_cast<std::uint8_t>(mode);
		return 0;
	}
	case SpiRequest::WrBits:
		if (v > 32)
			return -EINVAL;
		settings.bits_per_word = static_cast<std::uint8_t>(v ? v : 8); // 0 means 8
		return 0;
	case SpiRequest::WrSpeed:
		settings.max_speed_hz = v;
		return 0;
	default:
		return -ENOTTY;
	}
}

Spidev::Spidev(std::string path, SpiSlave &slave, vk::Mutex &lock, Faults &faults)
	: impl_(std::make_unique<Impl>(std::move(path), slave, lock, faults))
{
	impl_->fops.open = spidev_open;
	impl_->fops.release = spidev_release;
	impl_->fops.unlocked_ioctl = spidev_ioctl;
	impl_->node = std::make_unique<vk::CharDevice>(impl_->path, &impl_->fops, impl_.get(), 0600);
}

Spidev::~Spidev() = default;

const std::string &Spidev::path() const
{
	return impl_->path;
}

void Spidev::remove_node()
{
	vk::MutexLock g(impl_->lock);
	impl_->hidden = true;
}

void Spidev::restore_node()
{
	vk::MutexLock g(impl_->lock);
	impl_->hidden = false;
}

bool Spidev::node_present() const
{
	vk::MutexLock g(impl_->lock);
	return !impl_->hidden && !impl_->faults.nodev;
}

SpidevSettings Spidev::settings() const
{
	vk::MutexLock g(impl_->lock);
	return impl_->settings;
}

ClockFn kernel_clock()
{
	return &vk::now_ns;
}

} // namespace vsim
