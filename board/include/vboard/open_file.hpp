// What the bridge keeps per open file (FUSE file handle).
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include "vboard/control_dir.hpp"
#include "vboard/fuse.hpp"
#include "vk/kernel.hpp"

namespace vboard {

struct OpenFile {
	explicit OpenFile(vk::Process opener) : opener(std::move(opener)) {}
	~OpenFile()
	{
		if (poll_handle)
			fuse_pollhandle_destroy(poll_handle);
	}
	OpenFile(const OpenFile &) = delete;
	OpenFile &operator=(const OpenFile &) = delete;

	// The process that opened the file; release comes without a caller.
	vk::Process opener;
	// A sysfs file: its descriptor in the emulated kernel.
	int fd = -1;
	// A control file: the file and the content of the last read from offset 0.
	const ControlFile *control = nullptr;

	std::mutex mutex;
	std::optional<std::string> snapshot;	// guarded by mutex
	std::uint64_t seen = 0;			// guarded by mutex; a stream's end at the last read
	fuse_pollhandle *poll_handle = nullptr; // guarded by mutex; the latest poll's
};

} // namespace vboard
