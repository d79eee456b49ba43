// The poll cycle: what it asks the controller and in which order, the pauses, the
// change notifications, and how it treats a NAK and other failures per command.
#include <algorithm>
#include "fixture.hpp"

namespace vumotest {
namespace {

using Cmds = std::vector<std::uint8_t>;

const std::vector<std::string> kNotified = {
	"/vumo/tiva/firmware/version", "/vumo/tiva/adc/UVers",	  "/vumo/tiva/adc/UBatV3",
	"/vumo/tiva/adc/TempBoard",    "/vumo/tiva/adc/UV5Vsys",  "/vumo/tiva/adc/UV3V6Bat",
	"/vumo/tiva/adc/TempTIVA",     "/vumo/tiva/adc/AdcBin",	  "/vumo/tiva/uptime",
	"/vumo/tiva/did",	       "/vumo/tiva/mem/map",
};

class Poll : public Driver {
protected:
	// Runs polls until n of them have ended; returns them.
	std::vector<Burst> polls(std::size_t n)
	{
		auto b = run_bursts(n, 4000 * n + 4000);
		EXPECT_EQ(b.size(), n);
		return b;
	}
	static std::size_t host_acks(const std::vector<WireMessage> &w, const Burst &b)
	{
		std::size_t n = 0;
		for (std::size_t i = b.first; i <= b.last; ++i)
			n += w[i].is_host_ack();
		return n;
	}
};

TEST_F(Poll, FirstCycleReadsIdentityAndVersionThenOnlyValues)
{
	start();
	auto b = polls(3);
	ASSERT_EQ(b.size(), 3u);
	EXPECT_EQ(b[0].commands(), (Cmds{0x20, 0x58, 0x58, 0x58, 0x51, 0x5A, 0x5C, 0x23}));
	EXPECT_EQ(b[0].frames[1].data, (Cmds{0x40, 0x0F, 0xE0, 0x00}));
	EXPECT_EQ(b[0].frames[2].data, (Cmds{0x40, 0x0F, 0xE0, 0x04}));
	EXPECT_EQ(b[0].frames[3].data, (Cmds{0x40, 0x0F, 0xE0, 0x08}));
	EXPECT_EQ(b[1].commands(), (Cmds{0x20, 0x5A, 0x5C, 0x23}));
	EXPECT_EQ(b[2].commands(), (Cmds{0x20, 0x5A, 0x5C, 0x23}));
	auto w = wire();
	// Every reply is answered with one host ACK: 3 reads + version + ADC + uptime + status.
	EXPECT_EQ(host_acks(w, b[0]), 7u);
	EXPECT_EQ(host_acks(w, b[1]), 3u);
}

// Each command after the first starts 5 ticks after the previous one ended.
TEST_F(Poll, CommandsAreSeparatedByFiveTickPauses)
{
	start();
	auto b = polls(2);
	auto w = wire();
	for (const auto &p : b) {
		for (std::size_t k = 1; k < p.frames.size(); ++k) {
			SCOPED_TRACE(k);
			// The capability query's three reads follow each other without a pause.
			if (p.frames[k].cmd == 0x58 && p.frames[k - 1].cmd == 0x58)
				continue;
			EXPECT_EQ(p.frames[k].tick - w[p.frames[k].msg - 1].tick(), 5u);
		}
	}
}

TEST_F(Poll, NotifiesChangesOnlyInFieldOrderThenAdcBin)
{
	auto cfg = vsim::BoardConfig::defaults();
	cfg.controller.adc_raw[1] = 0; // UBatV3 reads 0, as the stored record starts
	boot(cfg);
	ASSERT_EQ(load(), 0);
	NotifyLog n(user_, kNotified);
	polls(1);
	// Identification and map are never notified; every analog value but UBatV3 differs from 0.
	EXPECT_EQ(n.take(), (std::vector<std::string>{"version", "UVers", "TempBoard", "UV5Vsys", "UV3V6Bat", "TempTIVA",
						      "AdcBin", "uptime"}));
	polls(2);
	// Nothing but the uptime moved.
	EXPECT_EQ(n.take(), (std::vector<std::string>{"uptime"}));
	auto raw = cfg.controller.adc_raw;
	raw[5] = static_cast<std::uint16_t>(raw[5] + 1);
	set_adc(raw);
	polls(3);
	EXPECT_EQ(n.take(), (std::vector<std::string>{"TempTIVA", "AdcBin", "uptime"}));
	raw[0] = 0;
	raw[3] = 100;
	set_adc(raw);
	polls(4);
	EXPECT_EQ(n.take(), (std::vector<std::string>{"UVers", "UV5Vsys", "AdcBin", "uptime"}));
}

// A fault on one command of a steady-state cycle: what the cycle asks afterwards,
// whether it logs and revives.
struct CommandFault {
	const char *name;
	std::uint8_t cmd;
	vsim::FrameFaultKind kind;
	Cmds sequence;	  // commands of the faulty first cycle
	const char *log;  // the cycle's own message, or null
	bool revive;
	Cmds next;	  // commands of the cycle after it
};

class PollFault : public Poll, public ::testing::WithParamInterface<CommandFault> {};

TEST_P(PollFault, HandledAsTheCycleSays)
{
	const auto &c = GetParam();
	boot();
	bool sized = c.kind == vsim::FrameFaultKind::Long || c.kind == vsim::FrameFaultKind::Short;
	arm({c.kind, c.cmd, sized ? 1u : 0u});
	ASSERT_EQ(load(), 0);
	auto b = polls(1);
	ASSERT_EQ(b.size(), 1u);
	EXPECT_EQ(b[0].commands(), c.sequence);
	if (c.log) {
		EXPECT_EQ(log_count(c.log), 1u) << c.log;
	}
	EXPECT_EQ(log_count("TivaRevive: loops:"), c.revive ? 1u : 0u);
	if (c.kind == vsim::FrameFaultKind::Nak) {
		EXPECT_EQ(log_count("_SysFsWorkProc"), 0u);
	}
	with_board([](vsim::Board &bd) { bd.faults().frame.clear(); });
	b = polls(2);
	EXPECT_EQ(b[1].commands(), c.next);
}

const Cmds kFirst = {0x20, 0x58, 0x58, 0x58, 0x51, 0x5A, 0x5C, 0x23};
const Cmds kSteady = {0x20, 0x5A, 0x5C, 0x23};
using K = vsim::FrameFaultKind;

INSTANTIATE_TEST_SUITE_P(
	Commands, PollFault,
	::testing::Values(
		// A NAK is never logged by the cycle and never revives.
		CommandFault{.name = "ping_nak", .cmd = 0x20, .kind = K::Nak, .sequence = kFirst, .log = nullptr,
			.revive = false, .next = kSteady},
		CommandFault{.name = "caps_nak", .cmd = 0x58, .kind = K::Nak, .sequence = {0x20, 0x58},
			.log = nullptr, .revive = false, .next = kFirst},
		CommandFault{.name = "version_nak", .cmd = 0x51, .kind = K::Nak,
			.sequence = {0x20, 0x58, 0x58, 0x58, 0x51}, .log = nullptr, .revive = false,
			.next = {0x20, 0x51, 0x5A, 0x5C, 0x23}},
		CommandFault{.name = "adc_nak", .cmd = 0x5A, .kind = K::Nak, .sequence = kFirst, .log = nullptr,
			.revive = false, .next = kSteady},
		CommandFault{.name = "uptime_nak", .cmd = 0x5C, .kind = K::Nak, .sequence = kFirst, .log = nullptr,
			.revive = false, .next = kSteady},
		CommandFault{.name = "status_nak", .cmd = 0x23, .kind = K::Nak, .sequence = kFirst, .log = nullptr,
			.revive = false, .next = kSteady},
		// Other failures are logged and revive; only identity and version end the cycle.
		CommandFault{.name = "ping_timeout", .cmd = 0x20, .kind = K::NoAck, .sequence = kFirst,
			.log = "_SysFsWorkProc: TivaCmdPing failed: -62 - call TivaRevive\n", .revive = true,
			.next = kSteady},
		CommandFault{.name = "caps_checksum", .cmd = 0x58, .kind = K::BadChecksum, .sequence = {0x20, 0x58},
			.log = nullptr, .revive = true, .next = kFirst},
		CommandFault{.name = "version_echo", .cmd = 0x51, .kind = K::BadEcho,
			.sequence = {0x20, 0x58, 0x58, 0x58, 0x51},
			.log = "_SysFsWorkProc: TivaCmdGetFirmwareVersion failed: -71 - call TivaRevive\n",
			.revive = true, .next = {0x20, 0x51, 0x5A, 0x5C, 0x23}},
		CommandFault{.name = "adc_no_reply", .cmd = 0x5A, .kind = K::NoReply, .sequence = kFirst,
			.log = "_SysFsWorkProc: TivaCmdGetADC failed: -62 - call TivaRevive\n", .revive = true,
			.next = kSteady},
		CommandFault{.name = "uptime_long", .cmd = 0x5C, .kind = K::Long, .sequence = kFirst,
			.log = "_SysFsWorkProc: TivaCmdGetUptime failed: -22 - call TivaRevive\n", .revive = true,
			.next = kSteady},
		CommandFault{.name = "status_checksum", .cmd = 0x23, .kind = K::BadChecksum, .sequence = kFirst,
			.log = "_SysFsWorkProc: TivaCmdGetStatus failed: -71 - call TivaRevive\n", .revive = true,
			.next = kSteady},
		// An empty status reply is refused by the command itself with -1.
		CommandFault{.name = "status_empty", .cmd = 0x23, .kind = K::Short, .sequence = kFirst,
			.log = "_SysFsWorkProc: TivaCmdGetStatus failed: -1 - call TivaRevive\n", .revive = true,
			.next = kSteady}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(Poll, AFailedAnalogQueryKeepsTheValues)
{
	start();
	polls(1);
	auto before = read_text("/vumo/tiva/adc/UVers");
	set_adc({1000, 1, 2, 3, 4, 5});
	arm({K::BadChecksum, 0x5A, 0});
	polls(2);
	EXPECT_EQ(read_text("/vumo/tiva/adc/UVers"), before);
	with_board([](vsim::Board &bd) { bd.faults().frame.clear(); });
	polls(3);
	EXPECT_EQ(read_text("/vumo/tiva/adc/UVers"), "11.08");
}

// Software 274 and below do not know the uptime command: the driver does not send
// it, and every cycle logs the refusal and revives.
struct UptimeGate {
	std::uint32_t sw;
	bool sent;
};

class PollUptimeGate : public Poll, public ::testing::WithParamInterface<UptimeGate> {};

TEST_P(PollUptimeGate, UptimeNeedsSoftware275)
{
	auto cfg = vsim::BoardConfig::defaults();
	cfg.controller.sw_version = GetParam().sw;
	start(cfg);
	auto b = polls(3);
	const char *refused = "_SysFsWorkProc: TivaCmdGetUptime failed: -1 - call TivaRevive\n";
	for (const auto &p : b) {
		auto c = p.commands();
		EXPECT_EQ(std::count(c.begin(), c.end(), 0x5C), GetParam().sent ? 1 : 0);
	}
	if (GetParam().sent) {
		EXPECT_EQ(log_count(refused), 0u);
		EXPECT_NE(read_text("/vumo/tiva/uptime"), "0");
	} else {
		EXPECT_EQ(log_count(refused), 3u);
		EXPECT_EQ(log_count("TivaRevive: loops:"), 3u);
		EXPECT_EQ(read_text("/vumo/tiva/uptime"), "0");
	}
	EXPECT_EQ(read_text("/vumo/tiva/firmware/version"), "2 " + std::to_string(GetParam().sw));
}

INSTANTIATE_TEST_SUITE_P(Versions, PollUptimeGate,
			 ::testing::Values(UptimeGate{274, false}, UptimeGate{275, true}, UptimeGate{0, false}));

TEST_F(Poll, UptimeShowsTheControllersCounter)
{
	start();
	auto b = polls(2);
	auto w = wire();
	// The uptime reply of the last cycle: length 11, checksum, 0x5C, eight bytes.
	std::uint64_t sent = 0;
	for (std::size_t i = b[1].first; i <= b[1].last; ++i)
		if (w[i].miso.size() == 10 && w[i].miso[1] == 0x5C)
			for (int k = 2; k < 10; ++k)
				sent = sent << 8 | w[i].miso[k];
	ASSERT_NE(sent, 0u);
	EXPECT_EQ(read_text("/vumo/tiva/uptime"), std::to_string(sent));
}

// mem/map takes the sizes of flash and SRAM from DC0 at the first cycle.
struct MapCase {
	std::uint32_t dc0;
	const char *lines;
};

class PollMap : public Poll, public ::testing::WithParamInterface<MapCase> {};

TEST_P(PollMap, SizesFromDc0)
{
	auto cfg = vsim::BoardConfig::defaults();
	cfg.controller.dc0 = GetParam().dc0;
	start(cfg);
	EXPECT_EQ(read_text("/vumo/tiva/mem/map"), "On-chip FLASH:  00000000-FFFFFFFF        0 RO\n"
						   "On-chip SRAM:   20000000-1FFFFFFF        0 RW\n"
						   "BBA SRAM:       22000000-21FFFFFF        0 RW\n"
						   "Peripheral:     40000000-400FFFFF   100000 RW\n"
						   "BBA Peripheral: 42000000-43FFFFFF  2000000 RW\n");
	polls(1);
	EXPECT_EQ(read_text("/vumo/tiva/mem/map"), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Dc0, PollMap,
			 ::testing::Values(MapCase{0x007F007F, "On-chip FLASH:  00000000-0003FFFF    40000 RO\n"
							       "On-chip SRAM:   20000000-20007FFF     8000 RW\n"
							       "BBA SRAM:       22000000-220FFFFF   100000 RW\n"
							       "Peripheral:     40000000-400FFFFF   100000 RW\n"
							       "BBA Peripheral: 42000000-43FFFFFF  2000000 RW\n"},
					   MapCase{0x00000000, "On-chip FLASH:  00000000-000007FF      800 RO\n"
							       "On-chip SRAM:   20000000-200000FF      100 RW\n"
							       "BBA SRAM:       22000000-22001FFF     2000 RW\n"
							       "Peripheral:     40000000-400FFFFF   100000 RW\n"
							       "BBA Peripheral: 42000000-43FFFFFF  2000000 RW\n"},
					   MapCase{0x003F00FF, "On-chip FLASH:  00000000-0007FFFF    80000 RO\n"
							       "On-chip SRAM:   20000000-20003FFF     4000 RW\n"
							       "BBA SRAM:       22000000-2207FFFF    80000 RW\n"
							       "Peripheral:     40000000-400FFFFF   100000 RW\n"
							       "BBA Peripheral: 42000000-43FFFFFF  2000000 RW\n"}));

TEST_F(Poll, MissingDeviceIsLoggedEveryCycle)
{
	start();
	polls(1);
	remove_node();
	auto mark = log_mark();
	run(9000);
	auto lines = log_since(mark);
	EXPECT_EQ(std::count(lines.begin(), lines.end(), "_SysFsWorkProc: kf_open_locked failed\n"), 3);
	restore_node();
	clear_wire();
	auto b = run_bursts(1, 4000);
	ASSERT_EQ(b.size(), 1u);
	EXPECT_EQ(b[0].commands(), kSteady);
}

} // namespace
} // namespace vumotest
