// Recording fakes of the kernel services under kfile, ksync and kspi (compiled as
// in the module and linked into a host test).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include "driver_calls.hpp"
#include "linux/err.h"
#include "linux/errno.h"
#include "linux/fs.h"
#include "linux/mutex.h"
#include "linux/uaccess.h"
#include "linux/spi/spidev.h"

namespace vumotest::fakekernel {

struct Request {
	unsigned int cmd;
	std::uint32_t value;		 // what a write request passed
	spi_ioc_transfer transfer;	 // what a message request passed
	unsigned long fs;		 // the address limit during the call
};

struct Sleep {
	long ticks;
	long task_state;
};

struct State {
	file_operations fops{};
	file dev{};
	mm_segment_t fs{0xBF000000UL}; // a user thread's limit
	int open_error = 0;
	int open_flags = -1;
	umode_t open_mode = 0xFFFF;
	std::vector<unsigned long> open_fs, rw_fs;
	std::vector<fl_owner_t> closes;
	std::vector<int> fsync_datasync;
	std::vector<Request> requests;
	std::map<unsigned int, long> results;		 // ioctl result per request
	std::map<unsigned int, std::uint32_t> readback; // value a read request returns
	std::vector<std::string> locks;			 // "+name" / "-name"
	long task_state = 0;
	std::vector<Sleep> sleeps;
	long sleep_left = 0;
	std::vector<std::string> log;
};

State &state();
void reset();
long ioctl(struct file *f, unsigned int cmd, unsigned long arg);

} // namespace vumotest::fakekernel
