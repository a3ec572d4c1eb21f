// Expansion of the trace channel's UTF-16 printf-style formats.
//
// Portable code: on Windows wchar_t is a UTF-16 unit; the native build runs
// the same code over 32-bit units so that its tests run under the sanitizers.
//
// A conversion is %[flags][width][.precision][h|l]type with flags '-', '0',
// '+', ' ' and '#', decimal width and precision, and the types
//   s  a wide string; a null pointer prints "(null)"; precision caps it
//   d i  a signed 32-bit integer
//   u  an unsigned 32-bit integer
//   x X  a 32-bit value in lower- or upper-case hexadecimal (no 0x unless #)
//   c  one wide character
//   %  a percent sign
// 'l' is accepted and changes nothing (long is 32 bits); 'h' takes the low
// 16 bits of an integer. Anything else, and a format ending inside a
// conversion, is copied as it stands and takes no argument, so a wrong
// format shows in the message instead of reading a stray argument.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace vetaid {

// The longest message that is expanded, in characters. A longer one (a
// width of a billion, say) is dropped like one that memory cannot hold;
// the cap also keeps (length + 1) * 2 and the ANSI form within 32 bits.
constexpr size_t TRACE_MAX_CHARS = 0x3FFFFFFF;

// What trace_format returns for a message longer than TRACE_MAX_CHARS.
constexpr size_t TRACE_FORMAT_TOO_LONG = static_cast<size_t>(-1);

// Expands `format` with `args` into `out`: writes at most capacity - 1
// characters and a terminating zero (nothing when capacity is 0, so
// (nullptr, 0) measures) and returns the length of the whole expansion
// without its terminator. Returns TRACE_FORMAT_TOO_LONG, having written a
// terminated prefix, when the expansion exceeds TRACE_MAX_CHARS; a null
// format expands to "". Cannot fail otherwise.
size_t trace_format(wchar_t* out, size_t capacity, const wchar_t* format, va_list args) noexcept;

}  // namespace vetaid
