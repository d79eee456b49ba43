/*
 * Sends a firmware image to the driver through sysfs and reports how the upload ends. flash()
 * checks the image, opens the kernel log, writes the image piece by piece and then polls for the
 * outcome. KernelLog supplies new log lines, which drive the Progress bar and fill UploadLog with
 * the cause of a failure, while read_version() shows when the controller answers again. The log
 * must be opened before the write, or lines of this upload could be skipped as old. One deadline
 * covers writing and waiting.
 */
#include "fwimg_flash.hpp"
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>
#include "fwimg.hpp"

namespace fwimg {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kPiece = 4096; // sysfs hands a binary attribute one page per call
constexpr std::size_t kBlock = 76;   // the driver sends the image in blocks of this size
constexpr auto kBusyPause = std::chrono::milliseconds(50);

// A file descriptor closed at scope end.
class Fd {
public:
	// A negative number, as a failed open() returns, means nothing is held: the object tests false
	// and the destructor closes nothing.
	explicit Fd(int fd = -1) : fd_(fd) {}
	~Fd()
	{
		if (fd_ >= 0)
			::close(fd_);
	}
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;
	int get() const { return fd_; }
	explicit operator bool() const { return fd_ >= 0; }

private:
	int fd_;
};

// The kernel log in dmesg form, followed from where it stood when opened.
class KernelLog {
public:
	explicit KernelLog(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
	{
		lines(); // what was logged before the flash is not ours
	}
	bool available() const { return static_cast<bool>(fd_); }
	int fd() const { return fd_.get(); }
	// The texts of the lines that came since the last call, without time stamps.
	std::vector<std::string> lines()
	{
		std::vector<std::string> out;
		if (!fd_)
			return out;
		char buf[4096];
		for (;;) {
			// Reads on from where the last call stopped. An error ends the loop as the end of the
			// log does, so the lines read so far are still returned.
			const ssize_t n = ::pread(fd_.get(), buf, sizeof buf, offset_);
			if (n <= 0)
				break;
			offset_ += n;
			pending_.append(buf, static_cast<std::size_t>(n));
		}
		std::size_t start = 0, nl;
		// Only lines closed by a newline go out; a tail such as "12 Blo" waits in pending_ until a
		// later call completes it.
		while ((nl = pending_.find('\n', start)) != std::string::npos) {
			std::string line = pending_.substr(start, nl - start);
			// Callers compare how a line starts, so "[   12.345678] KfwOnDataDropped: x" has to
			// become "KfwOnDataDropped: x".
			if (line.starts_with('[')) {
				const auto close = line.find("] ");
				if (close != std::string::npos)
					line.erase(0, close + 2);
			}
			out.push_back(std::move(line));
			start = nl + 1;
		}
		pending_.erase(0, start);
		return out;
	}

private:
	Fd fd_;
	off_t offset_ = 0;
	std::string pending_;
};

// Reads from offset 0 each time, so one open descriptor serves repeated readings. nullopt means
// the read failed, with the cause in errno; an empty string means it gave no text.
std::optional<std::string> read_version(int fd)
{
	char buf[64];
	const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
	if (n < 0)
		return std::nullopt;
	std::string s(buf, static_cast<std::size_t>(n));
	while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
		s.pop_back();
	return s;
}

// done must not exceed total, or kWidth - fill would wrap around. For 19456 of 100000, 19456 * 40
// / 100000 gives 7 marks and 19%; a total of 0 counts as complete.
std::string bar(std::size_t done, std::size_t total)
{
	constexpr std::size_t kWidth = 40;
	const std::size_t fill = total ? done * kWidth / total : kWidth;
	return "[" + std::string(fill, '#') + std::string(kWidth - fill, '.') + "] " +
	       std::to_string(total ? done * 100 / total : 100) + "%";
}

class Progress {
public:
	Progress(std::ostream &out, bool terminal) : out_(out), terminal_(terminal) {}
	~Progress() { end(); }
	void show(const std::string &what, std::size_t done, std::size_t total, const char *unit)
	{
		const std::string line = what + " " + bar(done, total) + " " + std::to_string(done) + "/" +
					 std::to_string(total) + " " + unit;
		if (terminal_) {
			out_ << "\r" << line << std::flush;
			open_ = true;
		} else if (done == total || what != last_what_ || done != last_done_) {
			out_ << line << "\n" << std::flush;
		}
		last_what_ = what;
		last_done_ = done;
	}
	// Leaves a bar still standing on the current line, so that the next message starts on a fresh
	// one. Calling it again does nothing.
	void end()
	{
		if (open_)
			out_ << "\n" << std::flush;
		open_ = false;
	}

private:
	std::ostream &out_;
	bool terminal_;
	bool open_ = false;
	std::string last_what_;
	std::size_t last_done_ = SIZE_MAX;
};

constexpr std::string_view kUpload = "_FwUploadWorkProc: ";

// What the driver logged of this upload, to say why it failed and where it left the board.
struct UploadLog {
	bool bootloader = false; // the controller was switched to its boot loader
	std::string reason;      // the last line that says what went wrong

	void saw(std::string_view rest)
	{
		if (rest.starts_with("Started bootloader!"))
			bootloader = true;
		else if (rest.starts_with("Started firmware!"))
			bootloader = false;
		// Each match replaces the one before. The general "Firmware-Upload failed!" line is left
		// out, as it would overwrite the cause. The assignment copies the text, because rest
		// points into a short-lived log line.
		if (rest.find("failed") != std::string_view::npos || rest.find("returned") != std::string_view::npos ||
		    rest.find("not ready") != std::string_view::npos)
			if (!rest.starts_with("Firmware-Upload failed!"))
				reason = rest;
	}
	void report(std::ostream &err) const
	{
		if (!reason.empty())
			err << "vumofwimg: the driver's reason: " << reason << "\n";
		err << "vumofwimg: the board is left with "
		    << (bootloader ? "the controller in its boot loader (no application runs; firmware/version shows -1 -1)"
				   : "the controller's application still running")
		    << " and its polling stopped\n"
		    << "vumofwimg: next: flash a good image again (the driver still takes images), "
		       "or reload the module (on a vumosim board: restart it)\n";
	}
};

// Linux gives ENOTCONN for a FUSE mount whose serving process has ended; flash() then stops
// without using up the time limit.
bool board_gone(int e)
{
	return e == ENOTCONN;
}

constexpr const char *kGone = "the board is gone (its mount answers: transport endpoint is not connected)";

} // namespace

int flash(std::span<const std::uint8_t> img, const FlashOptions &o, std::ostream &out, std::ostream &err)
{
	const CheckReport report = check(img);
	if (!report.accepted) {
		err << "vumofwimg: the driver will refuse this image: " << report.reason << "\n";
		return 1;
	}
	const auto deadline = Clock::now() + o.timeout;
	const std::string tiva = o.sysfs + "/vumo/tiva/firmware/";
	KernelLog log(o.sysfs + "/kernel/debug/vumosim/kmsg");
	Fd version(::open((tiva + "version").c_str(), O_RDONLY | O_CLOEXEC));
	if (!version) {
		err << "vumofwimg: " << tiva << "version: " << std::strerror(errno) << "\n";
		return 1;
	}
	const auto before = read_version(version.get());
	if (!before && board_gone(errno)) {
		err << "vumofwimg: " << kGone << "\n";
		return 1;
	}
	out << "firmware version before: " << before.value_or("?") << "\n";

	Progress progress(out, o.terminal);
	std::size_t busy_retries = 0;
	{
		Fd image(::open((tiva + "image").c_str(), O_WRONLY | O_CLOEXEC));
		if (!image) {
			err << "vumofwimg: " << tiva << "image: " << std::strerror(errno) << "\n";
			return 1;
		}
		for (std::size_t off = 0; off < img.size();) {
			const std::size_t n = std::min(kPiece, img.size() - off);
			// An image of 10000 bytes goes out as 4096, 4096 and 1808 bytes. off grows only after
			// a full write, so a retry offers the same piece at the same offset.
			const ssize_t w = ::pwrite(image.get(), img.data() + off, n, static_cast<off_t>(off));
			// The busy flag is also held for the moment of an RTC operation: that
			// refusal passes, so the piece is offered again until the time limit.
			if (w < 0 && errno == EBUSY && Clock::now() + kBusyPause < deadline) {
				++busy_retries;
				std::this_thread::sleep_for(kBusyPause);
				continue;
			}
			if (w != static_cast<ssize_t>(n)) {
				// Saved first, because the stream output in progress.end() may change errno.
				const int e = errno;
				progress.end();
				if (w < 0 && board_gone(e)) {
					err << "vumofwimg: " << kGone << "\n";
					return 1;
				}
				err << "vumofwimg: write at offset " << off << ": "
				    << (w < 0 ? std::strerror(e) : "short write")
				    << (w < 0 && e == EBUSY ? " (the driver stayed busy until the time limit)" : "") << "\n";
				for (const auto &l : log.lines())
					if (l.starts_with("KfwOnDataDropped: "))
						err << "vumofwimg: driver: " << l << "\n";
				return 1;
			}
			off += n;
			progress.show("writing ", off, img.size(), "bytes");
		}
	}
	progress.end();
	if (busy_retries)
		out << "the driver was busy " << busy_retries << " time(s) during the write; the pieces were offered again\n";
	// Rounded up for a partly filled last block: 10000 bytes make (10000 + 75) / 76 = 132 blocks.
	const std::size_t blocks = (img.size() + kBlock - 1) / kBlock;
	out << "image accepted; waiting for the upload of " << blocks << " blocks"
	    << (log.available() ? "" : " (kernel log not readable: watching firmware/version only)") << "\n"
	    << std::flush;

	UploadLog upload;
	// Right after the write the old version may still be readable. A version therefore counts as
	// new only once "-1 -1" was seen (cleared) or the "jiffies: " line was logged (ended).
	bool cleared = false, ended = false;
	for (;;) {
		// The log is handled before the version is read, so a failure already logged ends the run
		// even if a version could be read.
		for (const auto &l : log.lines()) {
			if (!l.starts_with(kUpload))
				continue;
			const std::string_view rest = std::string_view(l).substr(kUpload.size());
			upload.saw(rest);
			std::size_t sent = 0;
			// from_chars takes the leading digits: "57 Blocks sent." gives 57. Capping the count
			// at blocks keeps bar() within its range.
			if (rest.ends_with(" Blocks sent.") &&
			    std::from_chars(rest.data(), rest.data() + rest.size(), sent).ec == std::errc()) {
				progress.show("flashing", std::min(sent, blocks), blocks, "blocks");
			} else if (rest.starts_with("Firmware-Upload failed!")) {
				progress.end();
				err << "vumofwimg: the upload failed: " << rest << "\n";
				upload.report(err);
				return 1;
			} else if (rest.starts_with("jiffies: ")) {
				ended = true; // without a failure before it: the new firmware runs
			} else if (rest.starts_with("Started firmware!")) {
				progress.end();
				out << "new firmware started\n" << std::flush;
			}
		}
		const auto v = read_version(version.get());
		if (!v && board_gone(errno)) {
			progress.end();
			err << "vumofwimg: " << kGone << "\n";
			return 1;
		}
		if (v && *v == "-1 -1") {
			cleared = true;
		} else if (v && !v->empty() && (cleared || ended)) {
			progress.end();
			out << "new firmware reports version " << *v << "\n" << std::flush;
			return 0;
		}
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
		if (left.count() <= 0)
			break;
		// The version comes first, so that a count of 1 leaves out an unreadable log. Sysfs
		// signals a notified change with POLLPRI; the 100 ms cap has both sources read again even
		// without a signal.
		pollfd fds[2] = {{version.get(), POLLPRI, 0}, {log.fd(), POLLPRI, 0}};
		::poll(fds, log.available() ? 2 : 1, static_cast<int>(std::min<long>(left.count(), 100)));
	}
	progress.end();
	err << "vumofwimg: no new firmware version within " << o.timeout.count() / 1000 << " s"
	    << (cleared ? " (the upload started, firmware/version still shows -1 -1)" : "") << "\n";
	return 1;
}

} // namespace fwimg
