// The byte searches of a source line, portable and SSE2 (see
// line_search.h).
#include "cli/cobol/front/line_search.h"

#include <algorithm>

#include "cli/cobol/front/front.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define VETAID_HAVE_SSE2_FORMS 1
#endif

namespace vetaid::cobol::front {

// Not memchr: the C library's is a byte loop under Wine, and the line's
// tabs and binary bytes are looked for on the way.
size_t line_end_portable(const char* p, size_t from, size_t n, LineBytes& seen) {
  size_t i = from;
  for (;;) {
    // Two words a round: one bound test for eight bytes on the 32-bit
    // targets, where the lines average some sixty bytes. Only a word that
    // holds a control character is looked at byte by byte.
    while (i + 2 * sizeof(Swar) <= n &&
           !(swar_has_below(swar_load(p + i), 0x20) || swar_has_below(swar_load(p + i + sizeof(Swar)), 0x20)))
      i += 2 * sizeof(Swar);
    while (i + sizeof(Swar) <= n && !swar_has_below(swar_load(p + i), 0x20)) i += sizeof(Swar);
    size_t stop = std::min(n, i + sizeof(Swar));
    if (i >= stop) return n;
    for (; i < stop; ++i) {
      unsigned char c = static_cast<unsigned char>(p[i]);
      if (c == '\n') return i;
      if (c == '\t') seen.tabs = true;
      else if (binary_byte(c)) seen.binary = true;
    }
  }
}

size_t trim_portable(const char* p, size_t n) { return trim_spaces(std::string_view(p, n)); }

size_t find_either_portable(const char* p, size_t i, size_t n, unsigned char a, unsigned char b) {
  // Most lines hold neither byte: they are passed a machine word at a
  // time.
  for (; i + sizeof(Swar) <= n; i += sizeof(Swar)) {
    Swar x = swar_load(p + i);
    if (swar_has(x, a) || swar_has(x, b)) break;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) == a || static_cast<unsigned char>(p[i]) == b) return i;
  return n;
}

#if VETAID_HAVE_SSE2_FORMS

namespace {

// The control characters among the 16 bytes at q, as a mask of their
// places: a byte of 0x1F or less is the smaller of itself and 0x1F.
__attribute__((target("sse2"))) inline unsigned control_mask(const char* q) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v)));
}

// Looks at the control characters of mask m (places from `at`) in order:
// true with `end` set at a line end, after noting tabs and binary bytes
// before it.
inline bool first_line_end(const char* p, size_t at, unsigned m, LineBytes& seen, size_t& end) {
  for (; m != 0; m &= m - 1) {
    const size_t k = at + size_t(__builtin_ctz(m));
    const unsigned char c = static_cast<unsigned char>(p[k]);
    if (c == '\n') {
      end = k;
      return true;
    }
    if (c == '\t') seen.tabs = true;
    else if (binary_byte(c)) seen.binary = true;
  }
  return false;
}

}  // namespace

__attribute__((target("sse2"))) size_t line_end_sse2(const char* p, size_t from, size_t n, LineBytes& seen) {
  // A text shorter than a vector has no 16 bytes to load at all.
  if (n < 16) return line_end_portable(p, from, n, seen);
  size_t i = from, end = n;
  // Two vectors a round where the line goes on: one test of both masks,
  // as most rounds hold no control character at all.
  for (; i + 32 <= n; i += 32) {
    const unsigned m = control_mask(p + i) | control_mask(p + i + 16) << 16;
    if (m != 0 && first_line_end(p, i, m, seen, end)) return end;
  }
  for (; i + 16 <= n; i += 16)
    if (first_line_end(p, i, control_mask(p + i), seen, end)) return end;
  if (i == n) return n;
  // The bytes left, fewer than 16, as the end of the last 16 of the text:
  // nothing is read past it, and the bytes before i, which were looked at
  // already, are left out of the mask.
  const size_t last = n - 16;
  const unsigned m = control_mask(p + last) & (0xFFFFu << (i - last)) & 0xFFFFu;
  return first_line_end(p, last, m, seen, end) ? end : n;
}

__attribute__((target("sse2"))) size_t trim_sse2(const char* p, size_t n) {
  const __m128i spaces = _mm_set1_epi8(' ');
  size_t e = n;
  // From the end, 16 bytes a round: the padding of a fixed-format line
  // runs to column 72, and its text most often ends near the middle.
  for (; e >= 16; e -= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + e - 16));
    const unsigned text = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, spaces))) & 0xFFFFu;
    if (text != 0) return e - 16 + size_t(32 - __builtin_clz(text));
  }
  return trim_portable(p, e);
}

__attribute__((target("sse2"))) size_t find_either_sse2(const char* p, size_t i, size_t n, unsigned char a,
                                                        unsigned char b) {
  const __m128i va = _mm_set1_epi8(char(a)), vb = _mm_set1_epi8(char(b));
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned m = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
    if (m != 0) return i + size_t(__builtin_ctz(m));
  }
  return find_either_portable(p, i, n, a, b);
}

bool has_sse2() {
  // The choice may be made from a static initialiser, before the runtime's
  // own constructor has read the processor's features.
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
}

#else

size_t line_end_sse2(const char* p, size_t from, size_t n, LineBytes& seen) {
  return line_end_portable(p, from, n, seen);
}

size_t trim_sse2(const char* p, size_t n) { return trim_portable(p, n); }

size_t find_either_sse2(const char* p, size_t i, size_t n, unsigned char a, unsigned char b) {
  return find_either_portable(p, i, n, a, b);
}

bool has_sse2() { return false; }

#endif

const LineSearch& line_search() {
  static const LineSearch chosen = has_sse2() ? LineSearch{line_end_sse2, trim_sse2, find_either_sse2}
                                              : LineSearch{line_end_portable, trim_portable, find_either_portable};
  return chosen;
}

}  // namespace vetaid::cobol::front
