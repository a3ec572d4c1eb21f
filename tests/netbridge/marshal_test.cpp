// The marshalling routines and the call frame, driven directly (white box:
// the bridge's core is linked into this program). BSTRs and arrays are
// counted through this program's own imports, and every test ends with the
// counts back where they started.
#include "netbridge/frame.h"
#include "netbridge/marshal.h"

#include "components/zevlib/zevlib.h"
#include "tests/fakes/fake_typeinfo.h"
#include "tests/fakes/ole_counter.h"
#include "trace/trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vetaid::test {
namespace {

using Strings = std::vector<Text>;

// The object is built on the first call and then shared by every test here. Messages pile up in
// it, so a test that compares the whole list calls reset() first, directly or through threshold().
ZevTestApi& zev() {
  static ZevTestApi api;
  return api;
}

// A SignatureBuffer as the compiler lays it out: a count, then per entry a
// length and its text (no text for length -1).
struct Entry {
  // This is written as given and need not match the size of text. A case can therefore announce a
  // length such as -5 and still put bytes after it.
  int32_t length;
  std::string text;
};
// The count is independent of the entries, so a case can announce more, fewer or a negative number
// of them. Entries follow each other without padding or terminators: signature(2, {{1, "A"}, {-1,
// ""}}) takes 4 + 4 + 1 + 4 = 13 bytes.
std::string signature(int32_t count, const std::vector<Entry>& entries) {
  std::string b(4, '\0');
  std::memcpy(b.data(), &count, 4);
  for (const Entry& e : entries) {
    char word[4];
    std::memcpy(word, &e.length, 4);
    b.append(word, 4);
    b += e.text;
  }
  return b;
}
// Gives the same four bytes, in machine order, that signature() copies. The explicit length keeps
// the zero bytes, which a plain C string conversion would cut off.
std::string word(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Each test is bracketed by two readings of the allocation counters. Holders declared in a test
// body are destroyed before TearDown runs, so whatever is still live there was leaked by the code
// under test or by the test itself.
class Marshal : public ::testing::Test {
 protected:
  // Counting is installed before the baseline is read, and failures left armed by an earlier test
  // are cleared so that they cannot strike in this one. The baseline comes last, so set-up work
  // does not count against the test.
  void SetUp() override {
    olecount_install();
    olecount_clear_failures();
    threshold(0);
    baseline = olecount_now();
  }
  void TearDown() override {
    olecount_clear_failures();
    // The fake is a member of this fixture and dies with it, so the global pointer must not
    // outlive the test.
    helperPtr = nullptr;
    const OleCounts now = olecount_now();
    EXPECT_EQ(now.bstrs, baseline.bstrs) << "live BSTRs";
    EXPECT_EQ(now.arrays, baseline.arrays) << "live SAFEARRAYs";
    EXPECT_EQ(now.badFrees, baseline.badFrees) << "frees of pointers that were not live";
  }
  // The ASSERT returns only from this function, not from the calling test. The reset comes last,
  // so the caller starts with an empty message list at the new level.
  static void threshold(uint32_t level) {
    zev_test_set_threshold(level);
    ASSERT_EQ(vetaid(), 0);
    zev().reset();
  }
  static std::vector<std::string> messages() { return zev().messages(); }

  // Runs `body` in the frame with `fake` held, as an export named NET_test.
  template <typename Body>
  int32_t in_frame(Body body) {
    // The fake is visible as the component only while the frame runs. Calls a test makes outside
    // in_frame find no component unless the test sets one.
    helperPtr = &fake;
    const int32_t r = net_frame(L"NET_test", [&](NetCall& call) { body(call); });
    helperPtr = nullptr;
    return r;
  }

  FakeTypeInfo fake;
  OleCounts baseline{};
};

// Keeps a null BSTR (nullopt) apart from an empty one (L""), a difference many cases depend on.
// The length comes from SysStringLen and not from the terminator, so characters kept after an
// embedded zero would show up in the comparison.
Text text_of(const UniqueBstr& b) {
  if (!b) return std::nullopt;
  return std::wstring(b.get(), SysStringLen(b.get()));
}

// The balance checks mean something only if the counting sees the bridge's
// own allocations and frees.
TEST_F(Marshal, CountingSeesTheBridgesStringsAndArrays) {
  {
    // Both objects live only in this inner block. Their destructors run at its end, so the second
    // pair of checks sees the frees.
    UniqueBstr s = CreateString(3, "abc");
    ArrayHolder a = MakeStringArray(1, "x");
    EXPECT_EQ(olecount_now().bstrs, baseline.bstrs + 2);  // the text, and the array's element
    EXPECT_EQ(olecount_now().arrays, baseline.arrays + 1);
  }
  EXPECT_EQ(olecount_now().bstrs, baseline.bstrs);
  EXPECT_EQ(olecount_now().arrays, baseline.arrays);
}

// --- CreateString ------------------------------------------------------------

TEST_F(Marshal, CreateStringConvertsTheItemAsGiven) {
  struct Case {
    const char* name;
    int32_t length;
    std::string bytes;  // empty for the too-long cases: nothing may be read
    Text expected;
    std::vector<std::string> messages;
  };
  // The lengths 65535 and 65536 sit on either side of the limit. Refused lengths give a null
  // string and a message, while length 0 gives an empty string and no message, even though a byte
  // is there to be read.
  const Case cases[] = {
      {"length 0", 0, "X", L"", {}},
      {"five bytes", 5, "ABCDE", L"ABCDE", {}},
      {"stops at a zero byte", 4, std::string("A\0BC", 4), L"A", {}},
      {"trailing spaces kept", 4, "AB  ", L"AB  ", {}},
      {"CP_ACP (1252)", 2, "\xE9\x80", L"\u00E9\u20AC", {}},
      {"longest", 65535, std::string(65535, 'x'), std::wstring(65535, L'x'), {}},
      {"65536", 65536, "", std::nullopt, {"CreateString - buffer has length 65536"}},
      {"-1", -1, "", std::nullopt, {"CreateString - buffer has length -1"}},
      {"most negative", INT32_MIN, "", std::nullopt, {"CreateString - buffer has length -2147483648"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zev().reset();
    // The refused lengths come with a null pointer, so reading the text before checking the length
    // would fault here.
    UniqueBstr s = CreateString(c.length, c.bytes.empty() ? nullptr : c.bytes.data());
    EXPECT_EQ(text_of(s), c.expected);
    EXPECT_EQ(messages(), c.messages);
  }
}

// The same byte goes through three routines while the thread's locale is Russian. CreateStringZ
// and MakeStringArray follow the thread's code page, but CreateString stays with the process's
// ANSI code page, which this test expects to be 1252.
TEST_F(Marshal, ZeroTerminatedTextsUseTheThreadCodePage) {
  const LCID saved = GetThreadLocale();
  ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT)));
  UniqueBstr zero = CreateStringZ("\xC0");
  UniqueBstr item = CreateString(1, "\xC0");
  ArrayHolder packed = MakeStringArray(1, "\xC0");
  // The locale belongs to the thread and not to the fixture, so it has to be put back before later
  // tests run on the same thread.
  SetThreadLocale(saved);

  EXPECT_EQ(text_of(zero), L"\u0410");  // 1251: Cyrillic A
  EXPECT_EQ(text_of(item), L"\u00C0");  // 1252: A with grave
  EXPECT_EQ(read_array(packed.get()).strings, Strings{L"\u0410"});
  // Null text gives a null string, while empty text gives a real BSTR of length 0.
  EXPECT_FALSE(CreateStringZ(nullptr));
  EXPECT_EQ(text_of(CreateStringZ("")), L"");
}

// --- ReturnString / ReturnStringZ ------------------------------------------

TEST_F(Marshal, ReturnStringWritesOnlyTheTextAndItsLength) {
  struct Case {
    const char* name;
    Text in;
    bool zero;
    std::string buffer;  // the 20-byte buffer afterwards (filled with spaces first)
    int32_t length;
  };
  const std::string spaces(20, ' ');
  const Case cases[] = {
      {"name", L"System.Double", false, "System.Double       ", 13},
      {"name, terminated", L"System.Double", true, std::string("System.Double\0      ", 20), 13},
      {"empty", L"", false, spaces, 0},
      {"empty, terminated: untouched", L"", true, spaces, 0},
      {"null", std::nullopt, false, spaces, 0},
      {"null, terminated: untouched", std::nullopt, true, spaces, 0},
      {"CP_ACP (1252)", L"\u00E9\u20AC", false, "\xE9\x80" + std::string(18, ' '), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A nullopt input becomes a null BSTR, so the null cases really pass null and not an empty
    // string.
    UniqueBstr s(c.in ? SysAllocStringLen(c.in->data(), UINT(c.in->size())) : nullptr);
    std::string buffer = spaces;
    // The preset -7 differs from every expected length, so a routine that failed to write the
    // length would be caught, also where 0 is expected.
    int32_t length = -7;
    if (c.zero) {
      ReturnStringZ(s.get(), &length, buffer.data());
    } else {
      ReturnString(s.get(), &length, buffer.data());
    }
    // The whole 20-byte buffer is compared, not just the text. In the terminated case 13 bytes of
    // text and one zero are written, the last 6 spaces must survive, and the reported length stays
    // 13 without the terminator.
    EXPECT_EQ(buffer, c.buffer);
    EXPECT_EQ(length, c.length);
  }
}

// --- MakeStringArray -----------------------------------------------------------

TEST_F(Marshal, MakeStringArrayPackagesTextsUpToTheLimit) {
  // These two lengths straddle the limit, which counts the text's bytes without its terminator.
  // The longer one ends the packaging instead of being skipped, so the "z" placed after it must
  // not appear in the array.
  const std::string t260(260, 'b'), t261(261, 'c');
  struct Case {
    const char* name;
    uint32_t count;
    std::string packed;
    bool null;
    Strings expected;
  };
  const Case cases[] = {
      {"two texts", 2, std::string("a\0bb\0", 5), false, {L"a", L"bb"}},
      {"260 bytes accepted", 2, "a" + std::string(1, '\0') + t260 + std::string(1, '\0'), false,
       {L"a", std::wstring(260, L'b')}},
      {"261 bytes stop the packaging", 3, std::string("a\0", 2) + t261 + std::string("\0z\0", 3), false, {L"a"}},
      {"count 0", 0, std::string("a\0", 2), false, {}},
      {"null text skipped", 2, "", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayHolder a = MakeStringArray(c.count, c.null ? nullptr : c.packed.data());
    const Arr r = read_array(a.get());
    EXPECT_EQ(r.strings, c.expected);
    EXPECT_EQ(r.lbound, 0);
    // The holder keeps its array locked while it owns it, and exactly one lock is expected.
    EXPECT_EQ(r.locks, 1u);
  }
}

// The first message gives the requested count, 3, although only two texts are packaged. The text
// over the limit produces the warning in place of a "String" line.
TEST_F(Marshal, MakeStringArrayReports) {
  const std::string t261(261, 'c');
  // The packed bytes are a temporary that lives until the end of this statement. That is long
  // enough for the call, and the array holds its own copies afterwards.
  ArrayHolder a = MakeStringArray(3, (std::string("a\0bb\0", 5) + t261 + std::string(1, '\0')).data());
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "MakeStringArray called for '3' strings",
                            "String '0' is 'a'",
                            "String '1' is 'bb'",
                            "Warning : string name exceeds MAX_PATH length - terminating string packaging",
                        }));
}

// --- MakeSignatureArray --------------------------------------------------------

TEST_F(Marshal, MakeSignatureArrayReadsCountsLengthsAndRepeats) {
  struct Case {
    const char* name;
    std::string buffer;
    Strings expected;
  };
  // A count of -1 gives 128 null elements, while 0 and -2 give an empty array. A text of 65536
  // bytes becomes a null element, but its bytes must still be stepped over, or the "C" after it
  // would be read from the wrong place. A length of -5 cuts the list short despite the announced
  // 3.
  const Case cases[] = {
      {"repeat", signature(3, {{1, "A"}, {-1, ""}, {1, "B"}}), {L"A", L"A", L"B"}},
      {"count 0", signature(0, {{1, "A"}}), {}},
      {"negative count", signature(-2, {{1, "A"}}), {}},
      {"undefined number", signature(-1, {}), Strings(128, std::nullopt)},
      {"repeat with nothing before", signature(2, {{-1, ""}, {0, ""}}), {std::nullopt, L""}},
      {"text limited as CreateString", signature(2, {{65536, std::string(65536, 'q')}, {1, "C"}}),
       {std::nullopt, L"C"}},
      {"a length below -1 ends the list", signature(3, {{1, "A"}, {-5, "junk"}, {1, "B"}}), {L"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayHolder a = MakeSignatureArray(c.buffer.data());
    const Arr r = read_array(a.get());
    EXPECT_EQ(r.strings, c.expected);
    EXPECT_EQ(r.vt, VT_BSTR);
    EXPECT_EQ(r.lbound, 0);
  }
}

// A repeat is reported with the name it repeats. The undefined count gives one line only, with
// none for its 128 null elements.
TEST_F(Marshal, MakeSignatureArrayReports) {
  ArrayHolder a = MakeSignatureArray(signature(3, {{1, "A"}, {-1, ""}, {1, "B"}}).data());
  ArrayHolder b = MakeSignatureArray(signature(-1, {}).data());
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "MakeSignatureArray for '3' parameters",
                            "    Parameter: 'A'",
                            "    Repeating parameter: 'A'",
                            "    Parameter: 'B'",
                            "MakeSignatureArray with undefined number of parameters",
                        }));
}

// --- DecodeSignatureArray and its two callers ------------------------------------

ArrayHolder holding(const Arr& a) {
  // The holder is created with the array's own element type, because adopt refuses an array whose
  // type differs from the holder's.
  ArrayHolder h(a.vt);
  h.adopt(make_array(a));
  return h;
}
ArrayHolder holding(Strings s) {
  Arr a;
  a.strings = std::move(s);
  return holding(a);
}

TEST_F(Marshal, DecodeWritesEntriesAndRepeats) {
  struct Case {
    const char* name;
    Strings array;
    int32_t count;  // preset count word
    bool repeat;
    std::string written;  // the bytes after the count word
  };
  // The count word, not the array's size, decides how many elements are read. In the first case a
  // name costs 4 + 13 bytes and a repeat only 4, so the total is 17 + 4 + 17 = 38. Before the
  // first element the previous name is null, which compares equal to empty, so an empty first name
  // is written as -1.
  const Case cases[] = {
      {"repeat on", {L"System.Double", L"System.Double", L"System.String"}, 3, true,
       word(13) + "System.Double" + word(-1) + word(13) + "System.String"},
      {"repeat off", {L"T", L"T"}, 2, false, word(1) + "T" + word(1) + "T"},
      {"case-sensitive", {L"a", L"A"}, 2, true, word(1) + "a" + word(1) + "A"},
      {"a null element writes nothing and keeps the previous name", {L"A", std::nullopt, L"A"}, 3, true,
       word(1) + "A" + word(-1)},
      {"an empty first name equals the null before it", {L"", L"B"}, 2, true, word(-1) + word(1) + "B"},
      {"count 0", {L"A"}, 0, true, ""},
      {"count below the array's size", {L"A", L"B"}, 1, true, word(1) + "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayHolder a = holding(c.array);
    // The filler shows any byte written past the expected end. The preset count is checked too,
    // since decoding reads it but must not change it.
    std::string buffer = word(c.count) + std::string(64, '#');
    const int32_t total = DecodeSignatureArray(a, buffer.data(), c.repeat);
    EXPECT_EQ(total, int32_t(c.written.size()));
    EXPECT_EQ(buffer.substr(4, c.written.size()), c.written);
    EXPECT_EQ(buffer.substr(4 + c.written.size()), std::string(64 - c.written.size(), '#'));
    EXPECT_EQ(buffer.substr(0, 4), word(c.count));
  }
}

// A name is written as a repeat exactly when the locale comparison calls it
// equal to the one before, also where the two texts differ and the bridge
// decides without asking the locale.
TEST_F(Marshal, RepeatsFollowTheLocaleComparison) {
  struct Case {
    const wchar_t* previous;
    const wchar_t* name;
    bool repeat;
  };
  const Case cases[] = {
      {L"System.Int32", L"System.Int32", true},
      {L"System.Int32", L"System.String", false},
      {L"System.String", L"System.Strin", false},
      {L"System.String", L"system.string", false},
      {L"List`1[[System.Int32]]", L"List`1[[System.Int64]]", false},
      {L"Outer+Inner", L"Outer.Inner", false},
      {L"T&", L"T*", false},
      {L"Ns.T", L"Ns.T ", false},
      // Different texts that the locale comparison holds equal.
      {L"Ns.Caf\u00E9", L"Ns.Cafe\u0301", true},
      {L"Ns.a\u00AD", L"Ns.a", true},
      {L"Ns.Stra\u00DFe", L"Ns.Strasse", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::wstring(c.previous) << " / " << std::wstring(c.name));
    UniqueBstr previous(SysAllocString(c.previous)), name(SysAllocString(c.name));
    const bool equal = VarBstrCmp(previous.get(), name.get(), LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
    // This checks the table against the platform's own comparison. The last check of the loop
    // compares the bridge with that result and not with the table, so a mismatch shows which side
    // is off.
    EXPECT_EQ(equal, c.repeat) << "the locale comparison itself";
    ArrayHolder a = holding(Strings{c.previous, c.name});
    std::string buffer = word(2) + std::string(64, '#');
    DecodeSignatureArray(a, buffer.data(), true);
    int32_t first, second;
    std::memcpy(&first, buffer.data() + 4, 4);
    // The next read uses this length as an offset. A first entry written as a repeat would hold -1
    // and send the read to the wrong place.
    ASSERT_GT(first, 0);
    // The second entry starts after the count word, the first length word and the first text. For
    // "System.Int32" that is 8 + 12 = byte 20.
    std::memcpy(&second, buffer.data() + 8 + first, 4);
    EXPECT_EQ(second == -1, equal);
  }
}

TEST_F(Marshal, ReturnMethodParamsAndReturnGenericParams) {
  ArrayHolder a = holding(Strings{L"System.Double", L"System.Double", L"System.String"});
  std::string method(64, '#');
  // ReturnMethodParams writes the count word itself, over the filler, and turns repeats on. Its
  // result leaves that word out: 38 bytes of entries, 42 with the count.
  EXPECT_EQ(ReturnMethodParams(a, method.data()), 38);
  EXPECT_EQ(method.substr(0, 42),
            word(3) + word(13) + "System.Double" + word(-1) + word(13) + "System.String");
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "ReturnMethodParams",
                            "DecodeSignatureArray for '3' parameters",
                            "    Parameter: 'System.Double'",
                            "    Last parameter being repeated",
                            "    Parameter: 'System.String'",
                        }));

  zev().reset();
  // ReturnGenericParams takes its count from the buffer, so 3 is put there first. It writes no
  // repeats, hence 3 * (4 + 13) = 51 bytes.
  std::string generic = word(3) + std::string(64, '#');
  EXPECT_EQ(ReturnGenericParams(a, generic.data()), 51);
  EXPECT_EQ(generic.substr(0, 55), word(3) + word(13) + "System.Double" + word(13) + "System.Double" + word(13) +
                                       "System.String");
  EXPECT_EQ(messages().front(), "ReturnGenericParams");
}

// The threshold is raised in steps to find where each report stops. The level-0 reports are gone
// at 1, while CreateString's length report still appears at 3 and is gone at 4. Each threshold()
// call also empties the message list.
TEST_F(Marshal, LevelZeroReportsStayBelowAHigherThreshold) {
  threshold(1);
  ArrayHolder a = MakeSignatureArray(signature(2, {{1, "A"}, {-1, ""}}).data());
  ArrayHolder b = MakeStringArray(1, "x");
  std::string buffer(32, '\0');
  ReturnMethodParams(a, buffer.data());
  EXPECT_TRUE(messages().empty());
  threshold(3);
  UniqueBstr t = CreateString(70000, nullptr);
  EXPECT_EQ(messages(), std::vector<std::string>{"CreateString - buffer has length 70000"});
  threshold(4);
  UniqueBstr u = CreateString(70000, nullptr);
  EXPECT_TRUE(messages().empty());
}

// --- The array holder ----------------------------------------------------------

// The HRESULT with which `f` abandons the call, or S_OK when it does not.
template <typename F>
HRESULT abandons(F f) {
  // Only NetAbandon is caught. Another kind of exception passes through and fails the test instead
  // of being taken for an HRESULT.
  try {
    f();
  } catch (const NetAbandon& a) {
    return a.hr;
  }
  return S_OK;
}

TEST_F(Marshal, ArrayHolderCreateAppendAndCount) {
  ArrayHolder h;
  EXPECT_EQ(abandons([&] { h.count(); }), E_FAIL);
  EXPECT_EQ(abandons([&] { h.element(0); }), E_FAIL);
  // Two null elements with lower bound 5 occupy indexes 5 and 6. The two appends then take 7 and
  // 8, so the valid range is 5 to 8, and 4, 9 and 0 are refused below. Indexes are thus the
  // array's own and not offsets from zero.
  ASSERT_EQ(h.create(2, 5), S_OK);
  EXPECT_EQ(h.create(1, 0), E_FAIL);  // one array at a time
  EXPECT_EQ(h.append(nullptr), S_OK);
  UniqueBstr x(SysAllocString(L"x"));
  EXPECT_EQ(h.append(x.get()), S_OK);
  Arr r = read_array(h.get());
  EXPECT_EQ(r.lbound, 5);
  EXPECT_EQ(r.strings, (Strings{std::nullopt, std::nullopt, std::nullopt, L"x"}));
  EXPECT_EQ(r.locks, 1u);
  EXPECT_EQ(h.count(), 4);
  // The array must own its copy, because x frees its string separately when the test ends.
  EXPECT_NE(h.element(8), x.get());  // a copy
  EXPECT_EQ(std::wstring(h.element(8)), L"x");
  EXPECT_EQ(abandons([&] { h.element(4); }), E_INVALIDARG);
  EXPECT_EQ(abandons([&] { h.element(9); }), E_INVALIDARG);
  EXPECT_EQ(abandons([&] { h.element(0); }), E_INVALIDARG);

  // append creates the array it needs, with lower bound 0.
  ArrayHolder fresh;
  EXPECT_EQ(fresh.append(x.get()), S_OK);
  EXPECT_EQ(read_array(fresh.get()).lbound, 0);
  EXPECT_EQ(read_array(fresh.get()).strings, Strings{L"x"});
}

TEST_F(Marshal, ArrayHolderFailures) {
  // Allocation failure of create is returned and leaves the holder empty.
  ArrayHolder h;
  // Makes the first SafeArrayCreate call from here on fail. The number counts calls to that
  // function, and a further argument, where given, is the HRESULT to fail with.
  olecount_fail(OleFn::SafeArrayCreate, 1);
  EXPECT_EQ(h.create(0, 0), E_OUTOFMEMORY);
  EXPECT_FALSE(h);

  // A fixed-size array takes nothing.
  Arr fixed;
  fixed.strings = {L"a"};
  fixed.features = FADF_FIXEDSIZE;
  ArrayHolder f = holding(fixed);
  UniqueBstr s(SysAllocString(L"b"));
  // A refusal by the array itself is returned and leaves the contents alone. Running out of memory
  // while appending, tested below, is raised instead.
  EXPECT_EQ(f.append(s.get()), E_FAIL);
  EXPECT_EQ(read_array(f.get()).strings, Strings{L"a"});

  // A failed bound query is raised with its HRESULT.
  olecount_fail(OleFn::SafeArrayGetUBound, 1, DISP_E_BADINDEX);
  EXPECT_EQ(abandons([&] { f.count(); }), DISP_E_BADINDEX);
  // An allocation failure while appending abandons the call.
  olecount_fail(OleFn::SysAllocStringLen, 1);
  ArrayHolder g;
  EXPECT_EQ(abandons([&] { g.append(s.get()); }), E_OUTOFMEMORY);
  olecount_fail(OleFn::SafeArrayRedim, 1, E_OUTOFMEMORY);
  EXPECT_EQ(abandons([&] { g.append(s.get()); }), E_OUTOFMEMORY);
  // An empty holder would raise E_FAIL here, so 0 shows that an array exists and that neither
  // failed append left an element in it. A string copied before the failed redim must have been
  // freed, which the counts in TearDown check.
  EXPECT_EQ(g.count(), 0);
}

TEST_F(Marshal, ArrayHolderAdoptChecksTheElementType) {
  Arr ints;
  ints.vt = VT_I4;
  Arr bytes;
  bytes.vt = VT_UI1;
  bytes.bytes = {1, 2, 3};
  struct Case {
    const char* name;
    VARTYPE holder;
    const Arr* array;  // null: adopt(nullptr)
    HRESULT hr;
  };
  const Case cases[] = {
      {"no array", VT_BSTR, nullptr, E_INVALIDARG},
      {"VT_I4 into a string holder", VT_BSTR, &ints, E_INVALIDARG},
      {"VT_UI1 into a string holder", VT_BSTR, &bytes, E_INVALIDARG},
      {"VT_UI1 into a byte holder", VT_UI1, &bytes, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayHolder h(c.holder);
    // The test owns this array until adopt accepts it. After a refusal it must destroy the array
    // itself, and after success the holder does so.
    SAFEARRAY* a = c.array ? make_array(*c.array) : nullptr;
    EXPECT_EQ(abandons([&] { h.adopt(a); }), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(read_array(h.get()).locks, 1u);
      EXPECT_EQ(std::vector<uint8_t>(h.bytes(), h.bytes() + h.count()), c.array->bytes);
    } else if (a) {
      counted_SafeArrayDestroy(a);  // a refused array stays the caller's
    }
  }
  // Elements are read by index from the data block: one dimension only.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  // The element type matches the holder's, so the second dimension is the only reason left for the
  // refusal.
  SAFEARRAY* square = counted_SafeArrayCreate(VT_BSTR, 2, bounds);
  ArrayHolder h;
  EXPECT_EQ(abandons([&] { h.adopt(square); }), E_INVALIDARG);
  counted_SafeArrayDestroy(square);
}

TEST_F(Marshal, ArrayHolderHandsOutUnlockedAndTakesBackTheReplacement) {
  {
    ArrayHolder h = EmptyArray();
    // The array is handed out with no lock, because SafeArrayDestroy refuses a locked array and a
    // callee must be able to replace what is in the slot.
    SAFEARRAY** slot = h.hand_out();
    EXPECT_FALSE(h);
    EXPECT_EQ(read_array(*slot).locks, 0u);
    // The method replaces it, as a callee may.
    ASSERT_EQ(counted_SafeArrayDestroy(*slot), S_OK);
    Arr replacement;
    replacement.strings = {L"N"};
    *slot = make_array(replacement);
    // Whatever now sits in the slot is taken over with the same checks as adopt and locked again.
    h.take_back();
    EXPECT_EQ(read_array(h.get()).strings, Strings{L"N"});
    EXPECT_EQ(read_array(h.get()).locks, 1u);
  }
  {
    // Not taken back: the holder still frees what the slot holds.
    ArrayHolder h = EmptyArray();
    // Nothing is asserted in this block. A leaked array would show in the counts that TearDown
    // compares.
    h.hand_out();
  }
  {
    // Taken back when the method left nothing there.
    ArrayHolder h = EmptyArray();
    SAFEARRAY** slot = h.hand_out();
    counted_SafeArrayDestroy(*slot);
    *slot = nullptr;
    EXPECT_EQ(abandons([&] { h.take_back(); }), E_INVALIDARG);
  }
}

// --- The call frame -----------------------------------------------------------------

TEST_F(Marshal, FrameWithoutAComponentRunsNothing) {
  // With no component the frame returns 0 without a message, so callers cannot tell this from a
  // call that returned code 0.
  helperPtr = nullptr;
  bool ran = false;
  EXPECT_EQ(net_frame(L"NET_test", [&](NetCall&) { ran = true; }), 0);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(messages().empty());
}

Reply answer(HRESULT hr, int32_t rc, bool leaveRc = false) {
  Reply r;
  r.hr = hr;
  r.rc = rc;
  r.leaveRc = leaveRc;
  return r;
}

TEST_F(Marshal, FrameReportsReturnCodeThenHresultAndReturnsTheCode) {
  struct Case {
    const char* name;
    Reply reply;
    int32_t result;
    std::vector<std::string> messages;
  };
  // The return code is reported before the HRESULT, and each only when it is not zero. The HRESULT
  // is printed in hex without leading zeros, so S_FALSE appears as '1'. Only the code is returned:
  // E_NOTIMPL with an untouched code still gives 0.
  const Case cases[] = {
      {"both", answer(E_FAIL, 3), 3,
       {"return code '3' from TypeInfoHelper", "COM HRESULT '80004005' returned from TypeInfoHelper"}},
      {"return code only", answer(S_OK, -2), -2, {"return code '-2' from TypeInfoHelper"}},
      {"a failure that left the code alone", answer(E_NOTIMPL, 0, true), 0,
       {"COM HRESULT '80004001' returned from TypeInfoHelper"}},
      {"a success code is reported too", answer(S_FALSE, 0), 0, {"COM HRESULT '1' returned from TypeInfoHelper"}},
      {"clean", answer(S_OK, 0), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reset();
    fake.script(Method::EndClass, c.reply);
    zev().reset();
    const int32_t r = in_frame([](NetCall& call) {
      call.rc = 99;  // the frame sets it to 0 before the call
      call.call([](ITypeInfoHelper& h, int32_t* rc) { return h.EndClass(rc); });
    });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(messages(), c.messages);
    // The fake recorded the code it was passed, which shows that the 99 was cleared before the
    // method ran.
    EXPECT_EQ(fake.last(Method::EndClass).integer(0), 0);
  }
}

TEST_F(Marshal, FrameFoundAndClean) {
  NetCall call(&fake);
  struct Case {
    int32_t rc;
    HRESULT hr;
    bool found, clean;
  };
  // found() looks only at the code and is true below 16, negative codes and a failed HRESULT
  // included. clean() needs both code 0 and S_OK. So code 15 is found but not clean, and code 16
  // is neither.
  const Case cases[] = {{0, S_OK, true, true},   {15, S_OK, true, false}, {16, S_OK, false, false},
                        {-1, S_OK, true, false}, {0, E_FAIL, true, false}, {INT32_MAX, S_OK, false, false}};
  for (const Case& c : cases) {
    call.rc = c.rc;
    call.hr = c.hr;
    EXPECT_EQ(call.found(), c.found) << c.rc;
    EXPECT_EQ(call.clean(), c.clean) << c.rc;
  }
  static_assert(NET_CALL_ABANDONED >= NET_FOUND_LIMIT, "an abandoned call never reads as found");
}

// Each kind of abandonment: the frame releases what the body holds, reports
// level 4 with the export's name and the HRESULT, and returns the one
// documented result.
TEST_F(Marshal, AbandonedCallsReleaseReportAndReturnTheDocumentedResult) {
  struct Case {
    const char* name;
    // OleFn::Count means that no failure is armed, because the body itself brings about the
    // abandonment.
    OleFn fail;
    int nth;
    std::function<void(NetCall&)> body;
    const char* message;
  };
  const std::string sig = signature(2, {{1, "A"}, {1, "B"}});
  const Case cases[] = {
      {"allocation of a text", OleFn::SysAllocStringLen, 2,
       [](NetCall&) {
         UniqueBstr a = CreateString(1, "a");
         // This second allocation fails while the first string is held, so the frame must let the
         // stack unwind and free it.
         UniqueBstr b = CreateString(1, "b");
       },
       "NET_test abandoned, HRESULT='8007000E'"},
      // The second name's text, with the first already in the array.
      {"allocation inside a signature array", OleFn::SysAllocStringLen, 2,
       [&](NetCall&) { ArrayHolder a = MakeSignatureArray(sig.data()); },
       "NET_test abandoned, HRESULT='8007000E'"},
      {"allocation of an empty array", OleFn::SafeArrayCreate, 1, [](NetCall&) { EmptyArray(); },
       "NET_test abandoned, HRESULT='8007000E'"},
      {"a failed array query", OleFn::SafeArrayGetLBound, 1,
       [](NetCall&) {
         ArrayHolder a = EmptyArray(VT_BSTR, 3);
         a.count();
       },
       "NET_test abandoned, HRESULT='8000FFFF'"},
      {"an index outside the bounds", OleFn::Count, 0,
       [](NetCall&) {
         ArrayHolder a = holding(Strings{L"A"});
         // The count word claims two entries but the array has one, so index 1 is out of bounds
         // and raises E_INVALIDARG.
         std::string buffer = word(2) + std::string(16, '\0');
         DecodeSignatureArray(a, buffer.data(), true);
       },
       "NET_test abandoned, HRESULT='80070057'"},
      {"no array where one is needed", OleFn::Count, 0,
       [](NetCall&) {
         ArrayHolder a;
         std::string buffer(16, '\0');
         ReturnMethodParams(a, buffer.data());
       },
       "NET_test abandoned, HRESULT='80004005'"},
      {"an array of the wrong element type handed back", OleFn::Count, 0,
       [](NetCall& call) {
         ArrayHolder a = EmptyArray();
         call.call([&](ITypeInfoHelper& h, int32_t* rc) { return h.GetNames(a.hand_out(), rc); });
         // The fake has put a VT_I4 array into the slot of a string holder, so taking it back is
         // refused. The refused array must still be freed, or the array count after the call would
         // be off.
         a.take_back();
       },
       "NET_test abandoned, HRESULT='80070057'"},
      {"a C++ allocation failure", OleFn::Count, 0, [](NetCall&) { throw std::bad_alloc(); },
       "NET_test abandoned, HRESULT='8007000E'"},
  };
  Arr ints;
  ints.vt = VT_I4;
  threshold(4);  // the level-0 reports on the way are not the point here
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reset();
    fake.script(Method::GetNames, {.outs = {{0, array(ints)}}});
    if (c.fail == OleFn::SafeArrayGetLBound) {
      olecount_fail(c.fail, c.nth, E_UNEXPECTED);
    } else if (c.fail != OleFn::Count) {
      olecount_fail(c.fail, c.nth);
    }
    zev().reset();
    EXPECT_EQ(in_frame(c.body), NET_CALL_ABANDONED);
    // Disarmed at once, so that a failure that was never reached cannot strike the next case.
    olecount_clear_failures();
    EXPECT_EQ(messages(), std::vector<std::string>{c.message});
    const OleCounts now = olecount_now();
    // Checked here as well as in TearDown, so that a leak is tied to the case that caused it.
    EXPECT_EQ(now.bstrs, baseline.bstrs);
    EXPECT_EQ(now.arrays, baseline.arrays);
  }
}

// --- A multi-byte ANSI code page ------------------------------------------------------
// Run with the process's ANSI code page at 932 (see CMakeLists.txt); skipped
// otherwise.

class MultiByte : public Marshal {
 protected:
  void SetUp() override {
    // FAIL and GTEST_SKIP both return from SetUp, so the base class's set-up is reached only under
    // code page 932. The size query on the variable returns nonzero when it is set, which turns a
    // wrong code page from a skip into a failure.
    if (GetACP() != 932) {
      // The cp932 run says so; anywhere else the suite does not apply.
      if (GetEnvironmentVariableA("VETAID_EXPECT_ACP", nullptr, 0) != 0) FAIL() << "ANSI code page is " << GetACP();
      GTEST_SKIP() << "needs ANSI code page 932, have " << GetACP();
    }
    Marshal::SetUp();
  }
};

// U+65E5 U+672C in Shift-JIS: 93 FA 96 7B.
const wchar_t kNihon[] = L"\u65E5\u672C";
const char kNihonSjis[] = "\x93\xFA\x96\x7B";

TEST_F(MultiByte, ReturnStringWritesTheWholeTextAndItsByteLength) {
  UniqueBstr s(SysAllocString(kNihon));
  std::string buffer(8, ' ');
  int32_t length = 0;
  // Lengths count bytes and not characters: two characters of two bytes each give 4. Using the
  // character count of 2 would cut the text after its first character.
  EXPECT_EQ(ReturnString(s.get(), &length, buffer.data()), 4);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(buffer, std::string(kNihonSjis) + "    ");
  buffer.assign(8, ' ');
  ReturnStringZ(s.get(), &length, buffer.data());
  EXPECT_EQ(length, 4);
  // The terminator goes at byte 4, after the last whole character, and the three spaces behind it
  // stay.
  EXPECT_EQ(buffer, std::string(kNihonSjis) + std::string(1, '\0') + "   ");
}

TEST_F(MultiByte, SignaturesRoundTripWholeCharacters) {
  ArrayHolder a = holding(Strings{kNihon, kNihon, L"x"});
  std::string buffer(32, '#');
  // The terms are length word and text of the first name, the repeat word, then length word and
  // text of "x", 17 bytes in all. With the count word the data ends at byte 21.
  EXPECT_EQ(ReturnMethodParams(a, buffer.data()), 4 + 4 + 4 + 4 + 1);
  EXPECT_EQ(buffer.substr(0, 21), word(3) + word(4) + kNihonSjis + word(-1) + word(1) + "x");
  // The output of one routine is fed to the other as it stands. The count of 3 ends the reading
  // before the '#' filler, and the -1 entry must turn back into the full two-character name.
  ArrayHolder back = MakeSignatureArray(buffer.data());
  EXPECT_EQ(read_array(back.get()).strings, (Strings{kNihon, kNihon, L"x"}));
}

}  // namespace
}  // namespace vetaid::test
