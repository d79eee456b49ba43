/*
 * Keeps the newest part of a text stream, addressed by offsets from the stream's start. first_ is
 * the offset of the oldest byte kept and grows as text is dropped.
 */
#include "vboard/log_buffer.hpp"
#include <algorithm>

namespace vboard {

void LogBuffer::append(std::string_view text)
{
	{
		std::lock_guard lock(mutex_);
		kept_.append(text);
		if (kept_.size() > kKeep) {
			// Drop whole lines, a quarter at a time, so that appends stay cheap.
			std::size_t cut = kept_.size() - kKeep * 3 / 4;
			// Searching from cut - 1 spares a line that begins exactly at cut.
			std::size_t nl = kept_.find('\n', cut - 1);
			cut = nl == std::string::npos ? kept_.size() : nl + 1;
			kept_.erase(0, cut);
			first_ += cut;
		}
	}
	std::lock_guard lock(listener_mutex_);
	if (listener_)
		listener_();
}

std::string LogBuffer::read(std::uint64_t off, std::size_t n) const
{
	std::lock_guard lock(mutex_);
	std::string out;
	if (off < first_) {
		const auto gap = static_cast<std::size_t>(std::min<std::uint64_t>(first_ - off, n));
		out.assign(gap, '\n');
		off += gap;
		n -= gap;
	}
	// If the gap used up n, off may still be below first_; the difference then wraps to a huge
	// value and nothing is appended.
	const std::uint64_t at = off - first_;
	if (at < kept_.size())
		out.append(kept_, static_cast<std::size_t>(at), n);
	return out;
}

std::uint64_t LogBuffer::end() const
{
	std::lock_guard lock(mutex_);
	return first_ + kept_.size();
}

void LogBuffer::set_listener(std::function<void()> listener)
{
	std::lock_guard lock(listener_mutex_);
	listener_ = std::move(listener);
}

} // namespace vboard
