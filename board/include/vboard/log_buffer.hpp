// The kernel log as a growing text file (the "kmsg" control file): every line
// since boot at its own offset, so a reader that re-reads from where it stopped
// (or tail -f) follows it. Only the latest kKeep bytes are held; what was
// dropped before them reads as empty lines, so offsets stay those of the whole log.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vboard {

class LogBuffer {
public:
	static constexpr std::size_t kKeep = 4 << 20;

	void append(std::string_view text);
	// Up to n bytes from offset off; empty at or past the end.
	std::string read(std::uint64_t off, std::size_t n) const;
	// Bytes written since boot: the file's size.
	std::uint64_t end() const;
	// Called after each append, outside the buffer's lock; empty to stop.
	void set_listener(std::function<void()> listener);

private:
	mutable std::mutex mutex_;
	std::string kept_;	     // guarded by mutex_
	std::uint64_t first_ = 0;    // offset of kept_[0]; guarded by mutex_
	std::function<void()> listener_; // guarded by listener_mutex_
	std::mutex listener_mutex_;
};

} // namespace vboard
