// What the bridge keeps per open file (FUSE file handle): who opened it, what kind
// of file it is, decided once at open and dispatched on with std::visit, and the
// latest poll's handle.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <sys/types.h>
#include <variant>
#include "vboard/control_dir.hpp"
#include "vboard/fuse.hpp"
#include "vk/kernel.hpp"

namespace vboard {

struct OpenFile;

// A file of the emulated sysfs (sysfs_file.cpp): each operation is a vk::fs call
// as the requesting process.
struct SysfsFile {
	explicit SysfsFile(int fd) : fd(fd) {}
	int fd; // in the emulated kernel
	bool watched = false; // guarded by OpenFile::mutex: its changes reach the poll handle
	void read(OpenFile &f, fuse_req_t req, std::size_t size, off_t off);
	void write(OpenFile &f, fuse_req_t req, const char *buf, std::size_t size, off_t off);
	void poll(OpenFile &f, fuse_req_t req, fuse_pollhandle *ph);
	void close(const vk::Process &opener);
};

// A control file with a content (snapshot_file.cpp): taken at the first read and
// at every read from offset 0, later reads are served from that copy.
struct SnapshotFile {
	explicit SnapshotFile(const ControlFile *control) : control(control) {}
	const ControlFile *control;
	std::optional<std::string> snapshot; // guarded by OpenFile::mutex
	void read(OpenFile &f, fuse_req_t req, std::size_t size, off_t off);
	void write(OpenFile &f, fuse_req_t req, const char *buf, std::size_t size, off_t off);
	void poll(OpenFile &f, fuse_req_t req, fuse_pollhandle *ph);
	void close(const vk::Process &) {}
};

// A growing control file (stream_file.cpp): every read at its offset from the
// live content; poll reports POLLPRI|POLLERR while it grew since the last read.
struct StreamFile {
	explicit StreamFile(const ControlFile *control) : control(control) {}
	const ControlFile *control;
	std::uint64_t seen = 0; // guarded by OpenFile::mutex; the stream's end at the last read
	void read(OpenFile &f, fuse_req_t req, std::size_t size, off_t off);
	void write(OpenFile &f, fuse_req_t req, const char *buf, std::size_t size, off_t off);
	void poll(OpenFile &f, fuse_req_t req, fuse_pollhandle *ph);
	void close(const vk::Process &) {}
};

using FileKind = std::variant<SysfsFile, SnapshotFile, StreamFile>;

struct OpenFile : std::enable_shared_from_this<OpenFile> {
	// The kind is built in place: OpenFile(process, std::in_place_type<SysfsFile>, fd).
	template <class Kind, class... Args>
	OpenFile(vk::Process opener, std::in_place_type_t<Kind> kind_tag, Args &&...args)
		: opener(std::move(opener)), kind(kind_tag, std::forward<Args>(args)...)
	{
	}
	~OpenFile()
	{
		if (poll_handle)
			fuse_pollhandle_destroy(poll_handle);
	}
	OpenFile(const OpenFile &) = delete;
	OpenFile &operator=(const OpenFile &) = delete;

	// Keeps ph as the latest poll's handle (null: none given); mutex held.
	void keep_poll_handle(fuse_pollhandle *ph)
	{
		if (!ph)
			return;
		if (poll_handle)
			fuse_pollhandle_destroy(poll_handle);
		poll_handle = ph;
	}

	// The process that opened the file; release comes without a caller.
	vk::Process opener;
	FileKind kind;

	std::mutex mutex;
	fuse_pollhandle *poll_handle = nullptr; // guarded by mutex; the latest poll's

	std::size_t slot = 0; // guarded by the bridge's handles mutex: its place among the open files
};

} // namespace vboard
