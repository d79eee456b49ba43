#include "vboard/mount_check.hpp"
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

namespace vboard {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Undoes the octal escapes of /proc/self/mountinfo ("\040" for a space).
std::string unescape(const std::string &s)
{
	std::string out;
	for (std::size_t i = 0; i < s.size(); ++i) {
		if (s[i] == '\\' && i + 3 < s.size()) {
			out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
			i += 3;
		} else {
			out += s[i];
		}
	}
	return out;
}

// dir as mountinfo shows it: resolved where it can be, and where it cannot (a
// dead mount, a directory still to be made) with only its parent resolved.
std::string absolute_path(const std::string &dir)
{
	std::error_code ec;
	if (auto real = std::filesystem::canonical(dir, ec); !ec)
		return real.string();
	auto abs = std::filesystem::absolute(dir, ec).lexically_normal();
	if (abs.has_filename() == false && abs.has_parent_path())
		abs = abs.parent_path();
	auto parent = std::filesystem::canonical(abs.parent_path(), ec);
	return ec ? abs.string() : (parent / abs.filename()).string();
}

// Lazily detaches the mount on dir: directly as root, through fusermount3
// otherwise. True when it is gone.
bool detach_mount(const std::string &dir)
{
	if (::geteuid() == 0 && ::umount2(dir.c_str(), MNT_DETACH) == 0)
		return true;
	pid_t pid = ::fork();
	if (pid == 0) {
		int null = ::open("/dev/null", O_RDWR);
		::dup2(null, 1);
		::dup2(null, 2);
		::execlp("fusermount3", "fusermount3", "-u", "-z", dir.c_str(), static_cast<char *>(nullptr));
		::_exit(127);
	}
	int status = 0;
	return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The file system type of the mount whose mount point is exactly dir, or "".
std::string mounted_type(const std::string &dir)
{
	std::ifstream in("/proc/self/mountinfo");
	std::string line, found;
	while (std::getline(in, line)) {
		std::istringstream fields(line);
		std::string id, parent, devno, root, point, word;
		fields >> id >> parent >> devno >> root >> point;
		while (fields >> word && word != "-") {
		}
		std::string type;
		fields >> type;
		if (unescape(point) == dir)
			found = type; // the last one listed is the one on top
	}
	return found;
}

} // namespace

bool allow_other_permitted()
{
	if (::geteuid() == 0)
		return true;
	std::ifstream in("/etc/fuse.conf");
	std::string line;
	while (std::getline(in, line)) {
		auto start = line.find_first_not_of(" \t");
		if (start != std::string::npos && line.compare(start, 16, "user_allow_other") == 0)
			return true;
	}
	return false;
}

namespace {

// A directory only this user can write, for the start locks: nobody else can
// then hold (or replace) the lock of a start. Empty when none can be had.
std::string lock_directory()
{
	const uid_t uid = ::geteuid();
	std::string dir;
	if (uid == 0)
		dir = "/run/vumosim";
	else if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
		dir = std::string(runtime) + "/vumosim";
	else
		dir = "/tmp/vumosim-locks-" + std::to_string(uid);
	::mkdir(dir.c_str(), 0700);
	struct stat st;
	if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 022))
		return {};
	return dir;
}

// The lock's name for a mount directory: its absolute path hashed (FNV-1a), so
// that any path fits in a file name.
std::string lock_name(const std::string &path)
{
	std::uint64_t h = 14695981039346656037ull;
	for (unsigned char c : path)
		h = (h ^ c) * 1099511628211ull;
	char name[32];
	std::snprintf(name, sizeof name, "%016llx.lock", static_cast<unsigned long long>(h));
	return name;
}

} // namespace

Result<StartLock> StartLock::take(const std::string &dir, const sigset_t &stop_signals,
				  std::chrono::milliseconds patience)
{
	const std::string lock_dir = lock_directory();
	if (lock_dir.empty())
		return StartLock(-1);
	const std::string path = lock_dir + "/" + lock_name(absolute_path(dir));
	StartLock lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
	if (lock.fd_ < 0)
		return lock;
	const auto deadline = std::chrono::steady_clock::now() + patience;
	while (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
		if (errno != EWOULDBLOCK && errno != EINTR)
			return StartLock(-1);
		// Waiting for the other start, but still stopped by Ctrl-C or SIGTERM.
		const timespec step{0, 50'000'000};
		if (int sig = ::sigtimedwait(&stop_signals, nullptr, &step); sig > 0)
			return Error{std::string(strsignal(sig)) + " while waiting for another vumosim's start on " + dir};
		if (std::chrono::steady_clock::now() >= deadline)
			return Error{"another vumosim has been starting on " + dir + " for " +
					     std::to_string(
						     std::chrono::duration_cast<std::chrono::seconds>(patience).count()) +
					     " s (lock " + path + "); giving up"};
	}
	return lock;
}

void StartLock::release()
{
	if (fd_ >= 0)
		::close(fd_);
	fd_ = -1;
}

namespace {

// A mount point someone else could have put there for this user to mount over:
// a link, or another user's directory in a shared sticky directory such as /tmp.
std::string foreign_mount_point(const std::string &dir, const struct stat &st)
{
	if (S_ISLNK(st.st_mode))
		return dir + " is a symbolic link; give the directory itself";
	struct stat parent;
	const auto up = std::filesystem::path(absolute_path(dir)).parent_path();
	if (::stat(up.c_str(), &parent) == 0 && (parent.st_mode & S_ISVTX) && (parent.st_mode & S_IWOTH) &&
	    st.st_uid != ::geteuid())
		return dir + " belongs to another user (uid " + std::to_string(st.st_uid) + ") in the shared directory " +
		       up.string() + "; use a directory of your own";
	return {};
}

bool is_empty_directory(const std::string &dir)
{
	std::error_code ec;
	return std::filesystem::directory_iterator(dir, ec) == std::filesystem::directory_iterator() && !ec;
}

std::string dead_mount(const std::string &dir)
{
	return dir + ": a dead mount is still there; remove it with: fusermount3 -u " + dir;
}

// Clearing a dead mount may uncover another one below it: the check starts
// again, and cleared tells whether any was taken away.
Result<> check_dir(const std::string &dir, bool force, bool &cleared)
{
	int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
	if (fd < 0) {
		int e = errno;
		std::string why = "FUSE is not available: /dev/fuse: " + errno_text(e);
		if (e == EACCES || e == EPERM)
			why += " (run as root, or give this user access to /dev/fuse)";
		return Error{why, e};
	}
	::close(fd);

	// A FUSE mount on dir: a live one (another vumosim) or a dead one, whose server
	// is gone. stat() may still answer from the host's cache; statfs() always asks
	// the server and fails with ENOTCONN when there is none.
	const std::string real = absolute_path(dir);
	if (std::string type = mounted_type(real); type.starts_with("fuse")) {
		struct statfs sf;
		if (::statfs(real.c_str(), &sf) == 0 || errno != ENOTCONN)
			return Error{dir + " is already mounted (" + type + "); is another vumosim running?"};
		if (type != "fuse.vumosim" || !detach_mount(real))
			return Error{dead_mount(dir)};
		cleared = true;
		return check_dir(dir, force, cleared);
	}

	struct stat st;
	if (::lstat(dir.c_str(), &st) != 0) {
		int e = errno;
		if (e == ENOTCONN)
			return Error{dead_mount(dir), e};
		if (e != ENOENT)
			return Error{dir + ": " + errno_text(e), e};
		std::error_code ec;
		std::filesystem::create_directories(dir, ec);
		if (ec)
			return Error{"cannot create " + dir + ": " + ec.message(), ec.value()};
		if (::lstat(dir.c_str(), &st) != 0) {
			e = errno;
			return Error{dir + ": " + errno_text(e), e};
		}
	}
	if (std::string why = foreign_mount_point(dir, st); !why.empty())
		return Error{why};
	if (!S_ISDIR(st.st_mode))
		return Error{dir + " is not a directory"};
	if (!force && !is_empty_directory(dir))
		return Error{dir + " is not empty (the board's tree would hide what is in it); use an empty directory, "
				   "or --force"};
	return {};
}

} // namespace

Result<> check_mountable(const std::string &dir, bool force, const std::function<void(const std::string &)> &notice)
{
	bool cleared = false;
	Result<> r = check_dir(dir, force, cleared);
	if (cleared && notice)
		notice("cleared the dead mount on " + dir + " that a vumosim which is gone left behind");
	return r;
}

} // namespace vboard
