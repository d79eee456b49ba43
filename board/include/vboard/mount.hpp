// The FUSE mount: checks that the directory can be mounted, mounts it and runs
// the session on a pool of worker threads until stopped.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "vboard/bridge.hpp"
#include "vboard/fuse.hpp"
#include "vboard/mount_check.hpp"

namespace vboard {

class Mount {
public:
	// Mounts dir ("default_permissions", and "allow_other" where allowed) and
	// starts serving bridge. On failure returns null and sets error to one line.
	// on_lost runs on the loop's thread if the mount goes away on its own.
	static std::unique_ptr<Mount> create(const std::string &dir, Bridge &bridge, std::function<void()> on_lost,
					     std::string &error);
	// Stops serving and unmounts (also with files still open).
	~Mount();
	Mount(const Mount &) = delete;
	Mount &operator=(const Mount &) = delete;

	fuse_session *session() const { return se_; }
	// True when "allow_other" had to be left out (not root, fuse.conf forbids).
	bool private_mount() const { return private_; }

private:
	Mount(std::string dir, fuse_session *se, Bridge &bridge, bool private_mount);
	struct Worker {
		std::thread thread;
		std::atomic<bool> finished{false}; // set as it leaves serve()
	};
	void serve(Worker &self, bool first);
	void add_worker(bool first); // with lead_mutex_ held
	int receive(fuse_buf &buf);
	void stop();

	std::string dir_;
	fuse_session *se_;
	Bridge &bridge_;
	bool private_;
	std::atomic<bool> stopping_{false};
	std::function<void()> on_lost_;
	std::atomic<bool> lost_{false};
	// One worker at a time reads the device and handles what it reads itself,
	// spinning a little before it sleeps: a caller's next request follows within
	// microseconds, and a hand-over between threads per request costs more than
	// the request. Only when a handler has kept the reader away for a while (it
	// waits for the controller) does the watch let a standby worker read, and it
	// starts one when none stands by: a request never waits for a free worker
	// behind requests that sleep in the driver.
	void watch();
	std::mutex lead_mutex_;
	std::condition_variable lead_cv_;
	bool reading_ = false;	// guarded by lead_mutex_: some worker reads the device
	bool promote_ = false;	// guarded by lead_mutex_: a standby worker is to read
	unsigned standing_by_ = 0; // guarded by lead_mutex_: workers waiting to be promoted
	std::chrono::steady_clock::time_point handling_since_; // guarded by lead_mutex_
	std::thread watch_;
	std::vector<std::unique_ptr<Worker>> workers_; // guarded by lead_mutex_ until the watch has ended
};

} // namespace vboard
