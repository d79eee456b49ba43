#include "vboard/open_reply.hpp"

namespace vboard {
namespace {

// The FUSE protocol's OPEN reply record (fuse_open_out, unchanged since
// protocol 7.0 but for the meaning of its last word, zero here) and its flag
// bits, each from the protocol version that added it.
struct OpenOut {
	std::uint64_t fh;
	std::uint32_t open_flags;
	std::uint32_t padding;
};
static_assert(sizeof(OpenOut) == 16, "the record as the kernel reads it, also on 32-bit ARM");

constexpr std::uint32_t kDirectIo = 1u << 0;		// 7.0
constexpr std::uint32_t kKeepCache = 1u << 1;		// 7.0
constexpr std::uint32_t kNonseekable = 1u << 2;		// 7.10
constexpr std::uint32_t kCacheDir = 1u << 3;		// 7.28
constexpr std::uint32_t kNoflush = 1u << 5;		// 7.35
constexpr std::uint32_t kParallelDirectWrites = 1u << 6; // 7.36

constexpr unsigned kParallelWritesMinor = 36;

} // namespace

bool offers_parallel_writes(const fuse_conn_info &conn)
{
	return conn.proto_major > 7 || (conn.proto_major == 7 && conn.proto_minor >= kParallelWritesMinor);
}

std::uint32_t open_flags(const fuse_file_info &fi, bool parallel_writes)
{
	std::uint32_t f = 0;
	if (fi.direct_io)
		f |= kDirectIo;
	if (fi.keep_cache)
		f |= kKeepCache;
	if (fi.nonseekable)
		f |= kNonseekable;
	if (fi.cache_readdir)
		f |= kCacheDir;
	if (fi.noflush)
		f |= kNoflush;
	// The host ignores the flag without direct I/O; it is sent only with it.
	if (parallel_writes && fi.direct_io)
		f |= kParallelDirectWrites;
	return f;
}

int reply_open(fuse_req_t req, const fuse_file_info &fi, bool parallel_writes)
{
	if (!parallel_writes)
		return fuse_reply_open(req, &fi);
	OpenOut out{fi.fh, open_flags(fi, true), 0};
	// A data reply of one memory buffer goes out as it is (fuse_reply_iov
	// would allocate a copy of the vector first).
	fuse_bufvec data = FUSE_BUFVEC_INIT(sizeof out);
	data.buf[0].mem = &out;
	return fuse_reply_data(req, &data, FUSE_BUF_NO_SPLICE);
}

} // namespace vboard
