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
#include "vboard/result.hpp"

namespace vboard {

// Opens path for appending, creating it (0644 less the umask) when missing: a
// regular file, or /dev/null. Fails with "is a symbolic link (not followed)",
// "is not a regular file" or strerror, and as code the errno to report (ELOOP
// for a link, EINVAL for a file of another kind).
Result<std::FILE *> open_append(const std::string &path);

// The whole file, read once; refuses what is not a regular file or is larger
// than max_bytes.
Result<std::string> read_regular(const std::string &path, std::size_t max_bytes);

// Where a file was written: what remove_if_same compares.
struct FileId {
	std::uint64_t dev = 0, ino = 0;
	bool valid() const { return ino != 0; }
};

// Writes content to a new temporary file beside path (created exclusively) and
// renames it over path, so a reader sees the old file, no file, or the whole new
// one, and whatever was at path (a link too) is replaced, never written through.
// The id of the new file.
Result<FileId> replace_file(const std::string &path, std::string_view content, unsigned mode = 0644);

// Removes path when it is still the file written as id (not one put there since).
void remove_if_same(const std::string &path, FileId id);

// Whether the directory path would be created in is one that exists; the
// failure names that directory.
Result<> check_parent(const std::string &path);

} // namespace vboard
