// The reply to a file's OPEN, able to let writers of one file run at once.
// By default the host's FUSE takes the file's inode lock for every write, so a
// second process writing the same attribute waits in the host until the first
// write returns, where sysfs would hand it to the driver, which answers EBUSY.
// The open flag that lifts this (parallel direct writes) has no field in
// libfuse 3.14's fuse_file_info, so this reply is built here.
#pragma once
#include <atomic>
#include <cstdint>
#include "vboard/fuse.hpp"

namespace vboard {

// What the host's FUSE offers, learnt from its INIT request.
struct HostFuse {
	std::atomic<bool> parallel_writes{false};
};

// Whether the kernel behind conn knows the parallel-writes flag (FUSE 7.36,
// Linux 6.2).
bool offers_parallel_writes(const fuse_conn_info &conn);

// The open_flags word of the reply: what libfuse's fuse_reply_open sends for fi,
// plus the parallel-writes flag when parallel_writes.
std::uint32_t open_flags(const fuse_file_info &fi, bool parallel_writes);

// fuse_reply_open(req, &fi), with the parallel-writes flag when parallel_writes.
int reply_open(fuse_req_t req, const fuse_file_info &fi, bool parallel_writes);

} // namespace vboard
