// Kernel-side file access to character devices: filp_open/filp_close, vfs_read,
// vfs_write and vfs_fsync. The file's unlocked_ioctl the caller calls through f_op.
#include <climits>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "chardev_impl.hpp"
#include "filp_impl.hpp"
#include "vk/faults.hpp"
#include "vk/splat.hpp"
#include "linux/err.h"
#include "linux/errno.h"
#include "linux/fs.h"
#include "linux/uaccess.h"

namespace vk::detail {
namespace {

struct OpenDevFile {
	file f{};
	std::shared_ptr<Device> dev;
	std::uintptr_t creator = 0;
};

using OpenFiles = std::unordered_map<file *, std::unique_ptr<OpenDevFile>>;

// Kernel state (CPU held).
OpenFiles &open_files()
{
	static OpenFiles m;
	return m;
}

// Entries of closed files, each with its record, taken again by the next open:
// a poll opens and closes its device every cycle, and would otherwise allocate
// and free both each time.
std::vector<OpenFiles::node_type> &spare_entries()
{
	static std::vector<OpenFiles::node_type> v;
	return v;
}

// An entry for a file about to open, its record cleared, not yet in the table.
OpenFiles::node_type new_entry()
{
	auto &spares = spare_entries();
	if (spares.empty()) {
		OpenFiles one;
		auto of = std::make_unique<OpenDevFile>();
		file *f = &of->f;
		one.emplace(f, std::move(of));
		return one.extract(f);
	}
	OpenFiles::node_type n = std::move(spares.back());
	spares.pop_back();
	return n;
}

void park_entry(OpenFiles::node_type n)
{
	*n.mapped() = OpenDevFile{}; // lets go of the device
	spare_entries().push_back(std::move(n));
}

bool may_open(const Device &d, int flags)
{
	const Process *p = current_process();
	if (!p || p->cred().uid == 0)
		return true;
	mode_t bits = p->cred().gid == 0 ? (d.mode >> 3) & 7 : d.mode & 7;
	int acc = flags & O_ACCMODE;
	bool r = acc != O_WRONLY, w = acc != O_RDONLY;
	return !((r && !(bits & 4)) || (w && !(bits & 2)));
}

int close_file(file *f, fl_owner_t id)
{
	auto &m = open_files();
	auto it = m.find(f);
	if (it == m.end()) {
		report_splat("misuse", "filp_close: not an open file (closed twice?)\n");
		return -EBADF;
	}
	OpenFiles::node_type n = m.extract(it);
	int r = 0;
	if (f->f_op && f->f_op->flush)
		r = f->f_op->flush(f, id);
	if (f->f_op && f->f_op->release)
		f->f_op->release(f->f_inode, f);
	--n.mapped()->dev->open_files;
	park_entry(std::move(n));
	return r;
}

std::vector<std::string> close_matching(const std::function<bool(const OpenDevFile &)> &pred)
{
	std::vector<file *> victims;
	std::vector<std::string> out;
	for (auto &[f, of] : open_files())
		if (pred(*of))
			victims.push_back(f);
	for (file *f : victims) {
		out.push_back("file " + open_files().at(f)->dev->path + " left open");
		close_file(f, nullptr);
	}
	return out;
}

} // namespace

std::vector<std::string> close_files_in(const AddressRange &module)
{
	return close_matching([&](const OpenDevFile &of) {
		return module.contains(reinterpret_cast<const void *>(of.creator));
	});
}

std::vector<std::string> close_all_files()
{
	return close_matching([](const OpenDevFile &) { return true; });
}

} // namespace vk::detail

using namespace vk::detail;

extern "C" file *filp_open(const char *filename, int flags, umode_t)
{
	auto creator = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
	static const vk::faults::Site filp_open_point("filp_open"); // once a poll
	if (int e = filp_open_point.check())
		return static_cast<file *>(ERR_PTR(e));
	auto dev = filename ? device_find(filename) : nullptr;
	if (!dev)
		return static_cast<file *>(ERR_PTR(-ENOENT));
	if (!may_open(*dev, flags))
		return static_cast<file *>(ERR_PTR(-EACCES));
	OpenFiles::node_type n = new_entry();
	OpenDevFile &of = *n.mapped();
	of.dev = dev;
	of.creator = creator;
	file *f = &of.f;
	f->f_op = dev->fops;
	f->f_inode = &dev->node;
	f->f_flags = static_cast<unsigned>(flags);
	f->vk_state = &of;
	++dev->open_files;
	auto &m = open_files();
	m.insert(std::move(n));
	if (f->f_op && f->f_op->open) {
		if (int e = f->f_op->open(f->f_inode, f)) {
			--dev->open_files;
			park_entry(m.extract(f));
			return static_cast<file *>(ERR_PTR(e));
		}
	}
	return f;
}

extern "C" int filp_close(file *filp, fl_owner_t id)
{
	if (IS_ERR_OR_NULL(filp)) {
		vk::report_splat("misuse", "filp_close: called with no file\n");
		return -EINVAL;
	}
	return close_file(filp, id);
}

extern "C" int vfs_fsync(file *file, int datasync)
{
	if (!file->f_op || !file->f_op->fsync)
		return -EINVAL;
	return file->f_op->fsync(file, 0, LLONG_MAX, datasync);
}

// Nothing here is user memory: a buffer passes access_ok only under KERNEL_DS.
static bool buffer_ok() { return segment_eq(get_fs(), KERNEL_DS); }

extern "C" ssize_t vfs_read(file *file, char *buf, size_t count, loff_t *pos)
{
	if ((file->f_flags & O_ACCMODE) == O_WRONLY)
		return -EBADF;
	if (!file->f_op || !file->f_op->read)
		return -EINVAL;
	if (!buffer_ok())
		return -EFAULT;
	return file->f_op->read(file, buf, count, pos);
}

extern "C" ssize_t vfs_write(file *file, const char *buf, size_t count, loff_t *pos)
{
	if ((file->f_flags & O_ACCMODE) == O_RDONLY)
		return -EBADF;
	if (!file->f_op || !file->f_op->write)
		return -EINVAL;
	if (!buffer_ok())
		return -EFAULT;
	return file->f_op->write(file, buf, count, pos);
}
