// User-space identities entering the kernel, with their pending-signal mark.
#include <cstddef>
#include <memory>
#include <new>
#include "cpu.hpp"

namespace vk {

using detail::booted_cpu;

namespace {

// A caller may make a Process per call (the mount does, per request), freed on
// the thread that makes the next one: each thread keeps the blocks of the last
// few states it freed for the next ones it makes, instead of the heap's round trip.
constexpr std::size_t state_block = 128;
constexpr std::size_t spare_states = 4;
static_assert(sizeof(Process::State) + 4 * sizeof(void *) <= state_block, "a state and its counts fit a block");

struct SpareStates;
[[gnu::tls_model("initial-exec")]] constinit thread_local SpareStates *tl_states = nullptr;
// Set once the thread's blocks are freed (its thread-locals' end): later states
// are freed to the heap.
[[gnu::tls_model("initial-exec")]] constinit thread_local bool states_gone = false;
struct SpareStates {
	~SpareStates()
	{
		tl_states = nullptr;
		states_gone = true;
		for (std::size_t i = 0; i < n; ++i)
			::operator delete(blocks[i]);
	}
	void *blocks[spare_states];
	std::size_t n = 0;
};
thread_local SpareStates states;

SpareStates *thread_states()
{
	if (SpareStates *sp = tl_states)
		return sp;
	if (states_gone)
		return nullptr;
	return tl_states = &states;
}

// What make_shared allocates for a state (the state with its counts), from the
// thread's spare blocks when it has one.
template <class T> struct StateAllocator {
	using value_type = T;
	static constexpr bool pooled = sizeof(T) <= state_block && alignof(T) <= alignof(std::max_align_t);
	StateAllocator() = default;
	template <class U> StateAllocator(const StateAllocator<U> &) {}
	T *allocate(std::size_t n)
	{
		if (!pooled || n != 1)
			return static_cast<T *>(::operator new(n * sizeof(T)));
		if (SpareStates *sp = thread_states(); sp && sp->n > 0)
			return static_cast<T *>(sp->blocks[--sp->n]);
		return static_cast<T *>(::operator new(state_block));
	}
	void deallocate(T *p, std::size_t n)
	{
		if (pooled && n == 1)
			if (SpareStates *sp = thread_states(); sp && sp->n < spare_states) {
				sp->blocks[sp->n++] = p;
				return;
			}
		::operator delete(p);
	}
	template <class U> bool operator==(const StateAllocator<U> &) const { return true; }
};

std::shared_ptr<Process::State> new_state() { return std::allocate_shared<Process::State>(StateAllocator<Process::State>{}); }

} // namespace

Process::Process(std::string comm, pid_t pid, Cred cred) : state_(new_state())
{
	state_->comm = std::move(comm);
	state_->pid = pid;
	state_->cred = cred;
}

Process::Process(CommSource comm_of, pid_t pid, Cred cred) : state_(new_state())
{
	state_->comm_source = comm_of;
	state_->pid = pid;
	state_->cred = cred;
}

const std::string &Process::comm() const
{
	State &s = *state_;
	if (s.comm_source)
		std::call_once(s.comm_once, [&s] { s.comm = s.comm_source(s.pid); });
	return s.comm;
}
pid_t Process::pid() const { return state_->pid; }
const Cred &Process::cred() const { return state_->cred; }

void Process::raise_signal() const
{
	state_->signal.store(true, std::memory_order_release);
	if (!booted_cpu)
		return;
	detail::CpuUniqueLock lk(booted_cpu->m);
	std::vector<detail::Task *> hit;
	for (auto *t : booted_cpu->tasks)
		if (t->pstate == state_.get() && t->run == detail::Task::Run::Blocked && t->interruptible)
			hit.push_back(t);
	for (auto *t : hit)
		detail::wake(*booted_cpu, t, detail::Wake::Signal);
	detail::dispatch(*booted_cpu);
	detail::run_fibers(*booted_cpu, lk);
}

void Process::clear_signal() const { state_->signal.store(false, std::memory_order_release); }
bool Process::signal_pending() const { return state_->signal.load(std::memory_order_acquire); }

} // namespace vk
