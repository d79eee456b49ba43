// Board files come from users: any text must parse or be refused with a reason,
// never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include "vsim/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string_view text(reinterpret_cast<const char *>(data), size);
	auto parsed = vsim::parse_board(text, "fuzz.toml");
	if (!parsed.ok())
		(void)parsed.error().to_string();
	return 0;
}
