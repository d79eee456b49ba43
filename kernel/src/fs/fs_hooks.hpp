// Callbacks from the sysfs tree into the user-space file interface: the open files'
// notify hooks and the tree listeners. Both run in kernel context and must not block.
#pragma once
#include <string>
#include <vector>

namespace vk::detail {

void fs_run_notify_hooks(const std::vector<int> &fds);
void fs_tree_changed(const std::string &path, bool added);
// Drops every open file (kernel boot and shutdown); returns how many were open.
std::size_t fs_reset();

} // namespace vk::detail
