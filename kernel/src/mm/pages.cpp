// The page allocator: page-aligned blocks of 2^order pages. Fresh blocks are
// poisoned (the kernel does not zero them) so that code relying on zeroed memory
// shows up; each block remembers who allocated it for the unload checks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include "vk/thread_annotations.hpp"

#include "log.hpp"
#include "pages_impl.hpp"
#include "vk/faults.hpp"
#include "vk/splat.hpp"
#include "linux/gfp.h"

namespace vk::detail {
namespace {

// Hands out page blocks from the host heap and records each one's order and creator in a
// mutex-guarded table keyed by address. Both allocating entry points go through allocate;
// free_pages looks an address up before giving memory back, so unknown addresses and wrong orders
// become misuse reports. free_pages_in and free_all_pages sweep leftovers through free_matching.
// The order limit of 10 caps a block at 1024 pages.
constexpr unsigned max_order = 10; // MAX_ORDER - 1
constexpr gfp_t gfp_wait = __GFP_DIRECT_RECLAIM;

struct Block {
	unsigned order;
	std::uintptr_t creator;
};

// Device models may allocate from host threads too, so the table has its own lock.
struct Table {
	vk::Mutex mu;
	std::map<unsigned long, Block> blocks VK_GUARDED_BY(mu);
};

Table &table()
{
	static Table t;
	return t;
}

std::string describe(unsigned long addr, const Block &b)
{
	char s[96];
	std::snprintf(s, sizeof s, "%lu page(s) at 0x%lx (order %u) not freed", 1UL << b.order, addr, b.order);
	return s;
}

// The predicate is a plain function pointer and captures nothing, so the range travels beside it;
// r may be null only for a predicate that ignores it.
std::vector<std::string> free_matching(bool (*pred)(const Block &, const AddressRange *), const AddressRange *r)
{
	std::vector<std::string> out;
	auto &t = table();
	vk::MutexLock lock(t.mu);
	for (auto it = t.blocks.begin(); it != t.blocks.end();) {
		if (pred(it->second, r)) {
			out.push_back(describe(it->first, it->second));
			std::free(reinterpret_cast<void *>(it->first));
			it = t.blocks.erase(it);
		} else {
			++it;
		}
	}
	return out;
}

unsigned long allocate(gfp_t gfp, unsigned order, std::uintptr_t creator)
{
	if (gfp & gfp_wait)
		might_sleep("__get_free_pages");
	if (faults::check("__get_free_pages"))
		return 0;
	if (order > max_order)
		return 0;
	std::size_t bytes = PAGE_SIZE << order;
	void *p = std::aligned_alloc(PAGE_SIZE, bytes);
	if (!p)
		return 0;
	std::memset(p, (gfp & __GFP_ZERO) ? 0 : 0x5A, bytes);
	auto addr = reinterpret_cast<unsigned long>(p);
	auto &t = table();
	vk::MutexLock lock(t.mu);
	t.blocks[addr] = Block{order, creator};
	return addr;
}

} // namespace

std::vector<std::string> free_pages_in(const AddressRange &module)
{
	return free_matching(
		[](const Block &b, const AddressRange *r) {
			return r->contains(reinterpret_cast<const void *>(b.creator));
		},
		&module);
}

std::vector<std::string> free_all_pages()
{
	return free_matching([](const Block &, const AddressRange *) { return true; }, nullptr);
}

} // namespace vk::detail

using namespace vk::detail;

extern "C" unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	// The return address is read here, not in allocate, where it could point into this function
	// instead of its caller.
	return allocate(gfp_mask, order, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

extern "C" unsigned long get_zeroed_page(gfp_t gfp_mask)
{
	return allocate(gfp_mask | __GFP_ZERO, 0, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

extern "C" void free_pages(unsigned long addr, unsigned int order)
{
	if (addr == 0)
		return;
	auto &t = table();
	vk::UniqueLock lock(t.mu);
	auto it = t.blocks.find(addr);
	if (it == t.blocks.end()) {
		lock.unlock();
		char s[96];
		std::snprintf(s, sizeof s, "free_pages: 0x%lx is not an allocated block (freed twice?)\n", addr);
		vk::report_splat("misuse", s);
		return;
	}
	if (it->second.order != order) {
		// Copied before unlocking, since another thread may erase the entry meanwhile.
		unsigned had = it->second.order;
		lock.unlock();
		char s[112];
		std::snprintf(s, sizeof s, "free_pages: block 0x%lx of order %u freed with order %u\n", addr, had, order);
		vk::report_splat("misuse", s);
		lock.lock();
		// The table was unlocked during the report, so the iterator may be stale and the block
		// already freed. If it is still there, the whole block is freed despite the wrong order.
		it = t.blocks.find(addr);
		if (it == t.blocks.end())
			return;
	}
	// Erase comes before free: once freed, the address could be reissued to another thread, whose
	// new entry this erase would then remove.
	t.blocks.erase(it);
	lock.unlock();
	std::free(reinterpret_cast<void *>(addr));
}
