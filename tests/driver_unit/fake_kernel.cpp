// The kernel services that kfile.cpp, ksync.cpp and kspi.cpp call, as recording
// fakes, and a spidev-like file whose ioctl answers from a script.
#include "fake_kernel.hpp"
#include "fake_printk.hpp"
#include "linux/jiffies.h"
#include "linux/printk.h"
#include "linux/sched.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vumotest::fakekernel {

State &state()
{
	static State s;
	return s;
}

void reset()
{
	// Assigning a fresh State also empties the file and its operation table, so both pointers are
	// set again afterwards; they point into the one static State, which never moves.
	state() = State{};
	state().fops.unlocked_ioctl = &ioctl;
	state().dev.f_op = &state().fops;
}

long ioctl(struct file *, unsigned int cmd, unsigned long arg)
{
	auto &s = state();
	// The address limit is captured here and the request stored before its result is looked up, so
	// a call scripted to fail is recorded too.
	Request r{cmd, 0, {}, s.fs.seg};
	auto size = _IOC_SIZE(cmd);
	if (cmd == SPI_IOC_MESSAGE(1)) {
		std::memcpy(&r.transfer, reinterpret_cast<const void *>(arg), sizeof(r.transfer));
		// The first byte sent stands for the message; a transfer without a send buffer or with
		// length 0 leaves the value 0.
		if (r.transfer.tx_buf && r.transfer.len)
			r.value = *reinterpret_cast<const std::uint8_t *>(r.transfer.tx_buf);
	} else if (_IOC_DIR(cmd) & _IOC_WRITE) {
		// Copies as many bytes as the request number encodes into a zeroed 32-bit field, so a
		// one-byte argument leaves the other three bytes 0. A larger argument than four bytes
		// would not fit.
		std::memcpy(&r.value, reinterpret_cast<const void *>(arg), size);
	}
	s.requests.push_back(r);
	auto it = s.results.find(cmd);
	long result = it != s.results.end() ? it->second : 0;
	if (result < 0)
		return result;
	// A message that does not fail reports its transfer length whatever non-negative result was
	// scripted: with length 3, a scripted 0 still returns 3.
	if (cmd == SPI_IOC_MESSAGE(1))
		return r.transfer.len;
	if (_IOC_DIR(cmd) & _IOC_READ) {
		std::uint32_t v = s.readback.count(cmd) ? s.readback[cmd] : 0;
		std::memcpy(reinterpret_cast<void *>(arg), &v, size);
	}
	return result;
}

} // namespace vumotest::fakekernel

using vumotest::fakekernel::state;

extern "C" struct file *filp_open(const char *, int flags, umode_t mode)
{
	auto &s = state();
	s.open_fs.push_back(s.fs.seg);
	s.open_flags = flags;
	s.open_mode = mode;
	if (s.open_error)
		return static_cast<struct file *>(ERR_PTR(s.open_error));
	return &s.dev;
}

extern "C" int filp_close(struct file *, fl_owner_t id)
{
	state().closes.push_back(id);
	return 0;
}

extern "C" int vfs_fsync(struct file *, int datasync)
{
	state().fsync_datasync.push_back(datasync);
	// The flush fails on every call, which makes it visible whether the caller passes the error
	// on.
	return -EIO;
}

extern "C" ssize_t vfs_read(struct file *, char *, size_t count, loff_t *pos)
{
	auto &s = state();
	// The position advances by the full count but the buffer is left untouched, so a caller sees
	// its own old bytes after a read.
	s.rw_fs.push_back(s.fs.seg);
	*pos += static_cast<loff_t>(count);
	return static_cast<ssize_t>(count);
}

extern "C" ssize_t vfs_write(struct file *, const char *, size_t count, loff_t *pos)
{
	auto &s = state();
	s.rw_fs.push_back(s.fs.seg);
	*pos += static_cast<loff_t>(count);
	return static_cast<ssize_t>(count);
}

extern "C" mm_segment_t get_fs(void)
{
	return state().fs;
}

extern "C" void set_fs(mm_segment_t fs)
{
	state().fs = fs;
}

extern "C" void mutex_lock(struct mutex *lock)
{
	// Only the order of calls is kept; nothing blocks, so locking a held mutex twice shows up as
	// two "+" entries instead of a hang.
	state().locks.push_back(std::string("+") + lock->name);
}

extern "C" void mutex_unlock(struct mutex *lock)
{
	state().locks.push_back(std::string("-") + lock->name);
}

extern "C" void vk_set_current_state(long st)
{
	state().task_state = st;
}

extern "C" long schedule_timeout(long timeout)
{
	auto &s = state();
	// Returns at once, pairing the ticks with the task state set last. That state is not put back
	// to running afterwards, so a later sleep without a new state records the old one.
	s.sleeps.push_back({timeout, s.task_state});
	return s.sleep_left;
}

extern "C" unsigned long msecs_to_jiffies(unsigned int m)
{
	return m; // HZ = 1000
}

extern "C" int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vumotest::fakeprintk::record(state().log, fmt, ap);
	va_end(ap);
	return n;
}
