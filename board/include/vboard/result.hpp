// What a step that may fail gives back: its value, or one line saying why not,
// with the errno behind it for a caller that passes the failure on as one (a
// control file). Named as std::expected, which C++20 does not have yet.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vboard {

struct Error {
	std::string message; // one line, without "vumosim: " and newline
	int code = 0;	     // the errno behind it; 0 when there is none
};

template <class T = void>
class [[nodiscard]] Result {
public:
	Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
	Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

	bool has_value() const { return v_.index() == 0; }
	explicit operator bool() const { return has_value(); }
	T &value() { return std::get<0>(v_); }
	const T &value() const { return std::get<0>(v_); }
	T &operator*() { return value(); }
	const T &operator*() const { return value(); }
	T *operator->() { return &value(); }
	const T *operator->() const { return &value(); }
	const Error &error() const { return std::get<1>(v_); }

private:
	std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
	Result() = default;
	Result(Error e) : error_(std::move(e)) {}

	bool has_value() const { return !error_; }
	explicit operator bool() const { return has_value(); }
	const Error &error() const { return *error_; }

private:
	std::optional<Error> error_;
};

} // namespace vboard
