// Type-query exports: what each method receives, which results come back
// under which outcome (found: return code below 16; clean: S_OK and 0), and
// what is left untouched.
#include "tests/netbridge-exports/items.h"

#include "netbridge/frame.h"

#include <cstring>

namespace vetaid::test {
namespace {

using TypeQueries = BridgeTest;

// E_FAIL written as the exports report it, in hexadecimal.
const std::string HR_FAIL = "COM HRESULT '80004005' returned from TypeInfoHelper";

// NET_isClass: the results are stored only when the final return code (that
// of GetGenericCount when a generic type made it be asked) is found.
TEST_F(TypeQueries, IsClassCopiesBackWhenFound) {
  NET_EXPORT(isClass, NET_isClass);
  // One scripted exchange and what the caller should find afterwards. An absent genericCount also
  // states that the second method must not be called.
  struct Case {
    const char* what;
    Reply isClass;
    std::optional<Reply> genericCount;  // asked only with flags bit 0x2
    int32_t result;
    bool written;
    std::string name;  // name pair afterwards (when written)
    int32_t genericCountOut;
  };
  // In "generic" the first call returns 1 with bit 0x2 set, so the count is asked and its code 0
  // becomes the result. In "generic count not found" the 0 of the first call gives way to 16 and
  // nothing is stored. "not found" has the bit as well, but its code 20 already prevents the
  // second call.
  const std::vector<Case> cases = {
      {"name replaced", Reply{.outs = {{0, text(L"Ns.Foo")}, {1, integer(5)}, {2, integer(0x41)}}},
       std::nullopt, 0, true, "Ns.Foo", 0},
      {"not found", Reply{.rc = 20, .outs = {{0, text(L"Ns.Foo")}, {2, integer(2)}}},
       std::nullopt, 20, false, "", 0},
      {"generic", Reply{.rc = 1, .outs = {{1, integer(5)}, {2, integer(2)}}},
       Reply{.rc = 0, .outs = {{1, integer(1)}}}, 0, true, "Foo", 1},
      {"generic count not found", Reply{.outs = {{2, integer(2)}}},
       Reply{.rc = 16, .outs = {{1, integer(1)}}}, 16, false, "", 0},
      {"negative codes count as found", Reply{.rc = -1, .outs = {{1, integer(5)}}},
       std::nullopt, -1, true, "Foo", 0},
      // A failed HRESULT that leaves the return code alone is found: the
      // zeros the method left are copied.
      {"failed HRESULT", Reply{.hr = E_FAIL, .leaveRc = true}, std::nullopt, 0, true, "Foo", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fake.reset();
    clear_messages();
    fake.script(Method::IsClass, k.isClass);
    if (k.genericCount) fake.script(Method::GetGenericCount, *k.genericCount);
    TextPair name("Foo");
    int32_t info = SENTINEL_WORD, flags = SENTINEL_WORD, generic = SENTINEL_WORD;
    OutText detail;
    EXPECT_EQ(isClass(&name.length, name.data(), &info, &flags, &generic, &detail.length,
                      detail.data()),
              k.result);

    // Every out value reaches the method as 0, the detail as a null string.
    const Call& c = fake.last(Method::IsClass);
    EXPECT_EQ(narrow(c.text(0)), "Foo");
    EXPECT_EQ(c.integer(1), 0);
    EXPECT_EQ(c.integer(2), 0);
    EXPECT_EQ(c.text(3), std::nullopt);
    EXPECT_EQ(fake.count(Method::GetGenericCount), k.genericCount ? 1u : 0u);
    if (k.genericCount) {
      // The method did not replace the name in these cases, so the count is asked for the name as
      // passed.
      EXPECT_EQ(narrow(fake.last(Method::GetGenericCount).text(0)), "Foo");
      EXPECT_EQ(fake.last(Method::GetGenericCount).integer(1), 0);
    }
    // No level 2 messages, whatever came back.
    EXPECT_EQ(messages(), std::vector<std::string>{"NET_isClass 'Foo'"});

    if (k.written) {
      EXPECT_EQ(name.text(), k.name);
      // The name is followed by a zero byte that its length does not count: "Foo" has length 3 and
      // the zero at index 3. It is written even when the name did not change.
      EXPECT_EQ(name.bytes[k.name.size()], '\0');
      EXPECT_TRUE(name.sentinel_from(k.name.size() + 1));
      const auto& outs = k.isClass.outs;
      // A value that the reply does not set is expected as 0, because that is what the method was
      // given.
      EXPECT_EQ(info, outs.count(1) ? outs.at(1).i : 0);
      EXPECT_EQ(flags, outs.count(2) ? outs.at(2).i : 0);
      EXPECT_EQ(generic, k.genericCountOut);
      // The detail came back null, which gives a length of 0 and no terminator; the buffer is not
      // touched at all.
      EXPECT_EQ(detail.length, 0);
      EXPECT_TRUE(detail.sentinel_from(0));
    } else {
      EXPECT_EQ(name.text(), "Foo");
      // Index 3 still holds the sentinel, so not even the terminator was written.
      EXPECT_TRUE(name.sentinel_from(3));
      EXPECT_EQ(info, SENTINEL_WORD);
      EXPECT_EQ(flags, SENTINEL_WORD);
      EXPECT_EQ(generic, SENTINEL_WORD);
      EXPECT_TRUE(detail.untouched());
    }
    expect_balanced();
  }
}

TEST_F(TypeQueries, IsClassWritesTheDetailWithATerminator) {
  NET_EXPORT(isClass, NET_isClass);
  fake.script(Method::IsClass, {.outs = {{3, text(L"valuetype")}}});
  TextPair name("Foo");
  int32_t info, flags, generic;
  OutText detail;
  EXPECT_EQ(isClass(&name.length, name.data(), &info, &flags, &generic, &detail.length,
                    detail.data()),
            0);
  EXPECT_EQ(detail.length, 9);
  // Ten bytes are compared: the nine of the text and the zero byte that the length of 9 leaves
  // out. The explicit size keeps that zero in the expected string.
  EXPECT_EQ(std::string(detail.bytes.data(), 10), std::string("valuetype\0", 10));
  EXPECT_TRUE(detail.sentinel_from(10));
}

// NET_isEnum stores the generic count alone, and only when found.
TEST_F(TypeQueries, IsEnumStoresOnlyTheGenericCount) {
  NET_EXPORT(isEnum, NET_isEnum);
  TextPair name("Color");
  int32_t generic = SENTINEL_WORD;

  // NET_isEnum asks the same method as NET_isClass. The reply replaces the name, but the caller's
  // text has to stay "Color", and code 3 counts as found.
  fake.script(Method::IsClass, {.rc = 3, .outs = {{0, text(L"Ns.Color")}}});
  EXPECT_EQ(isEnum(&name.length, name.data(), &generic), 3);
  // Bit 0x2 is not set, so no count is asked and the stored value is 0.
  EXPECT_EQ(generic, 0);
  EXPECT_EQ(name.text(), "Color");
  EXPECT_TRUE(name.sentinel_from(5));
  EXPECT_EQ(messages(), std::vector<std::string>{"NET_isEnum, Class:'Color'"});

  // The generic-count query asks for the name as IsClass replaced it.
  fake.reset();
  fake.script(Method::IsClass, {.outs = {{0, text(L"Ns.List")}, {2, integer(2)}}});
  fake.script(Method::GetGenericCount, {.outs = {{1, integer(3)}}});
  EXPECT_EQ(isEnum(&name.length, name.data(), &generic), 0);
  EXPECT_EQ(narrow(fake.last(Method::GetGenericCount).text(0)), "Ns.List");
  EXPECT_EQ(generic, 3);

  fake.reset();
  // The call before left 3 in this word. It is set back to the sentinel so that a missing write
  // can be recognised.
  generic = SENTINEL_WORD;
  fake.script(Method::IsClass, {.rc = 16});
  EXPECT_EQ(isEnum(&name.length, name.data(), &generic), 16);
  EXPECT_EQ(generic, SENTINEL_WORD);
  expect_balanced();
}

TEST_F(TypeQueries, IsIteratorWritesNameAndDetailWhenFound) {
  NET_EXPORT(isIterator, NET_isIterator);

  // Found with an empty detail: the name (as converted) comes back with a
  // zero byte; the detail's length is 0 and its buffer untouched.
  TextPair name("Items");
  OutText detail;
  // The failed HRESULT does not matter here: the code 15 alone makes the result count as found.
  fake.script(Method::IsIterator, {.hr = E_FAIL, .rc = 15});
  EXPECT_EQ(isIterator(&name.length, name.data(), &detail.length, detail.data()), 15);
  EXPECT_EQ(name.length, 5);
  // The length is 5 as before, so the zero byte at index 5 is the only sign that the name was
  // written back.
  EXPECT_EQ(name.bytes[5], '\0');
  EXPECT_TRUE(name.sentinel_from(6));
  EXPECT_EQ(detail.length, 0);
  EXPECT_TRUE(detail.sentinel_from(0));
  EXPECT_EQ(messages(), std::vector<std::string>{"NET_isIterator 'Items'"});
  // The detail is passed as a null string, as in NET_isClass.
  EXPECT_EQ(fake.last(Method::IsIterator).text(1), std::nullopt);

  fake.reset();
  fake.script(Method::IsIterator, {.outs = {{1, text(L"System.String")}}});
  EXPECT_EQ(isIterator(&name.length, name.data(), &detail.length, detail.data()), 0);
  EXPECT_EQ(detail.length, 13);
  EXPECT_EQ(std::string(detail.bytes.data(), 14), std::string("System.String\0", 14));

  // The earlier name already carries a terminator from the calls above, so the case without a
  // write needs a fresh one.
  TextPair other("Other");
  OutText untouched;
  fake.reset();
  // The method supplies a detail together with code 16, so a copy that ignored the code would be
  // seen.
  fake.script(Method::IsIterator, {.rc = 16, .outs = {{1, text(L"x")}}});
  EXPECT_EQ(isIterator(&other.length, other.data(), &untouched.length, untouched.data()), 16);
  EXPECT_TRUE(other.sentinel_from(5));
  EXPECT_TRUE(untouched.untouched());
  expect_balanced();
}

TEST_F(TypeQueries, IsConformingNamesTheSecondAsTheClass) {
  NET_EXPORT(isConforming, NET_isConforming);
  TextPair a("A"), b("B");
  // The code and the HRESULT fail together, to show that each gets a report of its own, the return
  // code first.
  fake.script(Method::IsConforming, {.hr = E_FAIL, .rc = 1});
  EXPECT_EQ(isConforming(&a.length, a.data(), &b.length, b.data()), 1);
  const Call& c = fake.last(Method::IsConforming);
  EXPECT_EQ(narrow(c.text(0)), "A");
  EXPECT_EQ(narrow(c.text(1)), "B");
  // The method receives the names in the order A, B, but the message gives the second as the class
  // and the first as the derived one.
  EXPECT_EQ(messages(), (std::vector<std::string>{"NET_isConforming Class:'B', Derived:'A'",
                                                  "return code '1' from TypeInfoHelper", HR_FAIL}));
}

// NET_getAssemblyQualified writes its words whatever the outcome; the name
// only when a non-empty one came back.
TEST_F(TypeQueries, GetAssemblyQualifiedWritesItsWordsAlways) {
  NET_EXPORT(qualified, NET_getAssemblyQualified);
  TextPair cls("Foo");
  int32_t info = SENTINEL_WORD, flags = SENTINEL_WORD, generic = SENTINEL_WORD;
  OutText name;

  // Failed, generic: the count is still asked and stored; an empty name
  // gives length 0 and an untouched buffer.
  fake.script(Method::GetAssemblyQualified,
              {.hr = E_FAIL, .rc = 20, .outs = {{1, integer(7)}, {2, integer(3)}}});
  // The code 99 of this second call is ignored: the export still returns 20 and still stores the
  // count 2. In NET_isClass the second code would replace the first and block the copying.
  fake.script(Method::GetGenericCount, {.rc = 99, .outs = {{1, integer(2)}}});
  EXPECT_EQ(qualified(&cls.length, cls.data(), &info, &flags, &generic, &name.length, name.data()),
            20);
  // The name goes in as an empty string, unlike the null detail of NET_isClass.
  EXPECT_EQ(fake.last(Method::GetAssemblyQualified).text(3), Text(L""));
  EXPECT_EQ(fake.last(Method::GetAssemblyQualified).integer(1), 0);
  EXPECT_EQ(narrow(fake.last(Method::GetGenericCount).text(0)), "Foo");
  EXPECT_EQ(info, 7);
  EXPECT_EQ(flags, 3);
  EXPECT_EQ(generic, 2);
  EXPECT_EQ(name.length, 0);
  EXPECT_TRUE(name.sentinel_from(0));
  EXPECT_EQ(messages(), (std::vector<std::string>{"NET_getAssemblyQualified, Class:'Foo'",
                                                  "return code '20' from TypeInfoHelper", HR_FAIL}));

  // A name comes back without a terminator; no generic count asked.
  fake.reset();
  fake.script(Method::GetAssemblyQualified, {.outs = {{3, text(L"Foo, Lib")}}});
  EXPECT_EQ(qualified(&cls.length, cls.data(), &info, &flags, &generic, &name.length, name.data()),
            0);
  EXPECT_EQ(fake.count(Method::GetGenericCount), 0u);
  EXPECT_EQ(name.text(), "Foo, Lib");
  // There is no zero byte at index 8; this export gives the name by its length alone, while
  // NET_isClass and NET_isIterator add a terminator.
  EXPECT_TRUE(name.sentinel_from(8));
  // The first call left 7, 3 and 2 in these words. The zeros show that they are overwritten even
  // when the method supplies nothing.
  EXPECT_EQ(info, 0);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(generic, 0);
  expect_balanced();
}

TEST_F(TypeQueries, ClassIdAndAttributeDataPassTheirValues) {
  NET_EXPORT(classId, NET_ClassId);
  NET_EXPORT(attributeData, NET_AttributeData);
  TextPair cls("Foo");

  fake.script(Method::ClassId, {.hr = E_FAIL, .rc = 4});
  // A negative value, to show that the sign survives on the way to the method.
  EXPECT_EQ(classId(&cls.length, cls.data(), 5, -6), 4);
  const Call& id = fake.last(Method::ClassId);
  EXPECT_EQ(narrow(id.text(0)), "Foo");
  EXPECT_EQ(id.integer(1), 5);
  EXPECT_EQ(id.integer(2), -6);
  EXPECT_EQ(messages(), (std::vector<std::string>{"NET_ClassId 'Foo'",
                                                  "return code '4' from TypeInfoHelper", HR_FAIL}));

  clear_messages();
  // The reply fails in the same way as for NET_ClassId, but this export reports only its entry
  // message, with neither the return code nor the HRESULT. The caller still receives the 4.
  fake.script(Method::AttributeData, {.hr = E_FAIL, .rc = 4});
  EXPECT_EQ(attributeData(&cls.length, cls.data(), 1, 2, 3), 4);
  const Call& attr = fake.last(Method::AttributeData);
  EXPECT_EQ(attr.integer(1), 1);
  EXPECT_EQ(attr.integer(2), 2);
  EXPECT_EQ(attr.integer(3), 3);
  EXPECT_EQ(messages(), std::vector<std::string>{"NET_AttributeData Class:'Foo'"});
}

// NET_chkClassInherits: the count word is cleared first; a clean call
// writes the method's count of names from the array.
TEST_F(TypeQueries, ChkClassInheritsDecodesTheMethodsCount) {
  NET_EXPORT(chk, NET_chkClassInherits);
  TextPair cls("Foo");
  // Passed by address but only read: the method receives 77, and the word still holds 77 after all
  // the cases.
  int32_t value = 77;
  struct Case {
    const char* what;
    Reply reply;
    int32_t result;
    std::string buffer;
  };
  // Three names with a count of 2 in the successful case, so "Extra" must not appear. The equal
  // pair makes the second entry a repeat marker.
  const Val objects = strings({L"System.Object", L"System.Object", L"Extra"});
  // Every case that does not copy still ends with a count of 0, because the word is cleared ahead
  // of the call. The last case claims no names at all and is abandoned nevertheless: a missing
  // array is refused whatever the count.
  const std::vector<Case> cases = {
      {"clean", Reply{.outs = {{4, integer(2)}, {5, objects}}}, 0, "2: [13 System.Object] [-1] |#"},
      {"return code", Reply{.rc = 1, .outs = {{4, integer(2)}, {5, objects}}}, 1, "0: |#"},
      {"failed HRESULT", Reply{.hr = E_FAIL, .outs = {{4, integer(2)}, {5, objects}}}, 0, "0: |#"},
      // More names claimed than the array holds: abandoned, nothing read
      // outside the array and nothing written beyond the cleared count.
      {"count beyond the array", Reply{.outs = {{4, integer(4)}, {5, objects}}}, NET_CALL_ABANDONED,
       "0: |#"},
      {"no array", Reply{.outs = {{4, integer(0)}, {5, null_array()}}},
       NET_CALL_ABANDONED, "0: |#"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fake.reset();
    fake.script(Method::ChkClassInherits, k.reply);
    SigBuffer out;
    // A failed HRESULT with code 0 returns 0 here, so only the cleared count tells the caller that
    // no names came back.
    EXPECT_EQ(chk(&cls.length, cls.data(), &value, 8, 9, out.data()), k.result);
    EXPECT_EQ(out.describe(), k.buffer);
    const Call& c = fake.last(Method::ChkClassInherits);
    EXPECT_EQ(c.integer(1), 77);
    EXPECT_EQ(c.integer(2), 8);
    EXPECT_EQ(c.integer(3), 9);
    EXPECT_EQ(c.integer(4), 0);
    // The method is given an empty array with lower bound 0, not a null one.
    EXPECT_EQ(c.array(5).strings.size(), 0u);
    EXPECT_EQ(c.array(5).lbound, 0);
    expect_balanced();
  }
  EXPECT_EQ(value, 77);
}

TEST_F(TypeQueries, GetImplementsCopiesOnSuccessfulHresultOnly) {
  NET_EXPORT(getImplements, NET_getImplements);
  const Val names = strings({L"IA", L"IA", L"IB"});
  struct Case {
    const char* what;
    Reply reply;
    std::string buffer;  // "untouched" when the buffer keeps its sentinel
    int32_t word;
  };
  // Only the HRESULT decides: code 5 is returned and the names are copied as well. In contrast to
  // NET_chkClassInherits the count word is not cleared first, so a failed call leaves the buffer
  // and the word exactly as they were. When the names are copied, the word becomes 0.
  const std::vector<Case> cases = {
      {"clean", Reply{.outs = {{0, integer(3)}, {1, names}}}, "3: [2 IA] [-1] [2 IB] |#", 0},
      {"return code alone", Reply{.rc = 5, .outs = {{0, integer(2)}, {1, names}}},
       "2: [2 IA] [-1] |#", 0},
      {"count 0", Reply{.outs = {{0, integer(0)}, {1, names}}}, "0: |#", 0},
      {"failed HRESULT", Reply{.hr = E_FAIL, .outs = {{0, integer(3)}, {1, names}}}, "untouched",
       SENTINEL_WORD},
      // More names claimed than the array holds: abandoned before anything
      // is written.
      {"count beyond the array", Reply{.outs = {{0, integer(4)}, {1, names}}}, "untouched",
       SENTINEL_WORD},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fake.reset();
    fake.script(Method::GetImplements, k.reply);
    SigBuffer out;
    int32_t word = SENTINEL_WORD;
    // The reply's own code is 0 in this case, but the export refuses the array, so the expected
    // result cannot be taken from the reply.
    const bool beyond = std::string(k.what) == "count beyond the array";
    EXPECT_EQ(getImplements(out.data(), &word), beyond ? NET_CALL_ABANDONED : k.reply.rc);
    // The sentinel has to be tested first: describe() would take four sentinel bytes for a count
    // of 0x23232323.
    EXPECT_EQ(out.untouched() ? "untouched" : out.describe(), k.buffer);
    EXPECT_EQ(word, k.word);
    expect_balanced();
  }
}

TEST_F(TypeQueries, GetNamesCopiesOnCleanCalls) {
  NET_EXPORT(getNames, NET_getNames);
  SigBuffer out;
  // There is no separate count argument; the 3 in the buffer comes from the size of the array.
  fake.script(Method::GetNames, {.outs = {{0, strings({L"A", L"A", L"Bc"})}}});
  EXPECT_EQ(getNames(out.data()), 0);
  EXPECT_EQ(out.describe(), "3: [1 A] [-1] [2 Bc] |#");
  // No entry message: the first report is the decoding's.
  ASSERT_FALSE(messages().empty());
  EXPECT_EQ(messages().front(), "DecodeSignatureArray for '3' parameters");

  fake.reset();
  clear_messages();
  // A new buffer, because the first one already holds names. The result "0:" shows that the count
  // word is cleared even when nothing is copied.
  SigBuffer failed;
  fake.script(Method::GetNames, {.rc = 1, .outs = {{0, strings({L"A"})}}});
  EXPECT_EQ(getNames(failed.data()), 1);
  EXPECT_EQ(failed.describe(), "0: |#");
  EXPECT_EQ(messages(), std::vector<std::string>{"return code '1' from TypeInfoHelper"});
  expect_balanced();
}

TEST_F(TypeQueries, LoadAssembliesPassesTheNamesAndCopiesOnNonZeroCodes) {
  NET_EXPORT(load, NET_loadAssemblies);
  // Two names, the second 261 bytes long: only the first is packaged.
  std::string packed = std::string("mscorlib") + '\0' + std::string(261, 'x') + '\0';
  SigBuffer out;
  // The code 0 means that nothing is handed back, the reverse of the other exports, so the buffer
  // has to keep its sentinel.
  EXPECT_EQ(load(2, packed.data(), out.data()), 0);
  const Call& c = fake.last(Method::LoadAssemblies);
  EXPECT_EQ(texts_of(c.array(0)), std::vector<std::string>{"mscorlib"});
  // The names are handed over locked, whereas NET_findBestMethod passes its arrays unlocked.
  EXPECT_GE(c.array(0).locks, 1u);
  EXPECT_EQ(c.array(1).strings.size(), 0u);
  EXPECT_TRUE(out.untouched());
  auto m = messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.front(), "NET_loadAssemblies");

  // A 260-byte name is accepted; a non-zero code hands back the reply.
  fake.reset();
  // 260 bytes is the longest name accepted, one less than the name left out above. A short second
  // name shows that the reading goes on correctly after it.
  packed = std::string(260, 'y') + '\0' + "b" + '\0';
  // The failed HRESULT does not prevent the copy; the code 1 is enough.
  fake.script(Method::LoadAssemblies, {.hr = E_FAIL, .rc = 1, .outs = {{1, strings({L"a.dll", L"b.dll"})}}});
  EXPECT_EQ(load(2, packed.data(), out.data()), 1);
  EXPECT_EQ(fake.last(Method::LoadAssemblies).array(0).strings.size(), 2u);
  EXPECT_EQ(out.describe(), "2: [5 a.dll] [5 b.dll] |#");
  expect_balanced();
}

TEST_F(TypeQueries, GetVersionFillsAtMost260Bytes) {
  NET_EXPORT(getVersion, NET_getVersion);
  struct Case {
    const char* what;
    Reply reply;
    std::optional<std::string> written;  // nullopt: untouched
  };
  // Longer than the 260 bytes the export may fill, so 259 digits and the closing zero remain.
  const std::wstring longVersion(300, L'9');
  const std::vector<Case> cases = {
      {"clean", Reply{.outs = {{5, text(L"1.0.0.0")}}}, "1.0.0.0"},
      {"return code", Reply{.rc = 1, .outs = {{5, text(L"1.0.0.0")}}}, std::nullopt},
      {"failed HRESULT", Reply{.hr = E_FAIL, .outs = {{5, text(L"1.0.0.0")}}}, std::nullopt},
      {"null version", Reply{}, ""},
      {"longer than the buffer", Reply{.outs = {{5, text(longVersion)}}}, std::string(259, '9')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fake.reset();
    clear_messages();
    fake.script(Method::GetVersion, k.reply);
    // Larger than the 260 bytes allowed, so that a write past them lands in sentinel bytes and not
    // outside the vector.
    std::vector<char> buffer(400, SENTINEL);
    EXPECT_EQ(getVersion("Lib", 1, 2, 3, 4, buffer.data()), k.reply.rc);
    const Call& c = fake.last(Method::GetVersion);
    EXPECT_EQ(narrow(c.text(0)), "Lib");
    EXPECT_EQ(c.integer(1), 1);
    EXPECT_EQ(c.integer(4), 4);
    EXPECT_EQ(c.text(5), std::nullopt);
    // This export reports nothing, neither on entry nor for a failed call.
    EXPECT_TRUE(messages().empty());
    // First byte that must still be sentinel: 0 if nothing was written, otherwise the one after
    // the terminator. A null version writes the zero byte alone, so there it is 1.
    size_t end = 0;
    if (k.written) {
      EXPECT_EQ(std::string(buffer.data()), *k.written);
      end = k.written->size() + 1;
    }
    EXPECT_TRUE(std::all_of(buffer.begin() + end, buffer.end(), [](char b) { return b == SENTINEL; }));
    expect_balanced();
  }

  // A null assembly name reaches the method as a null string.
  fake.reset();
  std::vector<char> buffer(260);
  getVersion(nullptr, 0, 0, 0, 0, buffer.data());
  EXPECT_EQ(fake.last(Method::GetVersion).text(0), std::nullopt);
}

// The version text is converted with the thread's code page (which
// SetThreadLocale changes, unlike the process's), and a double-byte text
// too long for the buffer is cut between characters.
TEST_F(TypeQueries, GetVersionUsesTheThreadCodePage) {
  NET_EXPORT(getVersion, NET_getVersion);
  const LCID saved = GetThreadLocale();
  // The locale belongs to the thread and would carry over into later tests; the guard restores it
  // even when an assertion leaves the test early.
  auto restore = scope_exit([saved] { SetThreadLocale(saved); });
  struct Case {
    LCID locale;
    std::wstring version;
    std::string written;
  };
  // U+0416 is the single byte C6 in code page 1251. In 932 each character takes two bytes: 129 of
  // them make 258, and with the zero byte 259. A 130th would fill all 260 and leave no room for
  // the terminator.
  const std::vector<Case> cases = {
      {MAKELCID(0x0419, SORT_DEFAULT), L"\x0416 1.0", "\xC6 1.0"},  // 1251
      {MAKELCID(0x0411, SORT_DEFAULT), std::wstring(300, L'\x3042'),   // 932, 2 bytes each
       [] {
         std::string s;
         for (int i = 0; i < 129; ++i) s += "\x82\xA0";
         return s;
       }()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.locale);
    ASSERT_TRUE(SetThreadLocale(k.locale));
    fake.reset();
    fake.script(Method::GetVersion, {.outs = {{5, text(k.version)}}});
    std::vector<char> buffer(300, SENTINEL);
    EXPECT_EQ(getVersion("Lib", 0, 0, 0, 0, buffer.data()), 0);
    EXPECT_EQ(std::string(buffer.data()), k.written);
    // The comparison above stops at the first zero byte it finds; this one states that it stands
    // directly after the last whole character.
    EXPECT_EQ(buffer[k.written.size()], '\0');
    EXPECT_TRUE(std::all_of(buffer.begin() + k.written.size() + 1, buffer.end(),
                            [](char b) { return b == SENTINEL; }));
  }
  expect_balanced();
}

TEST_F(TypeQueries, GetPublicKeyTokenCopiesAtMostEightBytes) {
  NET_EXPORT(getToken, NET_getPublicKeyToken);
  struct Case {
    const char* what;
    Reply reply;
    int32_t result;
    std::vector<uint8_t> written;  // empty: untouched
  };
  const std::vector<uint8_t> eight = {0xB7, 0x7A, 0x5C, 0x56, 0x19, 0x34, 0xE0, 0x89};
  std::vector<uint8_t> twelve = eight;
  // Four more bytes after the same eight, so that the longer array must give the same result as
  // the exact one.
  twelve.insert(twelve.end(), {1, 2, 3, 4});
  // A shorter array changes only as many bytes as it has. An array left alone returns the eight
  // zeros it was passed with, and they are copied like a real result. A missing array outweighs
  // the method's code: the 3 is lost and the call counts as abandoned.
  const std::vector<Case> cases = {
      {"eight bytes", Reply{.outs = {{1, bytes(eight)}}}, 0, eight},
      {"longer array", Reply{.outs = {{1, bytes(twelve)}}}, 0, eight},
      {"shorter array", Reply{.outs = {{1, bytes({1, 2})}}}, 0, {1, 2}},
      {"array left as passed", Reply{}, 0, std::vector<uint8_t>(8, 0)},
      {"return code", Reply{.rc = 3, .outs = {{1, bytes(eight)}}}, 3, {}},
      {"failed HRESULT", Reply{.hr = E_FAIL, .outs = {{1, bytes(eight)}}}, 0, {}},
      {"no array", Reply{.rc = 3, .outs = {{1, null_array()}}}, NET_CALL_ABANDONED, {}},
      {"array of strings", Reply{.outs = {{1, strings({L"x"})}}}, NET_CALL_ABANDONED, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fake.reset();
    clear_messages();
    fake.script(Method::GetPublicKeyToken, k.reply);
    std::vector<uint8_t> buffer(16, static_cast<uint8_t>(SENTINEL));
    EXPECT_EQ(getToken("Lib", buffer.data()), k.result);
    const Arr& passed = fake.last(Method::GetPublicKeyToken).array(1);
    // The method is given a ready array of eight zero bytes with lower bound 0, not an empty one
    // to be enlarged.
    EXPECT_EQ(passed.vt, VT_UI1);
    EXPECT_EQ(passed.bytes, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(passed.lbound, 0);
    std::vector<uint8_t> expected = k.written;
    // Padding to 16 bytes turns an empty expectation into "all sentinel" and checks the bytes
    // after the token in the same comparison.
    expected.resize(16, static_cast<uint8_t>(SENTINEL));
    EXPECT_EQ(buffer, expected);
    // Return codes and failed HRESULTs pass without a message here. Abandoned calls are left out
    // of this check.
    if (k.result != NET_CALL_ABANDONED) {
      EXPECT_TRUE(messages().empty());
    }
    expect_balanced();
  }
}

}  // namespace
}  // namespace vetaid::test
