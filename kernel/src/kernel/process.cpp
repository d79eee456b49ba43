// User-space identities entering the kernel, with their pending-signal mark.
#include "cpu.hpp"

namespace vk {

using detail::booted_cpu;

Process::Process(std::string comm, pid_t pid, Cred cred) : state_(std::make_shared<State>())
{
	state_->comm = std::move(comm);
	state_->pid = pid;
	state_->cred = cred;
}

Process::Process(CommSource comm_of, pid_t pid, Cred cred) : state_(std::make_shared<State>())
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
		if (t->pstate == state_ && t->run == detail::Task::Run::Blocked && t->interruptible)
			hit.push_back(t);
	for (auto *t : hit)
		detail::wake(*booted_cpu, t, detail::Wake::Signal);
	detail::dispatch(*booted_cpu);
	detail::run_fibers(*booted_cpu, lk);
}

void Process::clear_signal() const { state_->signal.store(false, std::memory_order_release); }
bool Process::signal_pending() const { return state_->signal.load(std::memory_order_acquire); }

} // namespace vk
