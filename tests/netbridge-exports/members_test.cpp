// Member-resolution exports: NET_findBestMethod's two paths and its
// copy-back rules, NET_findConversion's clean-only copy, and the
// ConstantValue record of NET_getConstant by kind.
#include "tests/netbridge-exports/items.h"

#include "netbridge/frame.h"

#include <algorithm>
#include <cstring>

namespace vetaid::test {
namespace {

using MemberResolution = BridgeTest;

// 80004005 is E_FAIL in hexadecimal, the failure that the replies in these tests are scripted
// with.
const std::string HR_FAIL = "COM HRESULT '80004005' returned from TypeInfoHelper";

// The seventeen arguments of NET_findBestMethod.
struct BestMethodItems {
  // An empty class name is a case of its own: only then may the export write the class back.
  explicit BestMethodItems(SigBuffer arguments, const std::string& className = "Ns.Cls")
      : cls(className), sig(std::move(arguments)) {}
  TextPair cls;
  // Goes in as the name wanted and may come back as the name found. The buffer has 96 bytes beyond
  // the text, so a longer name fits.
  TextPair method{"Run"};
  OutText r1, r2, r3;
  int32_t flags = SENTINEL_WORD;
  // Read and written in place: it carries the argument types in and the parameter types out. Tests
  // that expect no write therefore keep a copy from before the call.
  SigBuffer sig;
  int32_t sigSize = SENTINEL_WORD;
  SigBuffer gen;
  int32_t genSize = SENTINEL_WORD;

  // The order of the pairs matters: r1 comes before the 8 and the flags word, r2 and r3 after
  // them. The constants -3 and 8 are looked for again among the values the component received.
  int32_t call(decltype(&::NET_findBestMethod) fn) {
    return fn(-3, &cls.length, cls.data(), &method.length, method.data(), &r1.length, r1.data(), 8,
              &flags, &r2.length, r2.data(), &r3.length, r3.data(), sig.data(), &sigSize,
              gen.data(), &genSize);
  }
};

// Two equal names, so that a buffer using repeat markers shows the second as -1, while one written
// in full shows the name twice.
const Val INT32_PAIR = strings({L"System.Int32", L"System.Int32"});

TEST_F(MemberResolution, FindBestMethodByNameWithoutArgumentTypes) {
  NET_EXPORT(findBest, NET_findBestMethod);
  // A count of -1 means that no argument types were given and selects the search by name. A count
  // of 0 is different: it states an empty list and goes to FindBestMethod, as later tests show.
  BestMethodItems items(SigBuffer(-1, {}));
  // Results are keyed by the position of the method's argument: 2 and 5 feed r1 and r2, and 4 is
  // the array of parameter types.
  fake.script(Method::FindMethodByName,
              {.outs = {{2, text(L"R1")}, {4, INT32_PAIR}, {5, text(L"R2")}}});
  EXPECT_EQ(items.call(findBest), 0);

  ASSERT_EQ(fake.methods(), std::vector<Method>{Method::FindMethodByName});
  const Call& c = fake.last(Method::FindMethodByName);
  EXPECT_EQ(narrow(c.text(0)), "Ns.Cls");
  EXPECT_EQ(narrow(c.text(1)), "Run");
  EXPECT_EQ(c.text(2), Text(L""));
  EXPECT_EQ(c.integer(3), 8);
  EXPECT_EQ(c.array(4).strings.size(), 0u);
  EXPECT_EQ(c.text(5), Text(L""));

  // This method has no flags argument, yet the caller's word does not keep its sentinel: it is set
  // to 0.
  EXPECT_EQ(items.flags, 0);
  EXPECT_EQ(items.method.text(), "Run");
  EXPECT_EQ(items.sig.describe(), "2: [12 System.Int32] [-1] |#");
  // The count word takes 4 bytes, the first name 4 + 12 and the repeat marker 4, which makes 24.
  EXPECT_EQ(items.sigSize, 24);
  EXPECT_EQ(items.r1.text(), "R1");
  EXPECT_EQ(items.r2.text(), "R2");
  // A search by name yields neither a third text nor generic parameters, so these items, with the
  // size word of the generic buffer, stay as they were.
  EXPECT_TRUE(items.r3.untouched());
  EXPECT_TRUE(items.gen.untouched());
  EXPECT_EQ(items.genSize, SENTINEL_WORD);
  EXPECT_TRUE(items.cls.sentinel_from(6));
  EXPECT_EQ(messages().front(), "NET_findBestMethod Class:'Ns.Cls', Method:'Run'");
  expect_balanced();
}

// Argument types given: FindBestMethod gets them as an array (a repeat
// marker read back as the name before) and the address of the compiler's
// flags word, set to 0; with flags bit 0x2 the generic parameters and the
// third result come back too.
TEST_F(MemberResolution, FindBestMethodWithArgumentTypesAndGenerics) {
  NET_EXPORT(findBest, NET_findBestMethod);
  BestMethodItems items(SigBuffer(2, {"System.String", std::nullopt}));
  // The return code 15 is the highest that still counts as found, and the failed HRESULT beside it
  // does not stop the copying. The flags value 0x12 contains bit 0x2, which brings in the generic
  // parameters and R3.
  fake.script(Method::FindBestMethod,
              {.hr = E_FAIL,
               .rc = 15,
               .outs = {{1, text(L"Ns.Other")}, {2, text(L"Run2")}, {3, text(L"R1")}, {4, text(L"R2")}, {5, text(L"R3")},
                        {7, integer(0x12)}, {8, INT32_PAIR}, {9, strings({L"T", L"T"})}}});
  EXPECT_EQ(items.call(findBest), 15);

  ASSERT_EQ(fake.methods(), std::vector<Method>{Method::FindBestMethod});
  const Call& c = fake.last(Method::FindBestMethod);
  EXPECT_EQ(c.integer(0), -3);
  EXPECT_EQ(narrow(c.text(1)), "Ns.Cls");
  EXPECT_EQ(narrow(c.text(2)), "Run");
  // The three result texts go in as empty strings, not as null ones.
  for (int i : {3, 4, 5}) EXPECT_EQ(c.text(i), Text(L"")) << i;
  EXPECT_EQ(c.integer(6), 8);
  // The caller's word held the sentinel, so a 0 here shows that it was cleared before the method
  // saw it.
  EXPECT_EQ(c.integer(7), 0);
  EXPECT_EQ(texts_of(c.array(8)), (std::vector<std::string>{"System.String", "System.String"}));
  EXPECT_EQ(c.array(9).strings.size(), 0u);
  // Handed over unlocked, so that the component may replace them.
  EXPECT_EQ(c.array(8).locks, 0u);
  EXPECT_EQ(c.array(9).locks, 0u);

  EXPECT_EQ(items.flags, 0x12);
  EXPECT_EQ(items.method.text(), "Run2");
  // (The longer names passed in leave their last bytes after the entries.)
  EXPECT_EQ(items.sig.describe(), "2: [12 System.Int32] [-1]");
  // 4 + 16 + 4 = 24, one byte less than the 25 passed in. Byte 24 still belongs to the old repeat
  // marker, which is why the description above lacks the intact-sentinel mark.
  EXPECT_EQ(items.sigSize, 24);
  EXPECT_EQ(items.gen.describe(), "2: [1 T] [1 T] |#");
  // Each "T" takes 4 + 1 bytes and is written out both times: 4 + 5 + 5 = 14. A repeat marker
  // would have made it 13.
  EXPECT_EQ(items.genSize, 14);
  EXPECT_EQ(items.r1.text(), "R1");
  EXPECT_EQ(items.r2.text(), "R2");
  EXPECT_EQ(items.r3.text(), "R3");
  // The text ends without a zero byte; only the length word tells where it stops.
  EXPECT_TRUE(items.r3.sentinel_from(2));
  // A class of non-zero length is not written back.
  EXPECT_EQ(items.cls.text(), "Ns.Cls");
  EXPECT_TRUE(items.cls.sentinel_from(6));
  const auto m = messages();
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m[0], "NET_findBestMethod Class:'Ns.Cls', Method:'Run'");
  // These two reports are searched for anywhere in the list, so their position is not fixed by
  // this test; only the entry message has to come first.
  EXPECT_NE(std::find(m.begin(), m.end(), "return code '15' from TypeInfoHelper"), m.end());
  EXPECT_NE(std::find(m.begin(), m.end(), HR_FAIL), m.end());
  expect_balanced();
}

// Words 15 and 17 count the count word and every entry: 38 + 4 for the
// parameters with a repeat marker, 51 + 4 for the same names as generic
// parameters, written in full.
TEST_F(MemberResolution, FindBestMethodSizesCountEveryByteWritten) {
  NET_EXPORT(findBest, NET_findBestMethod);
  BestMethodItems items(SigBuffer(0, {}));
  const Val names = strings({L"System.Double", L"System.Double", L"System.String"});
  // A full entry takes 4 + 13 = 17 bytes and a marker 4. The flags value 2 is needed here, since
  // without that bit the generic buffer would not be written.
  fake.script(Method::FindBestMethod, {.outs = {{7, integer(2)}, {8, names}, {9, names}}});
  EXPECT_EQ(items.call(findBest), 0);
  EXPECT_EQ(items.sig.describe(), "3: [13 System.Double] [-1] [13 System.String] |#");
  EXPECT_EQ(items.sigSize, 42);
  EXPECT_EQ(items.gen.describe(), "3: [13 System.Double] [13 System.Double] [13 System.String] |#");
  EXPECT_EQ(items.genSize, 55);
  expect_balanced();
}

// A class length of 0 asks the export to supply the class. Here it receives "Ns.Found" with length
// 8 and no zero byte after it.
TEST_F(MemberResolution, FindBestMethodWritesTheClassWhenPassedEmpty) {
  NET_EXPORT(findBest, NET_findBestMethod);
  BestMethodItems items(SigBuffer(0, {}), "");
  fake.script(Method::FindBestMethod, {.outs = {{1, text(L"Ns.Found")}, {2, text(L"Go")}}});
  EXPECT_EQ(items.call(findBest), 0);
  EXPECT_EQ(fake.last(Method::FindBestMethod).text(1), Text(L""));
  EXPECT_EQ(items.cls.length, 8);
  EXPECT_EQ(items.cls.text(), "Ns.Found");
  EXPECT_TRUE(items.cls.sentinel_from(8));
  EXPECT_EQ(items.method.text(), "Go");
  EXPECT_EQ(items.sig.describe(), "0: |#");
  // No array was scripted, so the empty one passed in comes back and the buffer holds nothing but
  // its count word, 4 bytes.
  EXPECT_EQ(items.sigSize, 4);
  expect_balanced();
}

// Not found: nothing is written back, except the flags word that
// FindBestMethod writes itself.
TEST_F(MemberResolution, FindBestMethodNotFoundWritesNothing) {
  NET_EXPORT(findBest, NET_findBestMethod);
  // The class is left empty on purpose: with a name in it the class would stay unwritten even for
  // a method that was found, and the check would prove nothing.
  BestMethodItems items(SigBuffer(1, {"A"}), "");
  const SigBuffer before = items.sig;
  fake.script(Method::FindBestMethod,
              {.rc = 16,
               .outs = {{1, text(L"Ns.X")}, {2, text(L"M")}, {3, text(L"R1")}, {7, integer(2)},
                        {8, INT32_PAIR}, {9, strings({L"T", L"T"})}}});
  EXPECT_EQ(items.call(findBest), 16);
  EXPECT_EQ(items.flags, 2);
  EXPECT_EQ(items.cls.length, 0);
  EXPECT_TRUE(items.cls.sentinel_from(0));
  EXPECT_EQ(items.method.text(), "Run");
  EXPECT_TRUE(items.method.sentinel_from(3));
  EXPECT_EQ(items.sig.bytes, before.bytes);
  EXPECT_EQ(items.sigSize, SENTINEL_WORD);
  EXPECT_TRUE(items.gen.untouched());
  EXPECT_EQ(items.genSize, SENTINEL_WORD);
  EXPECT_TRUE(items.r1.untouched() && items.r2.untouched() && items.r3.untouched());
  expect_balanced();
}

// Fewer generic parameters than parameters: the call is abandoned before
// anything is written back; an array of the wrong type, or none, likewise.
TEST_F(MemberResolution, FindBestMethodAbandonsOnBadArrays) {
  NET_EXPORT(findBest, NET_findBestMethod);
  struct Case {
    const char* what;
    Reply reply;
  };
  Arr numbers;
  // An array of bytes where strings are expected; the two elements make sure that it is refused
  // for its type and not for being empty.
  numbers.vt = VT_UI1;
  numbers.bytes = {1, 2};
  // The third case leaves the flags at 0, so the generic array is checked even when its content is
  // not wanted. In the first, two parameters meet one generic name, and copying by the parameter
  // count would read past the end.
  const std::vector<Case> cases = {
      {"short generic array",
       Reply{.outs = {{7, integer(2)}, {8, INT32_PAIR}, {9, strings({L"T"})}}}},
      {"no parameter array", Reply{.outs = {{8, null_array()}}}},
      {"no generic array", Reply{.outs = {{9, null_array()}}}},
      {"byte array", Reply{.outs = {{8, array(numbers)}}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fake.reset();
    clear_messages();
    BestMethodItems items(SigBuffer(1, {"A"}));
    const SigBuffer before = items.sig;
    fake.script(Method::FindBestMethod, k.reply);
    EXPECT_EQ(items.call(findBest), NET_CALL_ABANDONED);
    // The flags word is not checked here, because the method writes it directly and abandoning the
    // call does not undo that.
    EXPECT_EQ(items.method.text(), "Run");
    EXPECT_TRUE(items.method.sentinel_from(3));
    EXPECT_EQ(items.sig.bytes, before.bytes);
    EXPECT_EQ(items.sigSize, SENTINEL_WORD);
    EXPECT_TRUE(items.gen.untouched());
    EXPECT_EQ(items.genSize, SENTINEL_WORD);
    EXPECT_TRUE(items.r1.untouched() && items.r2.untouched() && items.r3.untouched());
    // 80070057 is E_INVALIDARG, which separates these refusals from a failed allocation.
    EXPECT_EQ(messages().back(), "NET_findBestMethod abandoned, HRESULT='80070057'");
    expect_balanced();
  }
}

// A failed HRESULT that leaves the return code at 0 counts as found: what
// the method left (the argument types as passed, empty results) is copied.
TEST_F(MemberResolution, FindBestMethodFailedHresultCopiesWhatWasLeft) {
  NET_EXPORT(findBest, NET_findBestMethod);
  BestMethodItems items(SigBuffer(2, {"System.String", std::nullopt}));
  // The method fails without storing a return code, so the export sees the 0 it started with,
  // which is below 16.
  fake.script(Method::FindBestMethod, {.hr = E_FAIL, .leaveRc = true});
  EXPECT_EQ(items.call(findBest), 0);
  EXPECT_EQ(items.sig.describe(), "2: [13 System.String] [-1] |#");
  // The argument types come back re-encoded: 4 + 17 + 4 = 25 bytes, the same as passed in, so the
  // sentinel follows directly.
  EXPECT_EQ(items.sigSize, 25);
  // The empty string passed in is copied as a result: the length word becomes 0 and no byte of the
  // buffer changes.
  EXPECT_EQ(items.r1.length, 0);
  EXPECT_TRUE(items.r1.sentinel_from(0));
  EXPECT_EQ(items.flags, 0);
  EXPECT_TRUE(items.gen.untouched());
  expect_balanced();
}

// The rule is stricter than for NET_findBestMethod: the results are copied only when the HRESULT
// succeeded and the return code is 0. A return code of 1, which would count as found there, leaves
// everything alone here.
TEST_F(MemberResolution, FindConversionCopiesOnCleanCallsOnly) {
  NET_EXPORT(findConversion, NET_findConversion);
  struct Case {
    const char* what;
    Reply reply;
    bool written;
  };
  const std::map<int, Val> outs = {{2, text(L"First")}, {4, text(L"Second")}, {5, text(L"Third")}};
  const std::vector<Case> cases = {
      {"clean", Reply{.outs = outs}, true},
      {"failed HRESULT", Reply{.hr = E_FAIL, .outs = outs}, false},
      {"return code", Reply{.rc = 1, .outs = outs}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fake.reset();
    clear_messages();
    fake.script(Method::FindConversion, k.reply);
    // The third text goes in as "In3" and is replaced on a clean call, so it needs a buffer with
    // room, unlike a plain input.
    TextPair cls("Ns.A"), method("op_Implicit"), third("In3");
    OutText r1, r2;
    // The value 0x0BADF00D appears in none of the six arguments checked below; the 7 before it
    // arrives as argument 3.
    EXPECT_EQ(findConversion(&cls.length, cls.data(), &method.length, method.data(), &r1.length,
                             r1.data(), 7, 0x0BADF00D, &third.length, third.data(), &r2.length,
                             r2.data()),
              k.reply.rc);
    const Call& c = fake.last(Method::FindConversion);
    EXPECT_EQ(narrow(c.text(0)), "Ns.A");
    EXPECT_EQ(narrow(c.text(1)), "op_Implicit");
    EXPECT_EQ(c.text(2), Text(L""));
    EXPECT_EQ(c.integer(3), 7);
    EXPECT_EQ(c.text(4), Text(L""));
    EXPECT_EQ(narrow(c.text(5)), "In3");
    EXPECT_EQ(messages().front(), "NET_findConversion, Class:'Ns.A', Method:'op_Implicit'");
    if (k.written) {
      EXPECT_EQ(r1.text(), "First");
      EXPECT_EQ(r2.text(), "Second");
      EXPECT_EQ(third.text(), "Third");
      EXPECT_TRUE(third.sentinel_from(5));
    } else {
      EXPECT_TRUE(r1.untouched() && r2.untouched());
      EXPECT_EQ(third.text(), "In3");
      EXPECT_TRUE(third.sentinel_from(3));
    }
    expect_balanced();
  }
}

TEST_F(MemberResolution, GetConstantFillsTheRecordByKind) {
  NET_EXPORT(getConstant, NET_getConstant);
  // Copies a value's bytes as they lie in memory, which is how the record is compared. A double
  // gives 8 bytes and a float 4.
  auto le = [](const auto& v) {
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  };
  // Joined into a vector of its final size: GCC 12 reports the growing
  // insert of a short vector as a memmove out of bounds.
  auto concat = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> joined(a.size() + b.size());
    // The inner copy returns the position after the first part, and the second part continues from
    // there.
    std::copy(b.begin(), b.end(), std::copy(a.begin(), a.end(), joined.begin()));
    return joined;
  };
  struct Case {
    const char* what;
    Reply reply;
    std::vector<uint8_t> record;  // leading bytes; the rest keeps the sentinel
  };
  // Argument 2 selects the kind: 1 takes the single, 2 the double and 3 the text; 0 and 9 both
  // leave the 64-bit integer. A text is stored as a length word, its bytes and a zero byte. A
  // constant that is not found still changes the record: its first eight bytes become 0.
  const std::vector<Case> cases = {
      {"double", Reply{.outs = {{2, integer(2)}, {5, real(1.5)}}}, le(1.5)},
      {"text", Reply{.outs = {{2, integer(3)}, {6, text(L"ABC")}}}, {3, 0, 0, 0, 'A', 'B', 'C', 0}},
      {"integer", Reply{.outs = {{2, integer(0)}, {3, int64(-1)}}}, std::vector<uint8_t>(8, 0xFF)},
      {"unknown kind", Reply{.outs = {{2, integer(9)}, {3, int64(0x0102030405060708)}}},
       le(int64_t{0x0102030405060708})},
      // The single covers bytes 0 to 3; 4 to 7 keep the integer's high half.
      {"single",
       Reply{.outs = {{2, integer(1)}, {3, int64(int64_t{0x12345678} << 32)}, {4, single(1.5f)}}},
       concat(le(1.5f), {0x78, 0x56, 0x34, 0x12})},
      {"found despite a failed HRESULT",
       Reply{.hr = E_FAIL, .rc = 15, .outs = {{2, integer(2)}, {5, real(1.5)}}},
       le(1.5)},
      {"not found", Reply{.rc = 16, .outs = {{2, integer(2)}, {5, real(1.5)}}},
       std::vector<uint8_t>(8, 0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fake.reset();
    clear_messages();
    fake.script(Method::GetConstant, k.reply);
    TextPair cls("Ns.K"), prop("Pi");
    // Twice the eight bytes that the cases fill, so that a write past them damages the sentinel
    // and fails the comparison.
    std::vector<uint8_t> record(16, static_cast<uint8_t>(SENTINEL));
    EXPECT_EQ(getConstant(&cls.length, cls.data(), &prop.length, prop.data(),
                          reinterpret_cast<ConstantValue*>(record.data())),
              k.reply.rc);
    std::vector<uint8_t> expected = k.record;
    expected.resize(16, static_cast<uint8_t>(SENTINEL));
    EXPECT_EQ(record, expected);
    const Call& c = fake.last(Method::GetConstant);
    EXPECT_EQ(narrow(c.text(0)), "Ns.K");
    EXPECT_EQ(narrow(c.text(1)), "Pi");
    EXPECT_EQ(c.integer(2), 0);
    EXPECT_EQ(c.integer(3), 0);
    EXPECT_EQ(c.real(4), 0.0);
    EXPECT_EQ(c.real(5), 0.0);
    // The text goes in as a null string here, whereas the other member exports pass empty ones.
    EXPECT_EQ(c.text(6), std::nullopt);
    EXPECT_EQ(messages().front(), "NET_getConstant, Class:'Ns.K', Property:'Pi'");
    expect_balanced();
  }
}

}  // namespace
}  // namespace vetaid::test
