// An open control file with a content: served from the copy taken at the first
// read and at every read from offset 0; a write is the control's setting, taken
// whole or refused with a line on standard error.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include "vboard/open_file.hpp"
#include "vk/fs.hpp"

namespace vboard {
namespace {

constexpr std::size_t kPage = vk::fs::page_size;

// A refused setting, shown printable and cut short, for the one-line report.
std::string quoted(std::string_view text)
{
	constexpr std::size_t kShown = 60;
	while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
		text.remove_suffix(1);
	std::string out = "\"";
	for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
		unsigned char c = static_cast<unsigned char>(text[i]);
		if (c == '\n') {
			out += "\\n";
		} else if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
			char hex[8];
			std::snprintf(hex, sizeof hex, "\\x%02x", c);
			out += hex;
		} else {
			out += static_cast<char>(c);
		}
	}
	out += text.size() > kShown ? "\"..." : "\"";
	return out;
}

void report_refused(const ControlFile &f, std::string_view text, long error)
{
	std::string line = "vumosim: kernel/debug/vumosim/" + f.name + ": refused " + quoted(text) + ": " +
			   std::strerror(static_cast<int>(-error));
	if (text.size() > kPage)
		line += " (longer than a page)";
	if (f.explain)
		if (std::string why = f.explain(text); !why.empty())
			line += " (" + why + ")";
	if (!f.takes.empty())
		line += "; it takes " + f.takes;
	std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

void SnapshotFile::read(OpenFile &f, fuse_req_t req, std::size_t size, off_t off)
{
	// The reply goes out after the lock is given back: once the caller has it, it
	// may close, and the release (on another worker) frees f with its mutex.
	std::string part;
	{
		std::lock_guard lock(f.mutex);
		if (off == 0 || !snapshot)
			snapshot = control->show();
		const std::string &s = *snapshot;
		std::size_t begin = std::min<std::size_t>(static_cast<std::size_t>(off), s.size());
		part.assign(s, begin, std::min({size, kPage, s.size() - begin}));
	}
	fuse_reply_buf(req, part.data(), part.size());
}

void SnapshotFile::write(OpenFile &f, fuse_req_t req, const char *buf, std::size_t size, off_t)
{
	// A setting is taken whole or not at all: a page's worth of a longer one
	// could still parse, as another value.
	long r;
	{
		std::lock_guard lock(f.mutex);
		r = size > kPage ? -EINVAL : control->store(std::string_view(buf, size));
		if (r < 0)
			report_refused(*control, std::string_view(buf, size), r);
	}
	if (r < 0)
		fuse_reply_err(req, static_cast<int>(-r));
	else
		fuse_reply_write(req, size);
}

void SnapshotFile::poll(OpenFile &, fuse_req_t req, fuse_pollhandle *ph)
{
	if (ph)
		fuse_pollhandle_destroy(ph);
	fuse_reply_poll(req, vk::fs::default_poll_mask);
}

} // namespace vboard
