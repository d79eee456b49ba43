#include "vboard/safe_file.hpp"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vboard {
namespace {

std::string open_error(int e)
{
	if (e == ELOOP)
		return "is a symbolic link (not followed)";
	if (e == ENXIO)
		return "is not a regular file"; // a FIFO nobody reads, a socket
	return std::strerror(e);
}

// /dev/null is the one device worth naming: output that is not wanted.
bool is_dev_null(const struct stat &st)
{
	return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

// O_NONBLOCK so that a FIFO (or a device) cannot hold the open; the regular file
// that passes the check gets blocking I/O back.
int open_regular(const std::string &path, int flags, std::string &why, int &error)
{
	const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
	if (fd < 0) {
		error = errno == ENXIO ? EINVAL : errno;
		why = open_error(errno);
		return -1;
	}
	struct stat st;
	if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || is_dev_null(st))) {
		error = EINVAL;
		why = "is not a regular file";
		::close(fd);
		return -1;
	}
	::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

} // namespace

std::FILE *open_append(const std::string &path, std::string &why, int *error)
{
	int e = 0;
	const int fd = open_regular(path, O_WRONLY | O_APPEND | O_CREAT, why, e);
	if (fd < 0) {
		if (error)
			*error = e;
		return nullptr;
	}
	std::FILE *f = ::fdopen(fd, "a");
	if (!f) {
		if (error)
			*error = errno;
		why = std::strerror(errno);
		::close(fd);
	}
	return f;
}

bool read_regular(const std::string &path, std::size_t max_bytes, std::string &content, std::string &why)
{
	const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		why = std::strerror(errno);
		return false;
	}
	struct stat st;
	bool ok = ::fstat(fd, &st) == 0;
	if (!ok)
		why = std::strerror(errno);
	else if (S_ISDIR(st.st_mode))
		why = std::strerror(EISDIR), ok = false;
	else if (!S_ISREG(st.st_mode))
		why = "not a regular file", ok = false;
	content.clear();
	// The size may change while it is read: the limit holds for what is read.
	char buf[8192];
	while (ok) {
		const ssize_t n = ::read(fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			why = std::strerror(errno);
			ok = false;
		} else if (n == 0) {
			break;
		} else if (content.size() + static_cast<std::size_t>(n) > max_bytes) {
			why = "larger than " + std::to_string(max_bytes / 1024) + " KiB";
			ok = false;
		} else {
			content.append(buf, static_cast<std::size_t>(n));
		}
	}
	::close(fd);
	return ok;
}

FileId replace_file(const std::string &path, std::string_view content, std::string &why, unsigned mode)
{
	std::string tmp = path + ".XXXXXX";
	const int fd = ::mkostemp(tmp.data(), O_CLOEXEC); // O_EXCL: never an existing file or link
	if (fd < 0) {
		why = std::string("cannot create a file beside it: ") + std::strerror(errno);
		return {};
	}
	bool ok = ::fchmod(fd, mode & ~07000u) == 0;
	for (std::size_t done = 0; ok && done < content.size();) {
		const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		ok = n > 0;
		done += n > 0 ? static_cast<std::size_t>(n) : 0;
	}
	struct stat st {};
	ok = ok && ::fstat(fd, &st) == 0;
	ok = ::close(fd) == 0 && ok;
	if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
		why = std::strerror(errno);
		::unlink(tmp.c_str());
		return {};
	}
	return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void remove_if_same(const std::string &path, FileId id)
{
	struct stat st;
	// The type too: a name freed by an unlink is soon another file's (a link's).
	if (id.valid() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
	    static_cast<std::uint64_t>(st.st_dev) == id.dev &&
	    static_cast<std::uint64_t>(st.st_ino) == id.ino)
		::unlink(path.c_str());
}

std::string missing_parent(const std::string &path)
{
	std::filesystem::path parent = std::filesystem::path(path).parent_path();
	if (parent.empty())
		parent = ".";
	struct stat st;
	if (::stat(parent.c_str(), &st) != 0)
		return parent.string() + ": " + std::strerror(errno);
	if (!S_ISDIR(st.st_mode))
		return parent.string() + " is not a directory";
	return {};
}

} // namespace vboard
