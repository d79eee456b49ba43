// A freshly booted kernel in virtual time and a process to enter it as.
#pragma once
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>
#include "vk/kernel.hpp"
#include "vk/log.hpp"
#include "vk/splat.hpp"
#include "sched.hpp"
// Module-facing headers last: their macros must not reach the standard headers.
#include "linux/jiffies.h"
#include "linux/mutex.h"
#include "linux/sched.h"
#include "linux/timer.h"
#include "linux/workqueue.h"
#undef current

namespace vktest {

class KernelTest : public testing::Test {
protected:
	vk::Kernel kernel;
	vk::Process proc{"tester", 100};

	// Runs fn as the test process inside the kernel.
	void in_kernel(const std::function<void()> &fn, const vk::Process *p = nullptr)
	{
		vk::detail::ProcessEntry e(p ? *p : proc);
		fn();
	}

	static std::uint64_t ticks() { return vk::ticks_since_boot(); }

	// The kinds of the splats so far, which are then forgotten.
	static std::vector<std::string> take_kinds()
	{
		std::vector<std::string> kinds;
		for (auto &s : vk::take_splats())
			kinds.push_back(s.kind);
		return kinds;
	}
};

} // namespace vktest
