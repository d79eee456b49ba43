/*
 * Answers one SPI transfer from the wire device: checks the request's header and length, runs its
 * bytes through the board's slave under the board's lock, and writes back a reply with the same
 * sequence number.
 */
#include "wire.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "vsim/faults.hpp"
#include "vsim/spi_slave.hpp"
#include "vumowire.h"

namespace vguest {

int Wire::serve_one()
{
	buf_.resize(sizeof(vumowire_req) + VUMOWIRE_MAX_LEN);
	const ssize_t n = read(fd_, buf_.data(), buf_.size());
	if (n < 0)
		return -errno;
	vumowire_req req;
	if (static_cast<std::size_t>(n) < sizeof(req))
		return -EPROTO;
	std::memcpy(&req, buf_.data(), sizeof(req));
	if (req.magic != VUMOWIRE_MAGIC || static_cast<std::size_t>(n) != sizeof(req) + req.len)
		return -EPROTO;
	const std::uint8_t *mosi = buf_.data() + sizeof(req);

	vumowire_reply reply{req.seq, 0};
	out_.assign(sizeof(reply) + req.len, 0);
	{
		vk::MutexLock g(board_.lock());
		// The message ioctl made to fail: the message ends at its first transfer.
		const auto &failing = board_.faults().ioctl_errno;
		if (auto it = failing.find(vsim::SpiRequest::Message); it != failing.end()) {
			// A failure goes back as a bare header: the kernel side refuses data after a nonzero
			// status.
			reply.status = -it->second;
			out_.resize(sizeof(reply));
		} else {
			vsim::SpiSlave &slave = board_.slave();
			if (req.flags & VUMOWIRE_CS_START)
				slave.select();
			for (std::uint32_t i = 0; i < req.len; i++)
				out_[sizeof(reply) + i] = slave.transfer(mosi[i]);
			if (req.flags & VUMOWIRE_CS_END)
				slave.deselect();
		}
	}
	// Copied in last, because the status is settled only in the block above.
	std::memcpy(out_.data(), &reply, sizeof(reply));
	if (write(fd_, out_.data(), out_.size()) < 0)
		return -errno;
	return 0;
}

} // namespace vguest
