#include "fiber.hpp"
#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifndef __has_feature
#define __has_feature(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define VK_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) || __has_feature(thread_sanitizer)
#include <sanitizer/tsan_interface.h>
#define VK_TSAN 1
#endif

namespace vk::detail {
namespace {

// Sanitizer builds need the room: their frames are much larger.
constexpr std::size_t kStackSize = std::size_t{1} << 20;

// The fiber the calling host thread runs, for suspend().
thread_local Fiber *tl_fiber = nullptr;

// ASan's swapcontext interceptor prints a warning on standard error at its first
// call, which would land in vumosim's own messages. The switches are announced to
// ASan already, so its interceptor adds nothing: swap by getcontext/setcontext.
void swap_context(ucontext_t *save, const ucontext_t *to)
{
#ifdef VK_ASAN
	volatile bool resumed = false;
	getcontext(save);
	if (!resumed) {
		resumed = true;
		setcontext(to);
	}
#else
	swapcontext(save, to);
#endif
}

} // namespace

Fiber::Fiber(std::function<void()> body) : body_(std::move(body)), stack_size_(kStackSize)
{
	const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
	// One guard page below the stack, so an overflow faults instead of writing on.
	void *m = ::mmap(nullptr, stack_size_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
			 -1, 0);
	if (m == MAP_FAILED) {
		std::fputs("vkernel: no memory for a kernel thread's stack\n", stderr);
		std::abort();
	}
	::mprotect(m, page, PROT_NONE);
	stack_ = static_cast<char *>(m) + page;
#ifdef VK_ASAN
	// A stack mapped where an ended fiber's was may still carry its poisoning.
	__asan_unpoison_memory_region(stack_, stack_size_);
#endif
	getcontext(&self_);
	self_.uc_stack.ss_sp = stack_;
	self_.uc_stack.ss_size = stack_size_;
	self_.uc_link = nullptr;
	const auto p = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this));
	makecontext(&self_, reinterpret_cast<void (*)()>(&Fiber::entry), 2, static_cast<unsigned>(p >> 32),
		    static_cast<unsigned>(p & 0xffffffffu));
#ifdef VK_TSAN
	tsan_self_ = __tsan_create_fiber(0);
#endif
}

Fiber::~Fiber()
{
#ifdef VK_TSAN
	__tsan_destroy_fiber(tsan_self_);
#endif
	const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
	::munmap(static_cast<char *>(stack_) - page, stack_size_ + page);
}

void Fiber::start_switch(void **fake_stack, const void *bottom, std::size_t size)
{
#ifdef VK_ASAN
	__sanitizer_start_switch_fiber(fake_stack, bottom, size);
#else
	(void)fake_stack, (void)bottom, (void)size;
#endif
}

void Fiber::finish_switch(void *fake_stack, const void **bottom, std::size_t *size)
{
#ifdef VK_ASAN
	__sanitizer_finish_switch_fiber(fake_stack, bottom, size);
#else
	(void)fake_stack, (void)bottom, (void)size;
#endif
}

void Fiber::resume()
{
	tl_fiber = this;
	void *fake = nullptr;
	start_switch(&fake, stack_, stack_size_);
#ifdef VK_TSAN
	tsan_host_ = __tsan_get_current_fiber();
	__tsan_switch_to_fiber(tsan_self_, 0);
#endif
	swap_context(&host_, &self_);
	finish_switch(fake, nullptr, nullptr);
	tl_fiber = nullptr;
}

void Fiber::suspend()
{
	Fiber *f = tl_fiber;
	void *fake = nullptr;
	f->start_switch(&fake, f->host_bottom_, f->host_size_);
#ifdef VK_TSAN
	__tsan_switch_to_fiber(f->tsan_host_, 0);
#endif
	swap_context(&f->self_, &f->host_);
	// Resumed, maybe by another host thread: f is a local, not read from the thread.
	f->finish_switch(fake, &f->host_bottom_, &f->host_size_);
}

void Fiber::entry(unsigned hi, unsigned lo)
{
	auto *f = reinterpret_cast<Fiber *>(static_cast<std::uintptr_t>((static_cast<std::uint64_t>(hi) << 32) | lo));
	f->finish_switch(nullptr, &f->host_bottom_, &f->host_size_);
	f->body_();
	f->ended_ = true;
	// Never resumed again: no fake stack to keep.
	f->start_switch(nullptr, f->host_bottom_, f->host_size_);
#ifdef VK_TSAN
	__tsan_switch_to_fiber(f->tsan_host_, 0);
#endif
	setcontext(&f->host_);
}

} // namespace vk::detail
