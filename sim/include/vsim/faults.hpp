// Faults that can be armed on the simulated board at run time. The text grammar
// (apply/list) is the one of the "fault" control file, described in docs/board.md.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vsim {

enum class FrameFaultKind {
	Nak,	     // NAK instead of ACK
	NoAck,	     // neither ACK nor NAK: the frame vanishes
	Garbage,     // amount bytes of garbage before the ACK
	BadChecksum, // the reply frame's checksum is wrong
	BadEcho,     // the reply frame echoes another command byte
	Short,	     // the reply payload is amount bytes shorter
	Long,	     // the reply payload is amount bytes longer
	NoReply,     // ACK, then no reply frame
};

struct FrameFault {
	FrameFaultKind kind;
	// Every frame of this command; none: the next frame only.
	std::optional<std::uint8_t> command;
	std::uint32_t amount = 0;
	// Intermittent (it stays armed, with or without a command): every Nth frame
	// it matches, or each with this chance in parts per million, drawn from a
	// generator started at seed.
	std::uint32_t every = 0;
	std::uint32_t chance_ppm = 0;
	std::uint64_t seed = 1;
	std::uint64_t rng = 1; // the generator's state
	std::uint64_t seen = 0; // frames matched so far (for every)
};

// The spidev requests a fault can make fail.
enum class SpiRequest { WrMode, RdMode, WrBits, RdBits, WrSpeed, RdSpeed, Message };

struct BootStatusFault {
	std::uint8_t status;
	// After this data block (1-based, counted from the last download); none:
	// after the download command itself.
	std::optional<std::uint32_t> block;
};

class Faults {
public:
	// 0, or -EINVAL with nothing changed; why then says which word failed.
	int apply(std::string_view spec, std::string *why = nullptr);
	// The armed faults in the grammar's spelling, one per line, each ending "\n".
	std::string list() const;
	void clear();

	// The frame faults for a frame with this command; one-shot ones are used up.
	std::vector<FrameFault> take_for_frame(std::uint8_t command);

	std::vector<FrameFault> frame;
	bool silence = false;
	std::vector<BootStatusFault> boot_status;
	bool flash_fail_all = false;
	std::vector<std::uint32_t> flash_fail_blocks;
	bool rtc_absent = false;
	bool osc_never_stops = false;
	bool osc_never_starts = false;
	std::uint32_t i2c_short = 0;
	bool nodev = false;
	std::optional<std::uint8_t> readback_mode;
	std::optional<std::uint8_t> readback_bits;
	std::optional<std::uint32_t> readback_speed;
	std::map<SpiRequest, int> ioctl_errno; // positive errno values
};

} // namespace vsim
