#include "vboard/safe_file.hpp"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vboard {
namespace {

Error errno_error(int e) { return {std::strerror(e), e}; }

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
Result<int> open_regular(const std::string &path, int flags)
{
	const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
	if (fd < 0) {
		const int e = errno;
		return Error{open_error(e), e == ENXIO ? EINVAL : e};
	}
	struct stat st;
	if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || is_dev_null(st))) {
		::close(fd);
		return Error{"is not a regular file", EINVAL};
	}
	::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

} // namespace

Result<std::FILE *> open_append(const std::string &path)
{
	const auto fd = open_regular(path, O_WRONLY | O_APPEND | O_CREAT);
	if (!fd)
		return fd.error();
	std::FILE *f = ::fdopen(*fd, "a");
	if (!f) {
		const int e = errno;
		::close(*fd);
		return errno_error(e);
	}
	return f;
}

Result<std::string> read_regular(const std::string &path, std::size_t max_bytes)
{
	const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return errno_error(errno);
	std::optional<Error> error;
	struct stat st;
	if (::fstat(fd, &st) != 0)
		error = errno_error(errno);
	else if (S_ISDIR(st.st_mode))
		error = errno_error(EISDIR);
	else if (!S_ISREG(st.st_mode))
		error = Error{"not a regular file"};
	std::string content;
	// The size may change while it is read: the limit holds for what is read.
	char buf[8192];
	while (!error) {
		const ssize_t n = ::read(fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			error = errno_error(errno);
		else if (n == 0)
			break;
		else if (content.size() + static_cast<std::size_t>(n) > max_bytes)
			error = Error{"larger than " + std::to_string(max_bytes / 1024) + " KiB"};
		else
			content.append(buf, static_cast<std::size_t>(n));
	}
	::close(fd);
	if (error)
		return *error;
	return content;
}

Result<FileId> replace_file(const std::string &path, std::string_view content, unsigned mode)
{
	std::string tmp = path + ".XXXXXX";
	const int fd = ::mkostemp(tmp.data(), O_CLOEXEC); // O_EXCL: never an existing file or link
	if (fd < 0) {
		const int e = errno;
		return Error{std::string("cannot create a file beside it: ") + std::strerror(e), e};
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
		const int e = errno;
		::unlink(tmp.c_str());
		return errno_error(e);
	}
	return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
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

Result<> check_parent(const std::string &path)
{
	std::filesystem::path parent = std::filesystem::path(path).parent_path();
	if (parent.empty())
		parent = ".";
	struct stat st;
	if (::stat(parent.c_str(), &st) != 0) {
		const int e = errno;
		return Error{parent.string() + ": " + std::strerror(e), e};
	}
	if (!S_ISDIR(st.st_mode))
		return Error{parent.string() + " is not a directory"};
	return {};
}

} // namespace vboard
