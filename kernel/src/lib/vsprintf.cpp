// The kernel's formatter: vsnprintf and its wrappers, with the kernel's rules where they
// differ from C's. %n and any other unknown conversion warn and end the output there (the
// arguments after it cannot be found safely); %p prints a plain pointer's hex digits, zero
// padded to the pointer's width, and NULL as "(null)" in that width; a string pointer in
// the first page prints "(null)"; a negative precision from '*' counts as 0 and a '.' with
// no digits as none; a number always shows at least one digit; '#' puts "0x" before a hex 0
// too and "0" before every non-zero octal number; the 0 flag stays with a precision.
// Widths and precisions are 16-bit as in the kernel's printf_spec.
//
// The module calls these as sprintf, snprintf and vsnprintf (linux/kernel.h renames
// them): under their own names they never stand in for the C library's in this process.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "vk/splat.hpp"
#include "linux/kernel.h"
#include "linux/ctype.h"

#define VK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum : unsigned { f_left = 1, f_plus = 2, f_space = 4, f_special = 8, f_zeropad = 16, f_small = 32, f_sign = 64 };

struct Spec {
	unsigned flags = 0;
	int16_t width = -1;
	int16_t precision = -1;
	unsigned base = 10;
};

// Counts everything it is given and stores what fits before size (the NUL is the caller's).
struct Out {
	char *buf;
	size_t size;
	size_t n = 0;

	void put(char c)
	{
		if (n < size)
			buf[n] = c;
		++n;
	}
	void fill(char c, int count)
	{
		for (; count > 0; --count)
			put(c);
	}
	void write(const char *s, size_t len)
	{
		if (len > 16) { // most runs are a few characters: not worth a call
			if (n < size)
				std::memcpy(buf + n, s, len < size - n ? len : size - n);
			n += len;
			return;
		}
		for (; len; --len)
			put(*s++);
	}
};

// The digits p[0..len) with their sign, prefix ("0x", "0" or none) and padding;
// width is what is left of the field beside the sign and the prefix. Out of line:
// most numbers need none of it.
[[gnu::noinline]] void padded(Out &o, const char *p, int len, char sign, const char *prefix, int width, const Spec &s)
{
	const int precision = s.precision > len ? s.precision : len;
	int pad = width - precision;
	if (!(s.flags & (f_zeropad | f_left))) {
		o.fill(' ', pad);
		pad = 0;
	}
	if (sign)
		o.put(sign);
	for (; *prefix; ++prefix)
		o.put(*prefix);
	if (!(s.flags & f_left)) {
		o.fill('0', pad);
		pad = 0;
	}
	o.fill('0', precision - len);
	o.write(p, static_cast<size_t>(len));
	o.fill(' ', pad);
}

void number(Out &o, unsigned long long num, Spec s)
{
	char digits[24]; // 64 bits in octal take 22; written from the end
	char *const last = digits + sizeof digits;
	char *p = last;
	char sign = 0;
	int width = s.width;
	if (s.flags & f_left)
		s.flags &= ~f_zeropad;
	if (s.flags & f_sign) {
		if (static_cast<long long>(num) < 0) {
			sign = '-';
			num = 0 - num;
		} else if (s.flags & f_plus) {
			sign = '+';
		} else if (s.flags & f_space) {
			sign = ' ';
		}
		if (sign)
			--width;
	}
	const bool prefix = (s.flags & f_special) && s.base != 10;
	const bool zero = num == 0;
	if (prefix)
		width -= s.base == 16 ? 2 : !zero;

	const char lower = (s.flags & f_small) ? 0x20 : 0;
	if (s.base == 10) {
		for (; num > UINT32_MAX; num /= 10)
			*--p = static_cast<char>('0' + num % 10);
		// The rest in 32 bits: no 64-bit division helper on the target.
		auto small = static_cast<uint32_t>(num);
		do {
			*--p = static_cast<char>('0' + small % 10);
			small /= 10;
		} while (small);
	} else {
		const unsigned shift = s.base == 16 ? 4 : 3;
		do {
			*--p = static_cast<char>("0123456789ABCDEF"[num & (s.base - 1)] | lower);
			num >>= shift;
		} while (num);
	}
	const int len = static_cast<int>(last - p);
	if (!sign && !prefix && width <= len && s.precision <= len) // no padding, the usual case
		o.write(p, static_cast<size_t>(len));
	else
		padded(o, p, len, sign, !prefix ? "" : s.base == 8 ? (zero ? "" : "0") : lower ? "0x" : "0X", width, s);
}

void string(Out &o, const char *s, const Spec &spec)
{
	if (reinterpret_cast<uintptr_t>(s) < 4096) // what the kernel takes for a NULL pointer
		s = "(null)";
	const size_t max = spec.precision < 0 ? SIZE_MAX : static_cast<size_t>(spec.precision);
	size_t len = 0;
	while (len < max && s[len]) // shows print short strings: no call for them
		++len;
	const int pad = spec.width - static_cast<int>(len);
	if (!(spec.flags & f_left))
		o.fill(' ', pad);
	o.write(s, len);
	if (spec.flags & f_left)
		o.fill(' ', pad);
}

// A plain pointer; fmt is just past the 'p' (the extension letters the kernel would read
// there, none of which this kernel prints, are skipped by the caller).
void pointer(Out &o, const char *fmt, const void *ptr, Spec s)
{
	constexpr int16_t pointer_width = 2 * sizeof(void *);
	if (!ptr && *fmt != 'K') {
		if (s.width == -1)
			s.width = pointer_width;
		string(o, "(null)", s);
		return;
	}
	s.flags |= f_small;
	if (s.width == -1) {
		s.width = pointer_width;
		s.flags |= f_zeropad;
	}
	s.base = 16;
	number(o, reinterpret_cast<uintptr_t>(ptr), s);
}

int16_t parse_int(const char *&fmt)
{
	int v = 0;
	while (isdigit(*fmt)) {
		if (v < 1000000) // beyond 16 bits anyway; keeps the sum from overflowing
			v = v * 10 + (*fmt - '0');
		++fmt;
	}
	return static_cast<int16_t>(v);
}

void warn_unsupported(char c)
{
	std::string text = "WARNING: Please remove unsupported %";
	if (c)
		text += c;
	vk::report_splat("warn", text + " in format string\n");
}

} // namespace

VK_EXPORT int __vk_vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	if (size > INT_MAX) { // the kernel's guard against a negative length passed as a size
		vk::report_splat("warn", "WARNING: vsnprintf: size " + std::to_string(size) + " > INT_MAX\n");
		return 0;
	}
	Out o{buf, size};
	while (*fmt) {
		const char *text = fmt;
		while (*fmt && *fmt != '%')
			++fmt;
		o.write(text, static_cast<size_t>(fmt - text));
		if (!*fmt)
			break;

		Spec s;
		while (*++fmt <= '0') { // every flag is one of the characters up to '0'
			switch (*fmt) {
			case '-': s.flags |= f_left; continue;
			case '+': s.flags |= f_plus; continue;
			case ' ': s.flags |= f_space; continue;
			case '#': s.flags |= f_special; continue;
			case '0': s.flags |= f_zeropad; continue;
			}
			break;
		}
		if (isdigit(*fmt)) {
			s.width = parse_int(fmt);
		} else if (*fmt == '*') {
			++fmt;
			s.width = static_cast<int16_t>(va_arg(args, int));
			if (s.width < 0) {
				s.width = static_cast<int16_t>(-s.width);
				s.flags |= f_left;
			}
		}
		if (*fmt == '.') {
			++fmt;
			if (isdigit(*fmt)) {
				s.precision = parse_int(fmt);
				if (s.precision < 0)
					s.precision = 0;
			} else if (*fmt == '*') {
				++fmt;
				s.precision = static_cast<int16_t>(va_arg(args, int));
				if (s.precision < 0)
					s.precision = 0;
			}
		}
		char qualifier = 0;
		switch (*fmt) {
		case 'h':
		case 'l':
			qualifier = *fmt++;
			if (*fmt == qualifier) {
				qualifier = qualifier == 'l' ? 'L' : 'H';
				++fmt;
			}
			break;
		case 'L':
		case 'z':
		case 'Z':
		case 't':
			qualifier = *fmt++;
		}

		switch (*fmt) {
		case 'c': {
			++fmt;
			const char c = static_cast<char>(va_arg(args, int));
			if (!(s.flags & f_left))
				o.fill(' ', s.width - 1);
			o.put(c);
			if (s.flags & f_left)
				o.fill(' ', s.width - 1);
			continue;
		}
		case 's':
			++fmt;
			string(o, va_arg(args, const char *), s);
			continue;
		case 'p':
			++fmt;
			pointer(o, fmt, va_arg(args, const void *), s);
			while (isalnum(*fmt))
				++fmt;
			continue;
		case '%':
			++fmt;
			o.put('%');
			continue;
		case 'o':
			s.base = 8;
			break;
		case 'x':
			s.flags |= f_small;
			[[fallthrough]];
		case 'X':
			s.base = 16;
			break;
		case 'd':
		case 'i':
			s.flags |= f_sign;
			break;
		case 'u':
			break;
		default: // %n among them: it would write through an argument
			warn_unsupported(*fmt);
			goto out;
		}
		++fmt;

		const bool is_signed = s.flags & f_sign;
		unsigned long long num;
		switch (qualifier) {
		case 'L':
			num = static_cast<unsigned long long>(va_arg(args, long long));
			break;
		case 'l':
			num = is_signed ? static_cast<unsigned long long>(va_arg(args, long)) : va_arg(args, unsigned long);
			break;
		case 'z':
		case 'Z':
			num = is_signed ? static_cast<unsigned long long>(va_arg(args, ssize_t)) : va_arg(args, size_t);
			break;
		case 't':
			num = static_cast<unsigned long long>(va_arg(args, std::ptrdiff_t));
			break;
		case 'H':
			num = is_signed ? static_cast<unsigned long long>(static_cast<signed char>(va_arg(args, int)))
					: static_cast<unsigned char>(va_arg(args, int));
			break;
		case 'h':
			num = is_signed ? static_cast<unsigned long long>(static_cast<short>(va_arg(args, int)))
					: static_cast<unsigned short>(va_arg(args, int));
			break;
		default:
			num = is_signed ? static_cast<unsigned long long>(va_arg(args, int)) : va_arg(args, unsigned int);
		}
		number(o, num, s);
	}
out:
	if (size > 0)
		buf[o.n < size ? o.n : size - 1] = '\0';
	return static_cast<int>(o.n);
}

VK_EXPORT int __vk_snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	const int n = __vk_vsnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

VK_EXPORT int __vk_sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	const int n = __vk_vsnprintf(buf, INT_MAX, fmt, args);
	va_end(args);
	return n;
}

// The characters written into buf, not counting the NUL; 0 for an empty buffer.
VK_EXPORT int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	const int n = __vk_vsnprintf(buf, size, fmt, args);
	if (static_cast<size_t>(n) < size)
		return n;
	return size ? static_cast<int>(size - 1) : 0;
}

VK_EXPORT int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	const int n = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}
