// Opening the files a user names on the command line or in a control file
// (log, trace, ready file, board file) without letting anyone who can write
// beside them turn vumosim against another file: no symbolic link is followed
// at the last component, only regular files are used, and opening never blocks
// (a FIFO is refused instead of waited on).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vboard {

// Opens path for appending, creating it (0644 less the umask) when missing: a
// regular file, or /dev/null.
// Null with why set ("is a symbolic link", "is not a regular file", strerror)
// and error the errno to report (ELOOP for a link, EINVAL for a file of another kind).
std::FILE *open_append(const std::string &path, std::string &why, int *error = nullptr);

// The whole file, read once; refuses what is not a regular file or is larger
// than max_bytes. False with why set.
bool read_regular(const std::string &path, std::size_t max_bytes, std::string &content, std::string &why);

// Where a file was written: what remove_if_same compares.
struct FileId {
	std::uint64_t dev = 0, ino = 0;
	bool valid() const { return ino != 0; }
};

// Writes content to a new temporary file beside path (created exclusively) and
// renames it over path, so a reader sees the old file, no file, or the whole new
// one, and whatever was at path (a link too) is replaced, never written through.
// The id of the new file, or an invalid one with why set.
FileId replace_file(const std::string &path, std::string_view content, std::string &why, unsigned mode = 0644);

// Removes path when it is still the file written as id (not one put there since).
void remove_if_same(const std::string &path, FileId id);

// The directory path would be created in, when it is not one that exists (with
// the reason); empty when it is.
std::string missing_parent(const std::string &path);

} // namespace vboard
