// What the bus decoder saw, and its trace.
#include "board_impl.hpp"

namespace vsim {

void Board::set_bus_sink(BusSink sink)
{
	vk::MutexLock g(impl_->lock);
	impl_->tap.set_sink(std::move(sink));
}

Board::Status Board::status() const
{
	vk::MutexLock g(impl_->lock);
	return {impl_->controller.mode(), impl_->tap.counters(), impl_->faults.list()};
}

} // namespace vsim
