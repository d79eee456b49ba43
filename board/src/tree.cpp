/*
 * Presents the emulated sysfs and the board's control files as one directory tree. kind_of sorts a
 * path by its text alone, without checking that it exists, and control, stat and list build on its
 * answer. Control paths are answered from controls_ and the small table of synthetic directories;
 * other paths go to vk::fs on behalf of the given process.
 */
#include "vboard/tree.hpp"
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include "vboard/log_buffer.hpp"
#include "vk/fs.hpp"

namespace vboard {
namespace {

constexpr NodeAttr kDir{S_IFDIR | 0755, 0};

// debugfs is root's alone (0700), as on a real board; here it belongs to whoever
// runs the board, so a board of one's own shows its controls to oneself.
NodeAttr debugfs_dir()
{
	return {S_IFDIR | 0700, 0, ::geteuid(), ::getegid()};
}

NodeAttr dir_attr(std::string_view path)
{
	return path == "/kernel/debug" ? debugfs_dir() : kDir;
}

// The directories leading to the control files, each with its one child.
struct Synthetic {
	std::string_view path, child;
};
// Each entry's path and child together name the next directory down, and the last one leads to the
// control directory.
constexpr Synthetic kSynthetic[] = {
	{"/kernel", "debug"},
	{"/kernel/debug", "vumosim"},
};

std::string child_of(const Synthetic &s)
{
	return std::string(s.path) + "/" + std::string(s.child);
}

bool is_synthetic(std::string_view path)
{
	return std::any_of(std::begin(kSynthetic), std::end(kSynthetic),
			   [&](const Synthetic &s) { return s.path == path; });
}

NodeAttr attr_of(const ControlFile &f)
{
	// A stream's size is its end at the moment of the call, so it can differ between two calls.
	return {static_cast<mode_t>(S_IFREG | f.mode), f.stream ? f.stream->end() : f.size};
}

} // namespace

NodeKind Tree::kind_of(std::string_view path)
{
	if (path == kControlPath || is_synthetic(path))
		return NodeKind::ControlDirectory;
	// The slash test keeps a mere shared prefix out: "/kernel/debug/vumosim2" is Sysfs, not
	// Control.
	if (path.starts_with(kControlPath) && path.size() > kControlPath.size() &&
	    path[kControlPath.size()] == '/')
		return NodeKind::Control;
	return NodeKind::Sysfs;
}

const ControlFile *Tree::control(std::string_view path) const
{
	if (kind_of(path) != NodeKind::Control)
		return nullptr;
	// The 1 skips the slash, so "/kernel/debug/vumosim/kmsg" is looked up as "kmsg".
	return controls_.find(path.substr(kControlPath.size() + 1));
}

vk::Result<NodeAttr> Tree::stat(const vk::Process &p, const std::string &path) const
{
	switch (kind_of(path)) {
	case NodeKind::ControlDirectory:
		return dir_attr(path);
	case NodeKind::Control:
		if (const ControlFile *f = control(path))
			return attr_of(*f);
		return vk::Result<NodeAttr>::error(-ENOENT);
	case NodeKind::Sysfs:
		break;
	}
	auto st = vk::fs::stat(p, path);
	if (!st)
		return vk::Result<NodeAttr>::error(st.error());
	return NodeAttr{st->mode, st->size, st->uid, st->gid};
}

vk::Result<std::vector<NodeEntry>> Tree::list(const vk::Process &p, const std::string &path) const
{
	std::vector<NodeEntry> out;
	if (path == kControlPath) {
		for (const auto &f : controls_.files())
			out.push_back({f.name, attr_of(f)});
		return out;
	}
	for (const auto &s : kSynthetic)
		if (s.path == path) {
			// Takes the child's attributes by its full path, so that debug is listed with the same
			// 0700 that stat reports.
			out.push_back({std::string(s.child), dir_attr(child_of(s))});
			return out;
		}
	// The control directories have returned above, so what is refused here is a path below
	// kControlPath, whether or not a control has that name.
	if (kind_of(path) != NodeKind::Sysfs)
		return vk::Result<std::vector<NodeEntry>>::error(-ENOTDIR);

	auto entries = vk::fs::readdir(p, path);
	if (!entries)
		return vk::Result<std::vector<NodeEntry>>::error(entries.error());
	// The root's own "kernel" entry is left out and the synthetic one added below, so the name
	// does not appear twice.
	for (auto &e : *entries)
		if (path != "/" || e.name != "kernel")
			out.push_back({std::move(e.name), {e.stat.mode, e.stat.size, e.stat.uid, e.stat.gid}});
	if (path == "/")
		out.push_back({"kernel", kDir});
	return out;
}

} // namespace vboard
