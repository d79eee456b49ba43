// A booted kernel, a reading process and attributes whose handlers record what
// the kernel hands them.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sched.hpp"
#include "vk/fs.hpp"
#include "vk/kernel.hpp"
#include "vk/splat.hpp"
#include "linux/errno.h"
#include "linux/fcntl.h"
#include "linux/kobject.h"
#include "linux/sysfs.h"
#include "linux/sched.h"
#undef current

namespace fstest {

// What one attribute's handlers saw and will answer.
struct Probe {
	int show_calls = 0;
	std::string text = "hello";
	long show_result = -1; // -1: the text's length
	// Needs show_result set to zero or more, as this path uses it directly as a length, without
	// the -1 fallback. With 5000 the handler fills 4096 bytes but still returns 5000, so a test
	// can claim more than a page.
	bool fill_page = false; // write show_result bytes of 'x'
	std::vector<unsigned char> page_seen; // the page as show() found it
	std::string show_comm;
	int show_pid = 0;

	int store_calls = 0;
	std::string stored;
	bool nul_after = false;
	// The marker is -2 here, so a test can make the handler return -1 but not -2.
	long store_result = -2; // -2: the count

	int bin_calls = 0;
	long long bin_off = -1;
	std::size_t bin_count = 0;
	long bin_result = -2; // -2: the count
	std::string written;
};

// One object serves every handler, whichever attribute is called, so two attributes in one test
// add to the same counters.
inline Probe g_probe;

inline ssize_t probe_show(kobject *, kobj_attribute *, char *buf)
{
	auto &p = g_probe;
	p.show_calls++;
	// Taken before anything is written, so a test can see what the buffer held on entry. It reads
	// a whole 4096 bytes, whatever the text's length.
	p.page_seen.assign(buf, buf + 4096);
	if (task_struct *t = get_current()) {
		p.show_comm = t->comm;
		p.show_pid = t->pid;
	}
	if (p.fill_page) {
		std::memset(buf, 'x', static_cast<std::size_t>(std::min(p.show_result, 4096L)));
		return p.show_result;
	}
	// Copies no terminating NUL and checks no bound, so the text has to fit in the page.
	std::memcpy(buf, p.text.data(), p.text.size());
	return p.show_result == -1 ? static_cast<ssize_t>(p.text.size()) : p.show_result;
}

inline ssize_t probe_store(kobject *, kobj_attribute *, const char *buf, size_t count)
{
	auto &p = g_probe;
	p.store_calls++;
	p.stored.assign(buf, count);
	// Looks one byte past the data, so the caller's buffer must extend at least that far.
	p.nul_after = buf[count] == '\0';
	return p.store_result == -2 ? static_cast<ssize_t>(count) : p.store_result;
}

inline ssize_t probe_bin_read(file *, kobject *, bin_attribute *, char *buf, loff_t off, size_t count)
{
	auto &p = g_probe;
	p.bin_calls++;
	p.bin_off = off;
	p.bin_count = count;
	// Each byte is the low byte of its own file offset, so the data shows where a read began:
	// offset 20 gives 20, 21, 22. The pattern repeats every 256 bytes.
	for (size_t i = 0; i < count; ++i)
		buf[i] = static_cast<char>((off + i) & 0xff);
	return p.bin_result == -2 ? static_cast<ssize_t>(count) : p.bin_result;
}

inline ssize_t probe_bin_write(file *, kobject *, bin_attribute *, char *buf, loff_t off, size_t count)
{
	auto &p = g_probe;
	p.bin_calls++;
	p.bin_off = off;
	p.bin_count = count;
	p.written.assign(buf, count);
	return p.bin_result == -2 ? static_cast<ssize_t>(count) : p.bin_result;
}

// GoogleTest builds a new fixture object for each test, so each one boots its own kernel. The
// kernel is declared before the process and therefore outlives it.
class FsTest : public ::testing::Test {
protected:
	vk::Kernel kernel;
	vk::Process proc{"cat", 321};

	// The probe is global and would otherwise carry counts and forced results into the next test.
	// A derived SetUp has to call this one.
	void SetUp() override { g_probe = Probe{}; }

	// The process entry lasts until f has returned, so everything in f runs as proc.
	template <class F>
	auto in_kernel(F f)
	{
		vk::detail::ProcessEntry e(proc);
		return f();
	}

	kobject *mkdir(const char *name, kobject *parent = nullptr)
	{
		return in_kernel([&] { return kobject_create_and_add(name, parent); });
	}
	void put(kobject *k)
	{
		in_kernel([&] {
			kobject_put(k);
			return 0;
		});
	}
	int add(kobject *k, const kobj_attribute &a)
	{
		return in_kernel([&] { return sysfs_create_file(k, &a.attr); });
	}
	int add(kobject *k, const bin_attribute &a)
	{
		return in_kernel([&] { return sysfs_create_bin_file(k, &a); });
	}
	void remove(kobject *k, const kobj_attribute &a)
	{
		in_kernel([&] {
			sysfs_remove_file(k, &a.attr);
			return 0;
		});
	}
	// sysfs_notify, then lets the kernel's notify worker deliver it.
	void notify(kobject *k, const char *attr)
	{
		in_kernel([&] {
			sysfs_notify(k, nullptr, attr);
			return 0;
		});
		vk::run_ticks(0);
	}

	// The read, write and close helpers below pass proc, whichever process opened the descriptor.
	int open(const std::string &path, int flags, const vk::Process *as = nullptr)
	{
		return vk::fs::open(as ? *as : proc, path, flags);
	}
	std::pair<long, std::string> read(int fd, std::size_t n)
	{
		std::string b(n, '\0');
		long r = vk::fs::read(proc, fd, b.data(), n);
		// On an error or end of file the string becomes empty; the negative code survives only in
		// the first member of the pair.
		b.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
		return {r, b};
	}
	long write(int fd, const std::string &s) { return vk::fs::write(proc, fd, s.data(), s.size()); }
	void close(int fd) { EXPECT_EQ(vk::fs::close(proc, fd), 0); }
};

} // namespace fstest
