// Stable inode numbers for paths of the mounted tree. A path keeps its number
// for the life of the mount, so a file that disappears with the module and comes
// back with the next load is the same inode again; numbers are never reused for
// another path. The tree is small, so forgotten inodes are kept.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vboard {

using Ino = std::uint64_t;

class InodeTable {
public:
	InodeTable();
	// The number of path, assigning one on first use.
	Ino ino_of(const std::string &path);
	// The number of path if one was assigned (the kernel may know it).
	std::optional<Ino> find(const std::string &path) const;
	// The path of ino, null for a number never given; it stays valid and
	// unchanged for the table's life.
	const std::string *path_of(Ino ino) const;

private:
	mutable std::mutex mutex_;
	std::unordered_map<std::string, Ino> by_path_;
	std::deque<std::string> by_ino_; // index ino - 1; grows without moving its strings
};

// "/a/b" + "c" -> "/a/b/c"; "/" + "c" -> "/c".
std::string child_path(std::string_view parent, std::string_view name);
// "/a/b/c" -> {"/a/b", "c"}; "/c" -> {"/", "c"}.
std::pair<std::string, std::string> split_path(std::string_view path);

} // namespace vboard
