/*
 * Boots an emulated kernel and a simulated board for each test, loads the module under test
 * between them, and turns the raw SPI bytes on the wire into things a test can compare. Bytes pass
 * from the spidev node through the recorder to the board's slave; the recorder groups them into
 * messages, and free functions derive frames and bursts from copies of those messages. boot() has
 * to run before load(), and TearDown() takes everything apart in the reverse order. File helpers
 * go through the emulated file system and mostly return its result unchanged, so tests can check
 * error codes too.
 */
#include "fixture.hpp"
#include <fcntl.h>
#include <link.h>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include "../support/frame_sum.hpp"

#ifndef VUMOSPI_MODULE
#error "VUMOSPI_MODULE names the module under test"
#endif

namespace vumotest {

std::vector<std::uint8_t> Burst::commands() const
{
	std::vector<std::uint8_t> c;
	for (const auto &f : frames)
		c.push_back(f.cmd);
	return c;
}

// The inner slave answers before m_ is taken, so the recorder's mutex is not held while the
// controller runs. Both directions are stored together, which keeps mosi and miso the same length.
std::uint8_t WireRecorder::transfer(std::uint8_t mosi)
{
	std::uint8_t miso = inner_.transfer(mosi);
	std::lock_guard lk(m_);
	// Without chip-select edges every byte counts as a message of its own.
	if (!selected_ || msgs_.empty()) {
		msgs_.push_back({vk::now_ns(), {}, {}});
	}
	msgs_.back().mosi.push_back(mosi);
	msgs_.back().miso.push_back(miso);
	if (!saw_select_)
		selected_ = false;
	return miso;
}

void WireRecorder::select()
{
	inner_.select();
	std::lock_guard lk(m_);
	saw_select_ = true;
	selected_ = true;
	msgs_.push_back({vk::now_ns(), {}, {}});
}

void WireRecorder::deselect()
{
	inner_.deselect();
	std::lock_guard lk(m_);
	selected_ = false;
	// A select without any transfer leaves no message behind.
	if (!msgs_.empty() && msgs_.back().mosi.empty())
		msgs_.pop_back();
}

// A message belongs to a load when its index in msgs_ falls into one of the half-open ranges. A
// cycle that is selected but has no bytes yet is left out. The result is a copy with its own
// numbering, so its indices don't match msgs_ once something was filtered out.
std::vector<WireMessage> WireRecorder::select_messages(bool load) const
{
	std::lock_guard lk(m_);
	std::vector<WireMessage> out;
	for (std::size_t i = 0; i < msgs_.size(); ++i) {
		bool in_load = std::any_of(load_ranges_.begin(), load_ranges_.end(),
					   [i](const auto &r) { return r.first <= i && i < r.second; });
		if (!msgs_[i].mosi.empty() && in_load == load)
			out.push_back(msgs_[i]);
	}
	return out;
}

std::vector<WireMessage> WireRecorder::messages() const { return select_messages(false); }
std::vector<WireMessage> WireRecorder::load_messages() const { return select_messages(true); }

void WireRecorder::begin_load()
{
	std::lock_guard lk(m_);
	// The range starts empty, [n, n): until end_load() moves its end, new messages still count as
	// ordinary traffic.
	load_ranges_.emplace_back(msgs_.size(), msgs_.size());
}

void WireRecorder::end_load()
{
	std::lock_guard lk(m_);
	// May be called repeatedly; the last call wins. A range opened at 5 messages is [5, 5),
	// becomes [5, 8) when a file appears after 8 messages and [5, 11) after 11. Message 11 is then
	// the first one outside the load.
	if (!load_ranges_.empty())
		load_ranges_.back().second = msgs_.size();
}

void WireRecorder::clear()
{
	std::lock_guard lk(m_);
	msgs_.clear();
	// The ranges are indices into msgs_ and would mark the wrong messages if they outlived them.
	load_ranges_.clear();
	selected_ = false;
}

std::vector<HostFrame> host_frames(const std::vector<WireMessage> &msgs)
{
	std::vector<HostFrame> out;
	for (std::size_t i = 0; i < msgs.size(); ++i) {
		const auto &m = msgs[i].mosi;
		// The first byte counts the whole message, itself included: a command with 8 data bytes
		// has length 11. One-byte acknowledgements fail the size test here.
		if (m.size() < 3 || m[0] != m.size())
			continue;
		if (frame_sum(m) != m[1])
			continue;
		out.push_back({i, msgs[i].tick(), m[2], std::vector<std::uint8_t>(m.begin() + 3, m.end())});
	}
	return out;
}

std::vector<Burst> bursts(const std::vector<WireMessage> &msgs, std::uint64_t gap_ticks)
{
	std::vector<Burst> out;
	auto frames = host_frames(msgs);
	for (std::size_t i = 0; i < msgs.size(); ++i) {
		// The gap runs from the start of one message to the start of the next. With 100 ticks,
		// messages at 10, 60 and 159 share a burst, and one at 259 opens another.
		if (out.empty() || msgs[i].tick() - out.back().end_tick >= gap_ticks) {
			out.push_back({i, i, msgs[i].tick(), msgs[i].tick(), {}});
		}
		out.back().last = i;
		out.back().end_tick = msgs[i].tick();
	}
	// Frames carry the index of their message in the same msgs, so the index range alone decides
	// which burst owns them. A burst without a valid frame keeps an empty list.
	for (auto &b : out)
		for (const auto &f : frames)
			if (f.msg >= b.first && f.msg <= b.last)
				b.frames.push_back(f);
	return out;
}

// The order follows the dependencies: the board needs the kernel's clock, the recorder wraps the
// board's slave, and the spidev node talks to the recorder under the board's lock.
void Driver::boot(vsim::BoardConfig config, vk::BootOptions options)
{
	kernel_ = std::make_unique<vk::Kernel>(options);
	board_ = std::make_unique<vsim::Board>(config, vsim::kernel_clock());
	recorder_ = std::make_unique<WireRecorder>(board_->slave());
	spidev_ = std::make_unique<vsim::Spidev>(std::string(vsim::kSpidevPath), *recorder_, board_->lock(),
						 board_->faults());
}

int Driver::load()
{
	// The load's own traffic ends with its last file: the first poll is queued
	// only after the tree is complete.
	recorder_->begin_load();
	// Runs for each file while insmod is still busy, so every added file pushes the end of the
	// load's range further.
	int token = vk::fs::subscribe_tree([this](const std::string &path, bool added) {
		if (!added)
			return;
		recorder_->end_load();
		if (path == "/vumo/tiva/rtc/type" && on_tree_done)
			with_board(on_tree_done);
	});
	auto r = vk::Module::insmod(VUMOSPI_MODULE, loader_);
	// Done before the result is looked at, so a failed load leaves no subscription holding this
	// fixture.
	vk::fs::unsubscribe_tree(token);
	if (!r)
		return r.error();
	module_ = std::move(r.value());
	return 0;
}

namespace {

// st_value of name in the object's .symtab, or none.
std::optional<ElfW(Addr)> symtab_value(const std::string &path, const char *name)
{
	std::ifstream in(path, std::ios::binary);
	std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// A file that can't be opened gives an empty image and ends here as well.
	if (image.size() < sizeof(ElfW(Ehdr)))
		return std::nullopt;
	const auto *eh = reinterpret_cast<const ElfW(Ehdr) *>(image.data());
	if (eh->e_shoff + std::size_t{eh->e_shnum} * sizeof(ElfW(Shdr)) > image.size())
		return std::nullopt;
	const auto *sh = reinterpret_cast<const ElfW(Shdr) *>(image.data() + eh->e_shoff);
	for (unsigned i = 0; i < eh->e_shnum; ++i) {
		// Only the full symbol table is wanted; the dynamic one has another section type and lacks
		// the names that aren't exported. sh_link is the index of the string table its names point
		// into.
		if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum)
			continue;
		const auto *sym = reinterpret_cast<const ElfW(Sym) *>(image.data() + sh[i].sh_offset);
		const char *strtab = image.data() + sh[sh[i].sh_link].sh_offset;
		for (std::size_t k = 0; k < sh[i].sh_size / sizeof(ElfW(Sym)); ++k)
			if (std::strcmp(strtab + sym[k].st_name, name) == 0)
				return sym[k].st_value;
	}
	return std::nullopt;
}

} // namespace

void *Driver::module_internal(const char *mangled_name) const
{
	if (!module_)
		return nullptr;
	// The load address follows from an exported symbol's address and its value.
	auto *init = static_cast<char *>(module_->symbol("init_module"));
	auto init_value = symtab_value(module_->path(), "init_module");
	auto value = symtab_value(module_->path(), mangled_name);
	if (!init || !init_value || !value)
		return nullptr;
	// With init_module at value 0x1200 and loaded at 0x7F0000001200, a symbol of value 0x1500 is
	// at 0x7F0000001500.
	return init - *init_value + *value;
}

// The busy flag's functions, by their C++ names (the module exports neither).
constexpr const char *kIsFirmwareLocked = "_Z21SfAttIsFirmwareLockedv";
constexpr const char *kLockFirmware = "_Z17SfAttLockFirmwarei";

int Driver::busy_flag_held() const
{
	// The mangled name fixes the parameters (v: none, i: one int) but not the return type, so the
	// casts here and in hold_busy_flag() have to match the module's definitions.
	auto fn = reinterpret_cast<int (*)()>(module_internal(kIsFirmwareLocked));
	if (!fn) {
		ADD_FAILURE() << "no loaded module with " << kIsFirmwareLocked;
		return -1;
	}
	return fn();
}

void Driver::hold_busy_flag(int lock) const
{
	auto fn = reinterpret_cast<void (*)(int)>(module_internal(kLockFirmware));
	if (!fn) {
		ADD_FAILURE() << "no loaded module with " << kLockFirmware;
		return;
	}
	fn(lock);
}

// Does nothing without a module, so a test can unload by itself and TearDown() can call it again.
void Driver::unload()
{
	if (module_) {
		module_->rmmod(loader_);
		module_.reset();
	}
}

void Driver::start(vsim::BoardConfig config)
{
	boot(config);
	ASSERT_EQ(load(), 0);
}

// Users go before what they refer to: the module first, then the node, the recorder, the board and
// last the kernel.
void Driver::TearDown()
{
	unload();
	spidev_.reset();
	recorder_.reset();
	board_.reset();
	kernel_.reset();
}

void Driver::with_board(const std::function<void(vsim::Board &)> &f)
{
	std::lock_guard lk(board_->lock());
	f(*board_);
}

void Driver::arm(vsim::FrameFault fault)
{
	with_board([&](vsim::Board &b) { b.faults().frame.push_back(fault); });
}

void Driver::set_adc(const vsim::AdcRaw &raw)
{
	with_board([&](vsim::Board &b) { b.controller().set_adc_raw(raw); });
}

void Driver::remove_node()
{
	spidev_->remove_node();
}

void Driver::restore_node()
{
	spidev_->restore_node();
}

std::string Driver::read_text(std::string_view path)
{
	const int fd = vk::fs::open(user_, path, O_RDONLY);
	if (fd < 0) {
		ADD_FAILURE() << "open " << path << ": " << fd;
		return {};
	}
	// One read fills at most 8192 bytes; the text is then cut to what arrived.
	std::string text(8192, '\0');
	long n = vk::fs::read(user_, fd, text.data(), text.size());
	vk::fs::close(user_, fd);
	if (n < 0) {
		ADD_FAILURE() << "read " << path << ": " << n;
		return {};
	}
	text.resize(static_cast<std::size_t>(n));
	return text;
}

// Errors are returned without adding a failure, since tests expect some of them. If the open
// fails, *out keeps its old content; if the read fails or hits the end, *out becomes empty.
long Driver::read_at(std::string_view path, std::int64_t offset, std::size_t count, std::vector<std::uint8_t> *out)
{
	const int fd = vk::fs::open(user_, path, O_RDONLY);
	if (fd < 0)
		return fd;
	std::vector<std::uint8_t> buf(count);
	long n = vk::fs::pread(user_, fd, buf.data(), count, offset);
	vk::fs::close(user_, fd);
	if (out) {
		buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
		*out = std::move(buf);
	}
	return n;
}

long Driver::write_text(std::string_view path, std::string_view text)
{
	const int fd = vk::fs::open(user_, path, O_WRONLY);
	if (fd < 0)
		return fd;
	long n = vk::fs::write(user_, fd, text.data(), text.size());
	vk::fs::close(user_, fd);
	return n;
}

long Driver::write_at(std::string_view path, std::int64_t offset, const void *data, std::size_t count)
{
	const int fd = vk::fs::open(user_, path, O_WRONLY);
	if (fd < 0)
		return fd;
	long n = vk::fs::pwrite(user_, fd, data, count, offset);
	vk::fs::close(user_, fd);
	return n;
}

bool Driver::exists(std::string_view path)
{
	return vk::fs::stat(user_, path).ok();
}

// Looks at the wire every 50 ticks. The result can hold more than n bursts, or fewer when the
// limit ran out; a last burst that is still open is dropped in both cases.
std::vector<Burst> Driver::run_bursts(std::size_t n, std::uint64_t limit)
{
	std::uint64_t end = tick() + limit;
	for (;;) {
		auto w = wire();
		auto b = bursts(w);
		// The last burst counts once the wire has been quiet for 100 ticks.
		std::size_t done = b.size();
		if (done && tick() - b.back().end_tick < 100)
			--done;
		if (done >= n || tick() >= end) {
			b.resize(std::min(done, b.size()));
			return b;
		}
		run(50);
	}
}

std::vector<std::string> Driver::log_since(std::size_t mark)
{
	auto recs = vk::log::records();
	std::vector<std::string> out;
	for (std::size_t i = mark; i < recs.size(); ++i)
		out.push_back(recs[i].text);
	return out;
}

NotifyLog::NotifyLog(const vk::Process &p, const std::vector<std::string> &paths) : p_(p)
{
	for (const auto &path : paths) {
		const int fd = vk::fs::open(p_, path, O_RDONLY);
		if (fd < 0) {
			ADD_FAILURE() << "open " << path;
			continue;
		}
		// The last path component, "did" for "/vumo/tiva/did". Without a slash, rfind gives npos,
		// which wraps to 0 and keeps the whole path.
		std::string name = path.substr(path.rfind('/') + 1);
		// name is captured by value because the hook outlives this loop pass. The descriptor stays
		// open until the destructor, as the hook is set on it.
		vk::fs::set_notify_hook(fd, [this, name] {
			std::lock_guard lk(m_);
			names_.push_back(name);
		});
		fds_.push_back(fd);
	}
}

NotifyLog::~NotifyLog()
{
	for (int fd : fds_)
		vk::fs::close(p_, fd);
}

std::vector<std::string> NotifyLog::take()
{
	std::lock_guard lk(m_);
	// Empties the list, so each call returns only what came in since the previous one.
	return std::exchange(names_, {});
}

} // namespace vumotest
