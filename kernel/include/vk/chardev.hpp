// Character device nodes by path, for device models such as the spidev.
#pragma once
#include <string>
#include <sys/types.h>

struct file_operations;

namespace vk {

// The node exists while the handle lives. filp_open() of the path gives a file
// with these operations; inode->i_private is priv.
class CharDevice {
public:
	CharDevice(std::string path, const file_operations *fops, void *priv, mode_t mode = 0600);
	~CharDevice();
	CharDevice(const CharDevice &) = delete;
	CharDevice &operator=(const CharDevice &) = delete;
	const std::string &path() const { return path_; }

private:
	std::string path_;
};

bool chardev_exists(const std::string &path);

} // namespace vk
