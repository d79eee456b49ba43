// A FUSE file system that does nothing but serve one small file, UVers, mounted
// with the options vumosim mounts with and opened the way vumosim opens files
// (direct_io, no kept cache), and served as vumosim serves: one thread that
// reads /dev/fuse without blocking and spins 250 us before it waits in poll().
// What open+read+close costs through FUSE itself, the floor for the board's mount.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include "vboard/fuse.hpp"

namespace bench {

class NullFuse {
public:
	NullFuse()
	{
		char dir[] = "/tmp/vumo-nullfs-XXXXXX";
		if (!mkdtemp(dir))
			return;
		dir_ = dir;
		static const fuse_lowlevel_ops ops = make_ops();
		fuse_args args = FUSE_ARGS_INIT(0, nullptr);
		fuse_opt_add_arg(&args, "nullfs");
		fuse_opt_add_arg(&args, "-o");
		fuse_opt_add_arg(&args, "default_permissions,fsname=nullfs,subtype=nullfs");
		se_ = fuse_session_new(&args, &ops, sizeof ops, nullptr);
		fuse_opt_free_args(&args);
		if (!se_ || fuse_session_mount(se_, dir_.c_str()) != 0) {
			if (se_)
				fuse_session_destroy(se_);
			se_ = nullptr;
			return;
		}
		int fd = fuse_session_fd(se_);
		::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
		loop_ = std::thread([this] { serve(); });
	}
	~NullFuse()
	{
		if (se_) {
			stopping_ = true;
			fuse_session_exit(se_);
			fuse_session_unmount(se_); // ends the loop's poll of /dev/fuse
			loop_.join();
			fuse_session_destroy(se_);
		}
		if (!dir_.empty())
			rmdir(dir_.c_str());
	}
	NullFuse(const NullFuse &) = delete;
	NullFuse &operator=(const NullFuse &) = delete;

	bool ok() const { return se_ != nullptr; }
	std::string file() const { return dir_ + "/UVers"; }

private:
	static constexpr fuse_ino_t kFile = 2;
	static constexpr const char kText[] = "1234\n";

	static void attr_of(fuse_ino_t ino, struct stat *st)
	{
		std::memset(st, 0, sizeof *st);
		st->st_ino = ino;
		st->st_mode = ino == kFile ? (S_IFREG | 0444) : (S_IFDIR | 0755);
		st->st_nlink = ino == kFile ? 1 : 2;
		st->st_size = ino == kFile ? 4096 : 0;
	}

	static fuse_lowlevel_ops make_ops()
	{
		fuse_lowlevel_ops ops{};
		ops.lookup = [](fuse_req_t req, fuse_ino_t parent, const char *name) {
			if (parent != FUSE_ROOT_ID || std::strcmp(name, "UVers") != 0) {
				fuse_reply_err(req, ENOENT);
				return;
			}
			fuse_entry_param e{};
			e.ino = kFile;
			attr_of(kFile, &e.attr);
			e.attr_timeout = e.entry_timeout = 1.0;
			fuse_reply_entry(req, &e);
		};
		ops.getattr = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
			struct stat st;
			attr_of(ino, &st);
			fuse_reply_attr(req, &st, 1.0);
		};
		ops.open = [](fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
			fi->direct_io = 1;
			fi->keep_cache = 0;
			fuse_reply_open(req, fi);
		};
		ops.read = [](fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info *) {
			std::size_t len = sizeof kText - 1;
			if (off >= static_cast<off_t>(len)) {
				fuse_reply_buf(req, nullptr, 0);
				return;
			}
			fuse_reply_buf(req, kText + off, std::min(size, len - static_cast<std::size_t>(off)));
		};
		ops.release = [](fuse_req_t req, fuse_ino_t, fuse_file_info *) { fuse_reply_err(req, 0); };
		return ops;
	}

	void serve()
	{
		fuse_buf buf{};
		const int fd = fuse_session_fd(se_);
		while (!stopping_) {
			auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(250);
			int r;
			for (;;) {
				r = fuse_session_receive_buf(se_, &buf);
				if ((r != -EAGAIN && r != -EINTR) || stopping_)
					break;
				if (std::chrono::steady_clock::now() >= spin_until) {
					pollfd p{fd, POLLIN, 0};
					if (::poll(&p, 1, 100) > 0 && (p.revents & (POLLERR | POLLHUP)))
						break;
				}
			}
			if (r <= 0 || stopping_)
				break;
			fuse_session_process_buf(se_, &buf);
		}
		std::free(buf.mem);
	}

	std::string dir_;
	std::atomic<bool> stopping_{false};
	fuse_session *se_ = nullptr;
	std::thread loop_;
};

} // namespace bench
