// The mount under load and under a stalled controller, side by side in one run:
// total throughput of open+read+close of value files with 1 and with 32 reader
// processes; the latency of a value read, a control-file read and a control-file
// write while 32 processes read mem/mem under the `silence` fault (each such read
// waits out the driver's controller timeout, as the status file's ack_timeouts
// shows); and how long the board then takes
// to stop after SIGTERM. Each run starts its own vumosim on a temporary mount.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "harness.hpp"
#include "spawn.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kReaders = 32;
constexpr auto kThroughputRun = std::chrono::seconds(2);
constexpr int kLatencyRounds = 40;
constexpr auto kLatencyBudget = std::chrono::seconds(20);
// An always-present address of the controller's memory window (system control).
constexpr off_t kMemAddress = 0x400FE000;

const char *const kValueFiles[] = {"adc/UVers", "adc/UBatV3", "adc/TempBoard", "adc/UV5Vsys",
				   "adc/UV3V6Bat", "adc/TempTIVA", "uptime", "firmware/version"};

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

bool open_read_close(const std::string &path)
{
	char buf[4096];
	int fd = ::open(path.c_str(), O_RDONLY);
	if (fd < 0)
		return false;
	ssize_t n = ::read(fd, buf, sizeof buf);
	::close(fd);
	return n >= 0;
}

bool write_file(const std::string &path, const char *text)
{
	int fd = ::open(path.c_str(), O_WRONLY);
	if (fd < 0)
		return false;
	ssize_t n = ::write(fd, text, std::strlen(text));
	::close(fd);
	return n == static_cast<ssize_t>(std::strlen(text));
}

// Detaches the dead mount of a killed board: fusermount3 run directly, its
// complaints dropped, so that no shell reads the mount's path.
void unmount_lazily(const std::string &mount)
{
	if (const pid_t pid = bench::spawn({"fusermount3", "-u", "-z", mount}, {}, bench::Stderr::DevNull); pid > 0)
		::waitpid(pid, nullptr, 0);
}

class OwnBoard {
public:
	OwnBoard()
	{
		fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
		dir_ = fs::temp_directory_path() / ("vumo-bench-load-" + std::to_string(::getpid()));
		mount_ = (dir_ / "sys").string();
		fs::create_directories(dir_);
		std::string exe = (bin / "vumosim").string(), log = (dir_ / "kernel.log").string();
		std::string module = (bin.parent_path() / "lib" / "vumospi.so").string();
		pid_ = bench::spawn({exe, "--mount", mount_, "--module", module}, log);
		// Ready once the first poll has read the firmware version.
		for (int i = 0; i < 400 && pid_ > 0; ++i) {
			char buf[64] = {};
			int fd = ::open(tiva("firmware/version").c_str(), O_RDONLY);
			if (fd >= 0) {
				ssize_t n = ::read(fd, buf, sizeof buf - 1);
				::close(fd);
				if (n > 0 && std::strncmp(buf, "-1", 2) != 0)
					break;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
	}
	~OwnBoard()
	{
		stop();
		std::error_code ec;
		fs::remove_all(dir_, ec);
	}
	// SIGTERM and wait; the milliseconds it took to exit.
	double stop()
	{
		if (pid_ <= 0)
			return 0;
		auto t0 = Clock::now();
		::kill(pid_, SIGTERM);
		// Bounded, for a board that does not stop: then killed.
		while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
			if (Clock::now() - t0 > std::chrono::seconds(60)) {
				::kill(pid_, SIGKILL);
				::waitpid(pid_, nullptr, 0);
				std::error_code ec;
				fs::remove_all(dir_, ec); // not through the dead mount: lazily detached below
				unmount_lazily(mount_);
				break;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		pid_ = -1;
		return ms_since(t0);
	}
	std::string tiva(const char *rel) const { return mount_ + "/vumo/tiva/" + rel; }
	std::string control(const char *name) const { return mount_ + "/kernel/debug/vumosim/" + name; }

private:
	fs::path dir_;
	std::string mount_;
	pid_t pid_ = -1;
};

// Child processes that each run body until killed or done; body's result is
// what the child reports back through a pipe.
class Children {
public:
	template <class Body>
	Children(int n, Body body)
	{
		for (int i = 0; i < n; ++i) {
			int p[2];
			if (::pipe(p) != 0)
				break;
			pid_t pid = ::fork();
			if (pid == 0) {
				::close(p[0]);
				long count = body();
				(void)!::write(p[1], &count, sizeof count);
				::_exit(0);
			}
			::close(p[1]);
			kids_.push_back({pid, p[0]});
		}
	}
	// The sum of what the children reported.
	long collect()
	{
		long sum = 0;
		for (auto &k : kids_) {
			long v = 0;
			if (::read(k.fd, &v, sizeof v) == sizeof v)
				sum += v;
			::close(k.fd);
			::waitpid(k.pid, nullptr, 0);
		}
		kids_.clear();
		return sum;
	}
	void kill()
	{
		for (auto &k : kids_)
			::kill(k.pid, SIGKILL);
		collect();
	}
	~Children() { kill(); }

private:
	struct Kid {
		pid_t pid;
		int fd;
	};
	std::vector<Kid> kids_;
};

double throughput(const OwnBoard &board, int readers)
{
	std::vector<std::string> files;
	for (const char *f : kValueFiles)
		files.push_back(board.tiva(f));
	auto t0 = Clock::now();
	Children kids(readers, [&] {
		long ops = 0;
		auto end = t0 + kThroughputRun;
		for (std::size_t i = 0; Clock::now() < end; ++i, ++ops)
			open_read_close(files[i % files.size()]);
		return ops;
	});
	long ops = kids.collect();
	return static_cast<double>(ops) / (ms_since(t0) / 1000.0);
}

// The status file's count of the driver's waits for an ACK that ran out.
long ack_timeouts(const OwnBoard &board)
{
	char buf[4096] = {};
	int fd = ::open(board.control("status").c_str(), O_RDONLY);
	if (fd < 0)
		return -1;
	ssize_t n = ::read(fd, buf, sizeof buf - 1);
	::close(fd);
	const char *at = n > 0 ? std::strstr(buf, "ack_timeouts: ") : nullptr;
	return at ? std::atol(at + std::strlen("ack_timeouts: ")) : -1;
}

struct Latency {
	double median_ms, max_ms;
	std::size_t rounds;
};

template <class Op>
Latency latency(Op op)
{
	std::vector<double> v;
	// Bounded in time too, for a board that stalls.
	auto give_up = Clock::now() + kLatencyBudget;
	for (int i = 0; i < kLatencyRounds && Clock::now() < give_up; ++i) {
		auto t0 = Clock::now();
		op();
		v.push_back(ms_since(t0));
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	std::sort(v.begin(), v.end());
	return {v[v.size() / 2], v.back(), v.size()};
}

} // namespace

namespace {

// One run: a board of its own, its throughput, then its latency while stalled,
// then its stop.
bool load_run(bench::Run &r)
{
	OwnBoard board;
	if (!open_read_close(board.tiva("adc/UVers"))) {
		r.fail("the board did not come up (is /dev/fuse usable?)");
		return false;
	}
	const double one = throughput(board, 1);
	const double many = throughput(board, kReaders);
	r.record("one_ops", one);
	r.record("many_ops", many);
	r.record("scaling", many / one);
	if (!write_file(board.control("fault"), "silence\n")) {
		r.fail("cannot arm the silence fault");
		return false;
	}
	std::string mem = board.tiva("mem/mem");
	const long waits_before = ack_timeouts(board);
	const auto stalled_at = Clock::now();
	// Half hold one descriptor, half open the file for each word (as dd does).
	int nth = 0;
	Children stalled(kReaders, [&, held = nth++ % 2 == 0] {
		unsigned char word[4];
		int fd = held ? ::open(mem.c_str(), O_RDONLY) : -1;
		for (long i = 0;; ++i) {
			int f = held ? fd : ::open(mem.c_str(), O_RDONLY);
			if (f < 0)
				return i;
			if (::pread(f, word, sizeof word, kMemAddress) < 0 && errno == ENOTCONN)
				return i;
			if (!held)
				::close(f);
		}
	});
	// Let every reader get its request in.
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	auto note = [&](const std::string &key, const Latency &l) {
		r.record(key + "_ms", l.median_ms);
		r.record(key + "_max_ms", l.max_ms);
	};
	note("value_read", latency([&] { open_read_close(board.tiva("adc/UVers")); }));
	note("control_read", latency([&] { open_read_close(board.control("fault")); }));
	note("control_write", latency([&] { write_file(board.control("fault"), "silence\n"); }));
	// The readers really waited out the controller meanwhile, one after another
	// (a wait is counted when the next reader's request follows it).
	std::this_thread::sleep_until(stalled_at + std::chrono::milliseconds(4500));
	r.record("stalled_waits", static_cast<double>(ack_timeouts(board) - waits_before));
	r.record("stop_ms", board.stop());
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	bench::Harness h("bench_load", argc, argv);
	const std::string n = std::to_string(kReaders);
	const std::string stalled = " (" + n + " mem/mem readers under silence)";
	h.figure("one_ops", "value files, open+read+close, 1 reader", "ops/s");
	h.figure("many_ops", "the same, " + n + " readers in total", "ops/s");
	h.figure("scaling", n + " readers against 1", "x");
	h.goal("L1", "value_read_ms", "open+read+close adc/UVers, median" + stalled, "ms", bench::Aim::below(50));
	h.goal("L1", "value_read_max_ms", "the same, slowest of " + std::to_string(kLatencyRounds), "ms",
	       bench::Aim::below(50));
	h.figure("stalled_waits", "controller waits that ran out meanwhile (status ack_timeouts)", "waits");
	h.figure("control_read_ms", "read a control file, median", "ms");
	h.figure("control_read_max_ms", "read a control file, max", "ms");
	h.figure("control_write_ms", "write silence > fault, median", "ms");
	h.figure("control_write_max_ms", "write silence > fault, max", "ms");
	h.figure("stop_ms", "stop, SIGTERM to exit" + stalled, "ms");
	h.add("throughput, stall, stop", load_run);
	return h.main();
}
