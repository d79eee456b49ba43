// The character device registry behind vk::CharDevice, for filp_open.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "linux/fs.h"

namespace vk::detail {

struct Device {
	std::string path;
	const file_operations *fops = nullptr;
	mode_t mode = 0600;
	inode node{}; // i_private: the model's context
	std::atomic<int> open_files{0};
};

// The device at path, or null. The returned device outlives its registration while
// files hold it.
std::shared_ptr<Device> device_find(std::string_view path);
// Paths of the registered devices; clears the registry when reset is set.
std::vector<std::string> devices_registered(bool reset);

} // namespace vk::detail
