// A value or a negative errno, for host-side kernel calls.
#pragma once
#include <cassert>
#include <utility>
#include <variant>

namespace vk {

// Keeps either a T or an errno in one variant, whose index tells success from failure; value() on
// an error throws std::bad_variant_access, so test ok() first.
template <class T>
class [[nodiscard]] Result {
public:
	Result(T value) : v_(std::move(value)) {}
	static Result error(int negative_errno)
	{
		assert(negative_errno < 0);
		return Result(Err{negative_errno});
	}
	bool ok() const { return v_.index() == 0; }
	explicit operator bool() const { return ok(); }
	int error() const { return ok() ? 0 : std::get<1>(v_).e; }
	T &value() & { return std::get<0>(v_); }
	const T &value() const & { return std::get<0>(v_); }
	T &&value() && { return std::get<0>(std::move(v_)); }
	T *operator->() { return &value(); }
	const T *operator->() const { return &value(); }
	T &operator*() { return value(); }

private:
	// A distinct type, so that in Result<int> a value of -5 and the errno -5 stay apart.
	struct Err {
		int e;
	};
	explicit Result(Err e) : v_(e) {}
	std::variant<T, Err> v_;
};

} // namespace vk
