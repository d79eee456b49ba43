// vumopeer: the simulated board as the guest kernel's SPI device. It answers
// every transfer of /dev/vumowire with the controller model's bytes and serves
// the board's control files on a Unix socket (control.hpp).
//
//   vumopeer [--config BOARD.toml] [--wire DEV] [--spidev DEV] [--socket PATH]
//   vumopeer ctl NAME [TEXT... | -]
//
// It runs in the foreground until SIGTERM or SIGINT. VUMOPEER_SOCKET names the
// socket for both forms (default /tmp/vumopeer.sock).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "control.hpp"
#include "vsim/config.hpp"
#include "wire.hpp"

namespace {

volatile std::sig_atomic_t stop = 0;

void on_signal(int)
{
	stop = 1;
}

int usage()
{
	std::fprintf(stderr, "usage: vumopeer [--config BOARD.toml] [--wire DEV] [--spidev DEV] [--socket PATH]\n"
			     "       vumopeer ctl NAME [TEXT... | -]\n");
	return 2;
}

std::uint64_t monotonic_ns()
{
	return static_cast<std::uint64_t>(
		std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
			.count());
}

} // namespace

int main(int argc, char **argv)
{
	const char *env_socket = std::getenv("VUMOPEER_SOCKET");
	std::string socket_path = env_socket && *env_socket ? env_socket : vguest::kDefaultSocket;
	if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0)
		return vguest::control_client(socket_path, argc - 2, argv + 2);

	std::string config_path, wire_path = "/dev/vumowire", spidev_path(vsim::kSpidevPath);
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		if (i + 1 >= argc)
			return usage();
		if (a == "--config")
			config_path = argv[++i];
		else if (a == "--wire")
			wire_path = argv[++i];
		else if (a == "--spidev")
			spidev_path = argv[++i];
		else if (a == "--socket")
			socket_path = argv[++i];
		else
			return usage();
	}

	vsim::BoardConfig config = vsim::BoardConfig::defaults();
	if (!config_path.empty()) {
		auto parsed = vsim::load_board_file(config_path);
		if (!parsed) {
			std::fprintf(stderr, "vumopeer: %s\n", parsed.error().to_string().c_str());
			return 1;
		}
		config = parsed.value();
	}
	vsim::Board board(config, monotonic_ns);

	const int wire_fd = ::open(wire_path.c_str(), O_RDWR | O_CLOEXEC);
	if (wire_fd < 0) {
		std::fprintf(stderr, "vumopeer: %s: %s\n", wire_path.c_str(), std::strerror(errno));
		return 1;
	}
	vguest::Control control(board, spidev_path);
	if (int e = control.listen_at(socket_path); e < 0) {
		std::fprintf(stderr, "vumopeer: %s: %s\n", socket_path.c_str(), std::strerror(-e));
		return 1;
	}
	struct sigaction sa {};
	sa.sa_handler = on_signal;
	sigaction(SIGTERM, &sa, nullptr);
	sigaction(SIGINT, &sa, nullptr);
	std::signal(SIGPIPE, SIG_IGN);

	vguest::Wire wire(board, wire_fd);
	pollfd fds[2] = {{wire_fd, POLLIN, 0}, {control.listen_fd(), POLLIN, 0}};
	while (!stop) {
		if (::poll(fds, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			std::perror("vumopeer: poll");
			return 1;
		}
		if (fds[0].revents & POLLIN) {
			// A refused answer (the transfer timed out meanwhile) is the kernel's
			// to report; the next transfer is served as usual.
			if (int e = wire.serve_one(); e < 0 && e != -EINTR && e != -EAGAIN && e != -ESTALE)
				std::fprintf(stderr, "vumopeer: %s: %s\n", wire_path.c_str(), std::strerror(-e));
		}
		if (fds[1].revents & POLLIN)
			control.serve_one();
	}
	::close(wire_fd);
	return 0;
}
