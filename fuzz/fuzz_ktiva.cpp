// A hostile controller under the module's frame layer and command set (ktiva.cpp,
// compiled as in the module, over the scripted link of the driver tests): the
// input picks a command and its arguments, then supplies every byte the
// controller answers. Replies land in buffers of exactly their declared size,
// so a parser that writes past one is caught by the sanitizers; every call must
// end within its deadlines and return 0, a payload length within the buffer or
// a negative errno.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>
#include "fake_link.hpp"

namespace {

constexpr unsigned kCommands = 21;
// The longest a call may wait: the ack wait, the reply wait and a revive, with room.
constexpr unsigned long kMostTicks = 20000;

struct Input {
	const std::uint8_t *p;
	std::size_t n;
	std::uint8_t byte() { return n ? (--n, *p++) : 0; }
	std::uint32_t word()
	{
		std::uint32_t w = 0;
		for (int i = 0; i < 4; ++i)
			w = w << 8 | byte();
		return w;
	}
};

// A heap block of exactly n bytes (none for 0), so ASan sees the first byte past it.
struct Exact {
	explicit Exact(std::size_t n) : bytes(n ? std::make_unique<std::uint8_t[]>(n) : nullptr) {}
	std::unique_ptr<std::uint8_t[]> bytes;
	template <class T> T *as() { return reinterpret_cast<T *>(bytes.get()); }
};

int call(unsigned which, Input &in, std::size_t &capacity)
{
	capacity = 0;
	switch (which) {
	case 0:
		return ktiva_wait_ack(nullptr);
	case 1: {
		std::size_t n = in.byte();
		std::vector<std::uint8_t> data(n, 0x5A);
		return ktiva_send_frame(nullptr, in.byte(), data.data(), n);
	}
	case 2:
	case 3: {
		std::uint8_t cmd = in.byte();
		capacity = in.byte();
		Exact buf(capacity);
		return which == 2 ? ktiva_recv_frame(nullptr, cmd, buf.bytes.get(), capacity)
				  : ktiva_recv_bootloader_frame(nullptr, cmd, buf.bytes.get(), capacity);
	}
	case 4:
		return TivaRevive(nullptr);
	case 5:
		return TivaCmdPing(nullptr);
	case 6: {
		Exact s(1);
		return TivaCmdGetStatus(nullptr, s.bytes.get());
	}
	case 7: {
		Exact v(2 * sizeof(int));
		return TivaCmdGetFirmwareVersion(nullptr, v.as<int>(), v.as<int>() + 1);
	}
	case 8: {
		Exact adc(kTivaAdcSize);
		return TivaCmdGetADC(nullptr, adc.as<_TIVA_ADC>());
	}
	case 9: {
		Exact up(8);
		return TivaCmdGetUptime(nullptr, up.as<unsigned long long>());
	}
	case 10: {
		Exact v(4);
		return TivaCmdGetAddress(nullptr, in.word(), v.as<unsigned int>());
	}
	case 11:
		return TivaCmdSetAddress(nullptr, in.word(), in.word());
	case 12: {
		Exact caps(kTivaDcapSize);
		return TivaCmdGetDeviceCaps(nullptr, caps.as<_TIVA_DCAP>());
	}
	case 13:
		return TivaCmdSetBacklight(nullptr, in.word(), in.word());
	case 14: {
		std::uint8_t device = in.byte(), reg = in.byte(), count = in.byte();
		capacity = in.byte();
		Exact buf(capacity);
		return TivaCmdGetI2C(nullptr, device, reg, count, buf.bytes.get(), capacity);
	}
	case 15: {
		std::uint8_t device = in.byte(), reg = in.byte();
		std::size_t n = in.byte();
		std::vector<std::uint8_t> data(n, 0xA5);
		return TivaCmdSetI2C(nullptr, device, reg, data.data(), n);
	}
	case 16: {
		Exact ms(kTivaMatSerSize);
		return TivaCmdGetMatSer(nullptr, ms.as<_TIVA_MAT_SER>());
	}
	case 17:
		return TivaCmdStartBootloader(nullptr);
	case 18: {
		Exact s(1);
		return TivaCmdGetBootloaderStatus(nullptr, s.bytes.get());
	}
	case 19:
		return TivaCmdStartDownload(nullptr, in.word(), in.word());
	default: {
		std::size_t n = in.byte();
		std::vector<std::uint8_t> data(n, 0x3C);
		return TivaCmdSendDataBlock(nullptr, data.data(), n);
	}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	vumotest::fakelink::reset();
	Input in{data, size};
	unsigned which = in.byte() % kCommands;
	std::uint8_t link_flags = in.byte();
	auto &l = vumotest::fakelink::link();
	l.short_rx = link_flags & 1;
	if (link_flags & 2) {
		l.rx_error = -EIO;
		l.rx_error_after = link_flags >> 2;
	}
	// The reply script is read after the arguments: those come first in the input.
	Input args = in;
	std::size_t capacity = 0;
	// Arguments take at most 9 bytes; the rest is what the controller sends.
	std::size_t skip = in.n < 9 ? in.n : 9;
	l.rx.assign(in.p + skip, in.p + in.n);
	unsigned long start = l.jiffies;
	int r = call(which, args, capacity);
	unsigned long waited = (l.jiffies - start) & 0xFFFFFFFFUL;
	if (waited > kMostTicks)
		std::abort(); // a call that does not end within its deadlines
	if (r < -4095)
		std::abort(); // neither a result nor an errno
	if ((which == 2 || which == 3 || which == 14) && r > 0 && static_cast<std::size_t>(r) > capacity)
		std::abort(); // more payload reported than the buffer holds
	return 0;
}
