// The simulated hardware's own control files (like debugfs), shown at
// kernel/debug/vumosim in the mount. They talk to the board model directly, not
// through the emulated kernel: they are the hardware's knobs, not the driver's.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vboard {

class LogBuffer;

struct ControlFile {
	std::string name;
	mode_t mode = 0444;		// permission bits
	bool binary = false;
	std::uint64_t size = 4096;	// what stat shows: 4096 for text, the record size for binary
	// The whole content; taken at an open file's first read and at every read
	// from offset 0, later reads are served from that copy.
	std::function<std::string()> show;
	// One write() call: 0 on success or a negative errno (nothing changed then).
	// Empty for read-only files.
	std::function<int(std::string_view)> store;
	// What a write must hold, said with the reason when one is refused.
	std::string takes;
	// What exactly was wrong with a refused write (may be empty, or return "").
	std::function<std::string(std::string_view)> explain;
	// A growing file instead of show: every read is served at its offset from the
	// live content, stat gives its current end, and poll reports POLLPRI|POLLERR
	// while it has grown since the open file's last read.
	LogBuffer *stream = nullptr;
};

class ControlDir {
public:
	ControlDir() = default;
	explicit ControlDir(std::vector<ControlFile> files) : files_(std::move(files)) {}
	const ControlFile *find(std::string_view name) const
	{
		for (const auto &f : files_)
			if (f.name == name)
				return &f;
		return nullptr;
	}
	const std::vector<ControlFile> &files() const { return files_; }

private:
	std::vector<ControlFile> files_;
};

// Where the control files appear, relative to the mount root.
inline constexpr std::string_view kControlPath = "/kernel/debug/vumosim";

} // namespace vboard
