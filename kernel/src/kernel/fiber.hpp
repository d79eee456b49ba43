// A fiber: a stack of its own and a body that runs on whichever host thread
// resumes it, until it suspends itself back to that thread or ends. The kernel's
// own threads are fibers, so handing the one CPU to one of them is a switch on
// the host thread that hands it over, not a wake-up of another host thread
// (which on a busy host waits for a free host CPU).
#pragma once
#include <ucontext.h>
#include <cstddef>
#include <functional>

namespace vk::detail {

class Fiber {
public:
	explicit Fiber(std::function<void()> body);
	~Fiber();
	Fiber(const Fiber &) = delete;
	Fiber &operator=(const Fiber &) = delete;

	// Runs the fiber on the calling host thread until it suspends or ends.
	void resume();
	// From inside a fiber: back to the host thread that resumed it.
	static void suspend();
	bool ended() const { return ended_; }

private:
	static void entry(unsigned hi, unsigned lo);
	void start_switch(void **fake_stack, const void *bottom, std::size_t size);
	void finish_switch(void *fake_stack, const void **bottom, std::size_t *size);

	std::function<void()> body_;
	void *stack_ = nullptr;
	std::size_t stack_size_;
	ucontext_t self_{}, host_{};
	bool ended_ = false;
	// The host stack to switch back to, for AddressSanitizer.
	const void *host_bottom_ = nullptr;
	std::size_t host_size_ = 0;
	// The fibers of ThreadSanitizer (in its builds only).
	[[maybe_unused]] void *tsan_self_ = nullptr;
	[[maybe_unused]] void *tsan_host_ = nullptr;
};

} // namespace vk::detail
