/*
 * Numbers paths for FUSE and maps them both ways. A path gets its number on first request and
 * keeps it, since nothing here removes entries. Both containers grow together under mutex_.
 */
#include "vboard/inode_table.hpp"
#include "vboard/fuse.hpp"

namespace vboard {

InodeTable::InodeTable()
{
	by_ino_.push_back("/");
	by_path_.emplace("/", FUSE_ROOT_ID);
}

Ino InodeTable::ino_of(const std::string &path)
{
	std::lock_guard lock(mutex_);
	// With only the root stored, a new path gets 2 and lands at index 1, where path_of(2) finds
	// it.
	auto [it, added] = by_path_.try_emplace(path, by_ino_.size() + 1);
	if (added)
		by_ino_.push_back(path);
	return it->second;
}

std::optional<Ino> InodeTable::find(const std::string &path) const
{
	std::lock_guard lock(mutex_);
	auto it = by_path_.find(path);
	if (it == by_path_.end())
		return std::nullopt;
	return it->second;
}

const std::string *InodeTable::path_of(Ino ino) const
{
	std::lock_guard lock(mutex_);
	if (ino == 0 || ino > by_ino_.size())
		return nullptr;
	return &by_ino_[ino - 1];
}

std::string child_path(std::string_view parent, std::string_view name)
{
	std::string p;
	p.reserve(parent.size() + 1 + name.size());
	p.append(parent);
	if (p.empty() || p.back() != '/')
		p.push_back('/');
	p.append(name);
	return p;
}

std::pair<std::string, std::string> split_path(std::string_view path)
{
	auto slash = path.rfind('/');
	if (slash == std::string_view::npos)
		return {"/", std::string(path)};
	// "/a" has its slash at 0, so its parent is "/" rather than an empty string; "/a/b" gives "/a"
	// and "b".
	std::string_view parent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
	return {std::string(parent), std::string(path.substr(slash + 1))};
}

} // namespace vboard
