#include "vboard/mount_check.hpp"
#include <cerrno>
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

StartLock::StartLock(const std::string &dir)
{
	std::error_code ec;
	auto parent = std::filesystem::path(absolute_path(dir)).parent_path();
	std::filesystem::create_directories(parent, ec);
	fd_ = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	// Without the lock (a file system that has none) the start goes on unguarded.
	if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0)
		release();
}

void StartLock::release()
{
	if (fd_ >= 0)
		::close(fd_);
	fd_ = -1;
}

std::string check_mountable(const std::string &dir, std::string &cleared)
{
	int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
	if (fd < 0) {
		int e = errno;
		std::string why = "FUSE is not available: /dev/fuse: " + errno_text(e);
		if (e == EACCES || e == EPERM)
			why += " (run as root, or give this user access to /dev/fuse)";
		return why;
	}
	::close(fd);

	// A FUSE mount on dir: a live one (another vumosim) or a dead one, whose server
	// is gone. stat() may still answer from the host's cache; statfs() always asks
	// the server and fails with ENOTCONN when there is none.
	const std::string real = absolute_path(dir);
	if (std::string type = mounted_type(real); type.starts_with("fuse")) {
		struct statfs sf;
		if (::statfs(real.c_str(), &sf) == 0 || errno != ENOTCONN)
			return dir + " is already mounted (" + type + "); is another vumosim running?";
		if (type != "fuse.vumosim" || !detach_mount(real))
			return dir + ": a dead mount is still there; remove it with: fusermount3 -u " + dir;
		cleared = "cleared the dead mount on " + dir + " that a vumosim which is gone left behind";
		return check_mountable(dir, cleared);
	}

	struct stat st;
	if (::stat(dir.c_str(), &st) != 0) {
		int e = errno;
		if (e == ENOTCONN)
			return dir + ": a dead mount is still there; remove it with: fusermount3 -u " + dir;
		if (e != ENOENT)
			return dir + ": " + errno_text(e);
		std::error_code ec;
		std::filesystem::create_directories(dir, ec);
		if (ec)
			return "cannot create " + dir + ": " + ec.message();
		if (::stat(dir.c_str(), &st) != 0)
			return dir + ": " + errno_text(errno);
	}
	if (!S_ISDIR(st.st_mode))
		return dir + " is not a directory";
	return {};
}

} // namespace vboard
