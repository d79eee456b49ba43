// The mounted tree: the emulated kernel's sysfs, plus the directories
// kernel/debug/vumosim that hold the simulator's control files.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>
#include "vboard/control_dir.hpp"
#include "vk/kernel.hpp"
#include "vk/result.hpp"

namespace vboard {

struct NodeAttr {
	mode_t mode = 0;	// S_IFDIR or S_IFREG plus permission bits
	std::uint64_t size = 0;
	uid_t uid = 0; // the owner; sysfs's files are root's
	gid_t gid = 0;
};

struct NodeEntry {
	std::string name;
	NodeAttr attr;
};

enum class NodeKind { Sysfs, ControlDirectory, Control };

class Tree {
public:
	explicit Tree(ControlDir controls) : controls_(std::move(controls)) {}
	const ControlDir &controls() const { return controls_; }

	static NodeKind kind_of(std::string_view path);
	vk::Result<NodeAttr> stat(const vk::Process &p, const std::string &path) const;
	vk::Result<std::vector<NodeEntry>> list(const vk::Process &p, const std::string &path) const;
	// The control file at path, or null.
	const ControlFile *control(std::string_view path) const;

private:
	ControlDir controls_;
};

} // namespace vboard
