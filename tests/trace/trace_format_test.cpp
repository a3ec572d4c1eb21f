// Expansion of trace formats: the conversions the bridge uses, the printf
// details around them, and the bounds of the output buffer.
#include "trace/trace_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace vetaid {
namespace {

size_t measure(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  size_t n = trace_format(nullptr, 0, format, args);
  va_end(args);
  return n;
}

// Measures, then expands into a buffer of exactly the measured size
// followed by a guard that must stay untouched.
std::wstring expand(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  size_t n = trace_format(nullptr, 0, format, args);
  va_end(args);
  EXPECT_NE(n, TRACE_FORMAT_TOO_LONG);
  std::vector<wchar_t> buffer(n + 1 + 8, L'#');
  size_t written = trace_format(buffer.data(), n + 1, format, again);
  va_end(again);
  EXPECT_EQ(written, n);
  EXPECT_EQ(buffer[n], L'\0');
  EXPECT_EQ(std::wstring(buffer.begin() + n + 1, buffer.end()), std::wstring(8, L'#'));
  return std::wstring(buffer.data());
}

TEST(TraceFormat, BridgeConversions) {
  const wchar_t* name = L"System.String";
  EXPECT_EQ(expand(L"NET_isClass '%s'", name), L"NET_isClass 'System.String'");
  EXPECT_EQ(expand(L"NET_setData"), L"NET_setData");
  EXPECT_EQ(expand(L"return code '%d' from TypeInfoHelper", -1), L"return code '-1' from TypeInfoHelper");
  EXPECT_EQ(expand(L"token:'%i'", INT_MIN), L"token:'-2147483648'");
  EXPECT_EQ(expand(L"HRESULT='%X'", 0x80040154u), L"HRESULT='80040154'");
  EXPECT_EQ(expand(L"'%X'", 0), L"'0'");
  EXPECT_EQ(expand(L"%s, %d, %s", L"a", 7, L""), L"a, 7, ");
}

TEST(TraceFormat, NullStringPrintsNull) {
  EXPECT_EQ(expand(L"NET_addUsing %s", static_cast<const wchar_t*>(nullptr)), L"NET_addUsing (null)");
  EXPECT_EQ(expand(L"[%.3s] %d", static_cast<const wchar_t*>(nullptr), 5), L"[(nu] 5");
}

TEST(TraceFormat, PrintfDetails) {
  EXPECT_EQ(expand(L"%08X|%-6d|%5s|%-3s|", 0xBEEFu, 42, L"ab", L"x"), L"0000BEEF|42    |   ab|x  |");
  EXPECT_EQ(expand(L"%x %#x %#X %#x", 0xABCu, 0xABCu, 255u, 0u), L"abc 0xabc 0XFF 0");
  EXPECT_EQ(expand(L"%+d % d %u", 3, 3, 0xFFFFFFFFu), L"+3  3 4294967295");
  EXPECT_EQ(expand(L"%.4d|%.0d|%06.2d|%-05d|", 7, 0, 5, -1), L"0007||    05|-1   |");
  EXPECT_EQ(expand(L"%hd %hX %ld", 0x12348765, 0x12348765, -9), L"-30875 8765 -9");
  EXPECT_EQ(expand(L"%c%c 100%%", L'o', L'k'), L"ok 100%");
  // A precision stops the read: the text need not be terminated after it.
  const wchar_t unterminated[3] = {L'a', L'b', L'c'};
  EXPECT_EQ(expand(L"%.3s", unterminated), L"abc");
}

TEST(TraceFormat, UnknownConversionsAreCopiedAndTakeNoArgument) {
  EXPECT_EQ(expand(L"%q %d", 5), L"%q 5");
  EXPECT_EQ(expand(L"%lld %d", 5), L"%lld 5");
  EXPECT_EQ(expand(L"%5.2z %s", L"x"), L"%5.2z x");
  EXPECT_EQ(expand(L"100%"), L"100%");
  EXPECT_EQ(expand(L"cut %-08"), L"cut %-08");
  EXPECT_EQ(expand(nullptr), L"");
}

// Every capacity short of the whole message: a terminated prefix, the full
// length returned, nothing written at or past the capacity.
TEST(TraceFormat, ShortBufferGetsTerminatedPrefixAndNoMore) {
  const std::wstring whole = L"Parameter: 'System.Int32' rc=-12 hr=8000FFFF";
  for (size_t capacity = 0; capacity <= whole.size() + 1; ++capacity) {
    std::vector<wchar_t> buffer(capacity + 4, L'#');
    auto run = [&](const wchar_t* format, ...) {
      va_list args;
      va_start(args, format);
      size_t n = trace_format(buffer.data(), capacity, format, args);
      va_end(args);
      return n;
    };
    ASSERT_EQ(run(L"Parameter: '%s' rc=%d hr=%X", L"System.Int32", -12, 0x8000FFFFu), whole.size());
    if (capacity > 0) {
      size_t kept = capacity - 1 < whole.size() ? capacity - 1 : whole.size();
      EXPECT_EQ(std::wstring(buffer.data()), whole.substr(0, kept)) << capacity;
    }
    for (size_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], L'#') << capacity;
  }
}

TEST(TraceFormat, LongArgumentsAreMeasuredWhole) {
  std::wstring big(100000, L'x');
  big[99999] = L'y';
  std::wstring out = expand(L"<%s>", big.c_str());
  EXPECT_EQ(out.size(), 100002u);
  EXPECT_EQ(out.substr(99999, 3), L"xy>");
  // Widths are counted, not walked: a billion fill characters cost nothing
  // to measure.
  EXPECT_EQ(measure(L"%1073741823s", L"a"), 1073741823u);
  EXPECT_EQ(measure(L"%d%1073741822s", 5, L"a"), 1073741823u);
}

TEST(TraceFormat, OverlongExpansionIsRefused) {
  EXPECT_EQ(measure(L"%1073741824s", L"a"), TRACE_FORMAT_TOO_LONG);
  EXPECT_EQ(measure(L"x%1073741823d", 1), TRACE_FORMAT_TOO_LONG);
  // Widths beyond 32 bits saturate instead of wrapping to something small.
  EXPECT_EQ(measure(L"%99999999999999999999d", 1), TRACE_FORMAT_TOO_LONG);
  EXPECT_EQ(measure(L"%2147483647d%2147483647d%2147483647d", 1, 2, 3), TRACE_FORMAT_TOO_LONG);
  // The prefix that was written is still terminated.
  wchar_t buffer[8];
  auto run = [&](const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = trace_format(buffer, 8, format, args);
    va_end(args);
    return n;
  };
  EXPECT_EQ(run(L"abc%1073741824d", 1), TRACE_FORMAT_TOO_LONG);
  EXPECT_EQ(std::wstring(buffer), L"abc    ");
}

}  // namespace
}  // namespace vetaid
