// The byte searches of a source line: where it ends, whether it holds a
// tab or a byte that no text holds, where its text ends before the spaces
// that pad it, where a partial-word replacement may apply. They run over every byte of every
// line the scanner reads, so each has a vector form, which i686 builds
// (the DLL, the native tool) may not use unconditionally: they must still
// run on a processor without SSE2. The form is chosen once, by what the
// processor has; the portable one stays, and the tests compare the two.
#pragma once

#include <cstddef>

namespace vetaid::cobol::front {

// Whether c is a control character that no COBOL text holds: any below
// 0x20 but tab, line end, vertical tab, form feed, carriage return and the
// end-of-file mark 1A.
inline bool binary_byte(unsigned char c) {
  return c < 0x20 && c != '\n' && c != '\t' && c != '\r' && c != '\f' && c != '\v' && c != 0x1a;
}

// What the search of a line saw on its way to the line's end.
struct LineBytes {
  bool tabs = false;    // a tab
  bool binary = false;  // a byte that binary_byte() tells
};

// The end of the line that starts at `from` in p[0, n): the index of its
// '\n', or n. Sets seen.tabs and seen.binary for what the line holds (and
// leaves them as they were otherwise). Cannot fail.
using LineEndFn = size_t (*)(const char* p, size_t from, size_t n, LineBytes& seen);

// A machine word at a time: any processor.
size_t line_end_portable(const char* p, size_t from, size_t n, LineBytes& seen);

// Sixteen bytes at a time; only where has_sse2() (else line_end_portable).
size_t line_end_sse2(const char* p, size_t from, size_t n, LineBytes& seen);

// The index after the last byte of p[0, n) that is not a space (0 when
// none), as trim_spaces(). Cannot fail.
using TrimFn = size_t (*)(const char* p, size_t n);
size_t trim_portable(const char* p, size_t n);
size_t trim_sse2(const char* p, size_t n);  // only where has_sse2()

// The first byte of p[0, n) at or after i that is a or b (n when none):
// where the text that a partial-word replacement looks for may start, in
// either case. Cannot fail.
using FindFn = size_t (*)(const char* p, size_t i, size_t n, unsigned char a, unsigned char b);
size_t find_either_portable(const char* p, size_t i, size_t n, unsigned char a, unsigned char b);
size_t find_either_sse2(const char* p, size_t i, size_t n, unsigned char a, unsigned char b);  // only where has_sse2()

// Whether this processor runs the SSE2 forms. Cannot fail.
bool has_sse2();

// The searches this processor runs fastest, chosen on the first call.
// Cannot fail.
struct LineSearch {
  LineEndFn end;
  TrimFn trim;
  FindFn find_either;
};
const LineSearch& line_search();

}  // namespace vetaid::cobol::front
