// The board's control files, reached from the guest's shell through a Unix
// socket the peer serves:
//
//   vumopeer ctl NAME             prints the file (the flash as binary)
//   vumopeer ctl NAME TEXT...     writes the words as one line
//   vumopeer ctl NAME -           writes standard input (several fault lines)
//
// A request is "get NAME\n" or "set NAME\n" and the text, up to the client's
// end of sending; the answer is the result as a decimal errno ("0" or "-22")
// and a newline, then what was read.
#pragma once
#include <string>
#include <string_view>

#include "vsim/board.hpp"

namespace vguest {

inline constexpr const char *kDefaultSocket = "/tmp/vumopeer.sock";

// The board side: the node the "nodev" fault hides is renamed away in /dev and
// back, so that opening it fails as it would with the device gone while files
// already open keep working.
class Control {
public:
	Control(vsim::Board &board, std::string spidev_path);
	~Control();
	Control(const Control &) = delete;
	Control &operator=(const Control &) = delete;

	// Listens at path (an old socket there is replaced). -errno on failure.
	int listen_at(const std::string &path);
	int listen_fd() const { return listen_fd_; }
	// Takes one connection and answers it.
	void serve_one();

	// What a request does, apart from the socket.
	std::string read(std::string_view name) const;
	int write(std::string_view name, std::string_view text);

private:
	void sync_node();

	vsim::Board &board_;
	std::string spidev_path_;
	std::string hidden_path_;
	bool hidden_ = false;
	int listen_fd_ = -1;
	std::string socket_path_;
};

// The client: vumopeer ctl ...; returns the exit status.
int control_client(const std::string &socket_path, int argc, char **argv);

} // namespace vguest
