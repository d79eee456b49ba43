// The FUSE mount: checks that the directory can be mounted, mounts it and runs
// the session on a pool of worker threads until stopped.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include "vboard/bridge.hpp"
#include "vboard/fuse.hpp"
#include "vboard/mount_check.hpp"
#include "vboard/result.hpp"
#include "vboard/worker_pool.hpp"

namespace vboard {

class Mount {
public:
	// Mounts dir ("default_permissions", and "allow_other" where allowed) and
	// starts serving bridge; the failure is one line. on_lost runs on the
	// loop's thread if the mount goes away on its own.
	static Result<std::unique_ptr<Mount>> create(const std::string &dir, Bridge &bridge,
						     std::function<void()> on_lost);
	// Stops serving and unmounts (also with files still open).
	~Mount();
	Mount(const Mount &) = delete;
	Mount &operator=(const Mount &) = delete;

	fuse_session *session() const { return se_; }
	// True when "allow_other" had to be left out (not root, fuse.conf forbids).
	bool private_mount() const { return private_; }

private:
	Mount(std::string dir, fuse_session *se, Bridge &bridge, bool private_mount);
	void stop();

	std::string dir_;
	fuse_session *se_;
	Bridge &bridge_;
	bool private_;
	std::function<void()> on_lost_;
	std::unique_ptr<WorkerPool> pool_;
};

} // namespace vboard
