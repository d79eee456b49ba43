// vumo_nullfs DIR: a FUSE file system that does nothing but serve five small
// files, as a process of its own with exactly vumosim's mount options, init
// settings, open flags and cache times, served by a blocking loop on one
// thread. What open+read+close costs through FUSE itself: the floor for the
// board's mount. Runs until SIGTERM or SIGINT, then unmounts.
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include "vboard/fuse.hpp"
#include "vboard/mount_check.hpp"

namespace {

const char *const kNames[] = {"UVers", "UBatV3", "TempBoard", "UV5Vsys", "UV3V6Bat"};
constexpr fuse_ino_t kFirst = 2;
constexpr fuse_ino_t kCount = sizeof kNames / sizeof kNames[0];
constexpr double kCacheSeconds = 3600.0; // as vumosim's
constexpr const char kText[] = "1234\n";

void attr_of(fuse_ino_t ino, struct stat *st)
{
	std::memset(st, 0, sizeof *st);
	const bool file = ino >= kFirst;
	st->st_ino = ino;
	st->st_mode = file ? (S_IFREG | 0444) : (S_IFDIR | 0755);
	st->st_nlink = file ? 1 : 2;
	st->st_size = file ? 4096 : 0;
	st->st_blksize = 4096;
}

fuse_lowlevel_ops make_ops()
{
	fuse_lowlevel_ops ops{};
	ops.init = [](void *, fuse_conn_info *conn) {
		// As vumosim's init: O_TRUNC as a SETATTR of its own.
		conn->want &= ~FUSE_CAP_ATOMIC_O_TRUNC;
		conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
		conn->max_background = 4096;
		conn->congestion_threshold = 4096 * 3 / 4;
	};
	ops.lookup = [](fuse_req_t req, fuse_ino_t parent, const char *name) {
		for (fuse_ino_t i = 0; i < kCount; ++i)
			if (parent == FUSE_ROOT_ID && std::strcmp(name, kNames[i]) == 0) {
				fuse_entry_param e{};
				e.ino = kFirst + i;
				attr_of(e.ino, &e.attr);
				e.attr_timeout = e.entry_timeout = kCacheSeconds;
				fuse_reply_entry(req, &e);
				return;
			}
		fuse_reply_err(req, ENOENT);
	};
	ops.getattr = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
		struct stat st;
		attr_of(ino, &st);
		fuse_reply_attr(req, &st, kCacheSeconds);
	};
	ops.open = [](fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
		fi->direct_io = 1;
		fi->keep_cache = 0;
		fi->noflush = 1;
		fuse_reply_open(req, fi);
	};
	ops.read = [](fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info *) {
		const std::size_t len = sizeof kText - 1;
		if (off >= static_cast<off_t>(len)) {
			fuse_reply_buf(req, nullptr, 0);
			return;
		}
		fuse_reply_buf(req, kText + off, std::min(size, len - static_cast<std::size_t>(off)));
	};
	ops.release = [](fuse_req_t req, fuse_ino_t, fuse_file_info *) { fuse_reply_err(req, 0); };
	return ops;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: vumo_nullfs DIR\n");
		return 2;
	}
	static const fuse_lowlevel_ops ops = make_ops();
	fuse_args args = FUSE_ARGS_INIT(0, nullptr);
	fuse_opt_add_arg(&args, "vumo_nullfs");
	fuse_opt_add_arg(&args, "-o");
	// vumosim's options, allow_other included where it may be asked for.
	fuse_opt_add_arg(&args, vboard::allow_other_permitted() ? "default_permissions,fsname=nullfs,subtype=nullfs,allow_other"
								: "default_permissions,fsname=nullfs,subtype=nullfs");
	fuse_session *se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
	fuse_opt_free_args(&args);
	if (!se || fuse_session_mount(se, argv[1]) != 0) {
		std::fprintf(stderr, "vumo_nullfs: cannot mount %s\n", argv[1]);
		return 1;
	}
	fuse_set_signal_handlers(se);
	const int r = fuse_session_loop(se);
	fuse_remove_signal_handlers(se);
	fuse_session_unmount(se);
	fuse_session_destroy(se);
	return r < 0 ? 1 : 0;
}
