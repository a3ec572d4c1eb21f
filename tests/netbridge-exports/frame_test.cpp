// What every class-definition, query and resolution export shares: with no
// component it returns 0 and touches nothing; a call that cannot be
// completed (an allocation fails) is abandoned with NET_CALL_ABANDONED and
// leaks nothing.
#include "tests/netbridge-exports/items.h"

#include "netbridge/frame.h"

#include <algorithm>
#include <functional>

namespace vetaid::test {
namespace {

using ExportsFrame = BridgeTest;

// The compiler's items for one call of each export, all sentinel-filled.
struct Items {
  // Both texts are three characters long and followed by sentinel bytes, so untouched() compares
  // with the literal "Foo" and checks the tail from index 3. Changing this text means changing
  // both there.
  TextPair text{"Foo"};
  TextPair second{"Bar"};
  OutText out1, out2, out3, out4;
  int32_t w1 = SENTINEL_WORD, w2 = SENTINEL_WORD, w3 = SENTINEL_WORD, w4 = SENTINEL_WORD;
  // Count 2, then "A" and a repeat marker: 4 + 5 + 4 = 13 bytes, with sentinel from byte 13 on.
  SigBuffer sig1{2, {"A", std::nullopt}};
  SigBuffer sig2;
  // One raw block lent by cast to several rows: as the constant record, the constant value, the
  // version buffer and the key token buffer.
  std::vector<uint8_t> record = std::vector<uint8_t>(32, static_cast<uint8_t>(SENTINEL));
  // Two names, each ended by its own zero byte, which is the form NET_loadAssemblies takes
  // together with the count 2.
  char packed[8] = "A\0B\0";

  // text() reads as many bytes as the length word says, so this also notices a changed length: a
  // length of 2 would give "Fo".
  bool untouched() const {
    // sig1 is not plain sentinel, so it is compared with a second buffer built from the same
    // arguments, which covers its entries and its tail at once.
    const SigBuffer fresh1{2, {"A", std::nullopt}};
    return text.text() == "Foo" && text.sentinel_from(3) && out1.untouched() && out2.untouched() &&
           out3.untouched() && out4.untouched() && w1 == SENTINEL_WORD && w2 == SENTINEL_WORD &&
           w3 == SENTINEL_WORD && w4 == SENTINEL_WORD && sig1.bytes == fresh1.bytes &&
           sig2.untouched() &&
           std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == SENTINEL; });
  }
};

// The exports differ in their parameters; wrapping each one in a function of Items alone lets one
// loop call them all.
struct ExportCall {
  const char* name;
  std::function<int32_t(Items&)> call;
};

// One call of each of the 36 exports, looked up by name.
std::vector<ExportCall> every_export() {
// The type comes from the header's declaration and the address from the lookup by name, so a row
// whose arguments do not fit the declaration does not compile.
#define LOOKUP(fn) reinterpret_cast<decltype(&::fn)>(reinterpret_cast<void*>(vetaid_proc(#fn)))
// The lookup sits inside the lambda and runs only when the row is called. The table can therefore
// be built even if an export is missing, and the tests can report that by name. Rows without
// arguments, such as NET_endClass, never mention i, hence maybe_unused.
#define ROW(fn, ...) \
  ExportCall { #fn, []([[maybe_unused]] Items& i) { return LOOKUP(fn)(__VA_ARGS__); } }
  // Some exports take a text's length by address and others by value, so the ampersand before a
  // length is part of the signature under test. One item may serve several parameters of a row, as
  // text does for NET_addPropertyOrMethod.
  return {
      ROW(NET_addUsing, &i.text.length, i.text.data()),
      ROW(NET_setNamespace, &i.text.length, i.text.data()),
      ROW(NET_setSourceFile, i.text.length, i.text.data()),
      ROW(NET_addInterface, &i.text.length, i.text.data()),
      ROW(NET_isInterface, &i.text.length, i.text.data()),
      ROW(NET_addClass, &i.text.length, i.text.data(), &i.w1, &i.w2, &i.w3, &i.second.length,
          i.second.data()),
      ROW(NET_addInherits, &i.text.length, i.text.data()),
      ROW(NET_restartClassInherits, &i.text.length, i.text.data(), &i.w1),
      ROW(NET_endClass),
      ROW(NET_tidyClasses),
      ROW(NET_initGenericParams, &i.w1),
      ROW(NET_implementsInterface, 7),
      ROW(NET_setUnderlyingType, nullptr, nullptr, &i.w1),
      ROW(NET_defaultConstructor),
      ROW(NET_setData, 1, 2),
      ROW(NET_getData, 1, 2),
      ROW(NET_getInherits, &i.out1.length, i.out1.data()),
      ROW(NET_addConstraint, 1, 2, 3, i.text.length, i.text.data()),
      ROW(NET_xmldoc, i.text.length, i.text.data(), i.second.length, i.second.data()),
      ROW(NET_addPropertyOrMethod, &i.w1, &i.text.length, i.text.data(), &i.text.length,
          i.text.data(), nullptr, nullptr, 8, &i.w2, &i.w3,
          reinterpret_cast<const ConstantRecord*>(i.record.data()), &i.text.length, i.text.data(),
          i.sig1.data(), i.sig1.data(), &i.text.length, i.text.data()),
      ROW(NET_isClass, &i.text.length, i.text.data(), &i.w1, &i.w2, &i.w3, &i.out1.length,
          i.out1.data()),
      ROW(NET_isEnum, &i.text.length, i.text.data(), &i.w1),
      ROW(NET_isIterator, &i.text.length, i.text.data(), &i.out1.length, i.out1.data()),
      ROW(NET_isConforming, &i.text.length, i.text.data(), &i.second.length, i.second.data()),
      ROW(NET_getAssemblyQualified, &i.text.length, i.text.data(), &i.w1, &i.w2, &i.w3,
          &i.out1.length, i.out1.data()),
      ROW(NET_ClassId, &i.text.length, i.text.data(), 1, 2),
      ROW(NET_AttributeData, &i.text.length, i.text.data(), 1, 2, 3),
      ROW(NET_chkClassInherits, &i.text.length, i.text.data(), &i.w1, 2, 3, i.sig2.data()),
      ROW(NET_getImplements, i.sig2.data(), &i.w1),
      ROW(NET_getNames, i.sig2.data()),
      ROW(NET_loadAssemblies, 2, i.packed, i.sig2.data()),
      ROW(NET_getVersion, "asm", 1, 2, 3, 4, reinterpret_cast<char*>(i.record.data())),
      ROW(NET_getPublicKeyToken, "asm", i.record.data()),
      ROW(NET_findBestMethod, 1, &i.text.length, i.text.data(), &i.second.length,
          i.second.data(), &i.out1.length, i.out1.data(), 8, &i.w1, &i.out2.length,
          i.out2.data(), &i.out3.length, i.out3.data(), i.sig1.data(), &i.w2, i.sig2.data(),
          &i.w3),
      ROW(NET_findConversion, &i.text.length, i.text.data(), &i.second.length, i.second.data(),
          &i.out1.length, i.out1.data(), 7, 8, &i.out2.length, i.out2.data(), &i.out3.length,
          i.out3.data()),
      ROW(NET_getConstant, &i.text.length, i.text.data(), &i.second.length, i.second.data(),
          reinterpret_cast<ConstantValue*>(i.record.data())),
  };
#undef ROW
#undef LOOKUP
}

TEST_F(ExportsFrame, EveryExportIsFoundByName) {
  const auto exports = every_export();
  // The loops over the table would pass just as well with a row missing; the fixed count is what
  // notices one. It has to change together with the table.
  EXPECT_EQ(exports.size(), 36u);
  for (const ExportCall& e : exports) EXPECT_NE(vetaid_proc(e.name), nullptr) << e.name;
}

// With no component every export returns 0, calls nothing, writes nothing
// and reports nothing, except that NET_endClass and NET_tidyClasses still
// give their entry message.
TEST_F(ExportsFrame, WithoutComponentNothingHappens) {
  VETAID_EXPORT(detach, int32_t(), "NET_Detach");
  detach();
  for (const ExportCall& e : every_export()) {
    SCOPED_TRACE(e.name);
    // This ends the test instead of letting the row call through a null pointer.
    ASSERT_NE(vetaid_proc(e.name), nullptr);
    clear_messages();
    fake.reset();
    // Fresh items for each export, so that a stray write is blamed on the export that made it.
    Items items;
    EXPECT_EQ(e.call(items), 0);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(items.untouched());
    const std::string name = e.name;
    // The expected text begins with NEW_, unlike the export's name, so it is spelled out and not
    // built from e.name.
    if (name == "NET_endClass")
      EXPECT_EQ(messages(), std::vector<std::string>{"NEW_endClass"});
    else if (name == "NET_tidyClasses")
      EXPECT_EQ(messages(), std::vector<std::string>{"NET_tidyClasses"});
    else
      EXPECT_TRUE(messages().empty());
    expect_balanced(e.name);
  }
}

// An allocation that fails abandons the call: the export returns
// NET_CALL_ABANDONED (0 for the two exports that always return 0) with a
// level 4 report, calls nothing, copies nothing back and frees what it had
// built before (the texts converted ahead of the first array, for the
// exports failing on SafeArrayCreate).
TEST_F(ExportsFrame, FailedAllocationAbandonsTheCall) {
  const std::vector<std::pair<std::string, OleFn>> cases = {
      {"NET_addUsing", OleFn::SysAllocStringLen},
      {"NET_addClass", OleFn::SysAllocStringLen},
      {"NET_setSourceFile", OleFn::SysAllocStringLen},
      {"NET_xmldoc", OleFn::SysAllocStringLen},
      {"NET_isClass", OleFn::SysAllocStringLen},
      {"NET_getConstant", OleFn::SysAllocStringLen},
      {"NET_addPropertyOrMethod", OleFn::SafeArrayCreate},
      {"NET_findBestMethod", OleFn::SafeArrayCreate},
      {"NET_getNames", OleFn::SafeArrayCreate},
      {"NET_getPublicKeyToken", OleFn::SafeArrayCreate},
  };
  const auto exports = every_export();
  for (const auto& [name, fn] : cases) {
    SCOPED_TRACE(name);
    auto e = std::find_if(exports.begin(), exports.end(),
                          [&](const ExportCall& x) { return x.name == name; });
    // The iterator is dereferenced below, so a name that is not in the table has to stop the test
    // here.
    ASSERT_NE(e, exports.end());
    clear_messages();
    fake.reset();
    Items items;
    // Armed after the items are built and immediately before the call, so that the failure falls
    // on the export and not on the preparation.
    olecount_fail(fn, 1);
    // For these two the return value cannot tell an abandoned call from a normal one; the report
    // checked below is what shows it.
    const bool alwaysZero = name == "NET_setSourceFile" || name == "NET_xmldoc";
    EXPECT_EQ(e->call(items), alwaysZero ? 0 : NET_CALL_ABANDONED);
    // Disarmed before the checks, so that a failure the call did not use up cannot strike later
    // code.
    olecount_clear_failures();
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(items.untouched());
    const auto m = messages();
    ASSERT_FALSE(m.empty());
    // An entry message may come first, so the last one is compared. 8007000E is E_OUTOFMEMORY.
    EXPECT_EQ(m.back(), name + " abandoned, HRESULT='8007000E'");
    expect_balanced(name.c_str());
  }
}

}  // namespace
}  // namespace vetaid::test
