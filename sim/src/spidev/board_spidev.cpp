#include "board_impl.hpp"
#include "vsim/spidev.hpp"

namespace vsim {

void Board::attach_spidev(std::string path)
{
	impl_->spidev.reset(); // one node per board
	impl_->spidev = std::make_shared<Spidev>(std::move(path), slave(), impl_->lock, faults());
}

void Board::detach_spidev()
{
	impl_->spidev.reset();
}

} // namespace vsim
