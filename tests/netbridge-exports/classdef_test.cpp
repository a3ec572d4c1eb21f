// Class-definition exports: each is one method call; the table checks the
// entry message, what the method receives, which level 2 messages follow a
// failed call, and the result. NET_getInherits and NET_addPropertyOrMethod
// have tests of their own.
#include "tests/netbridge-exports/items.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace vetaid::test {
namespace {

using ClassDefinition = BridgeTest;

// The two level 2 lines the table expects after its scripted failure: rc 3 gives the first, and
// E_FAIL, which is 80004005 in hex, gives the second. Later tests reuse HR_FAIL but write the
// return code line out, because they script other codes.
const std::string RC3 = "return code '3' from TypeInfoHelper";
const std::string HR_FAIL = "COM HRESULT '80004005' returned from TypeInfoHelper";

// One row of the table: how to call the export, which method must answer, and what must be seen
// afterwards. A row describes the failing call only; no row covers a successful reply.
struct FrameCase {
  const char* name;
  // Runs inside the loop, not when the table is built, so the failure can be scripted first.
  std::function<int32_t()> call;
  Method method;
  // The complete list in order, entry message first. An extra or missing line fails the row.
  std::vector<std::string> messages;  // after a call answered with E_FAIL and rc 3
  // 3 where the export passes the return code on, 0 where it has none to pass.
  int32_t result;
  // Looks at the arguments the method received. It is null for exports without arguments, so the
  // loop tests it before calling it.
  std::function<void(const Call&)> check;
};

TEST_F(ClassDefinition, EachExportCallsItsMethod) {
  NET_EXPORT(addUsing, NET_addUsing);
  NET_EXPORT(setNamespace, NET_setNamespace);
  NET_EXPORT(addInterface, NET_addInterface);
  NET_EXPORT(isInterface, NET_isInterface);
  NET_EXPORT(addInherits, NET_addInherits);
  NET_EXPORT(restart, NET_restartClassInherits);
  NET_EXPORT(addClass, NET_addClass);
  NET_EXPORT(setSourceFile, NET_setSourceFile);
  NET_EXPORT(endClass, NET_endClass);
  NET_EXPORT(tidyClasses, NET_tidyClasses);
  NET_EXPORT(initGeneric, NET_initGenericParams);
  NET_EXPORT(implementsInterface, NET_implementsInterface);
  NET_EXPORT(setUnderlying, NET_setUnderlyingType);
  NET_EXPORT(defaultConstructor, NET_defaultConstructor);
  NET_EXPORT(setData, NET_setData);
  NET_EXPORT(getData, NET_getData);
  NET_EXPORT(addConstraint, NET_addConstraint);
  NET_EXPORT(xmldoc, NET_xmldoc);

  TextPair foo("Foo ");  // trailing spaces belong to the text
  TextPair second("Second");
  // Distinct values, so that two swapped arguments show up in a check; the negative one also shows
  // that the sign survives.
  int32_t v1 = 11, v2 = -12, v3 = 13;
  // The inner lambda holds its own copy of want, because the parameter is gone by the time the
  // loop runs the check.
  auto text0 = [](const std::string& want) {
    return [want](const Call& c) { EXPECT_EQ(narrow(c.text(0)), want); };
  };
  // Addresses that fault if read: the arguments an export must ignore.
  const void* const unreadable = reinterpret_cast<const void*>(0x10);

  // The call lambdas capture the locals above by reference, so those must outlive the loop. The
  // checks number the method's arguments, not the export's: a length and its text pointer arrive
  // as one text.
  const std::vector<FrameCase> cases = {
      {"NET_addUsing", [&] { return addUsing(&foo.length, foo.data()); }, Method::AddUsing,
       {"NET_addUsing Foo ", RC3, HR_FAIL}, 3, text0("Foo ")},
      {"NET_setNamespace", [&] { return setNamespace(&foo.length, foo.data()); },
       Method::SetNamespace, {"NET_setNamespace 'Foo '", RC3, HR_FAIL}, 3, text0("Foo ")},
      {"NET_addInterface", [&] { return addInterface(&foo.length, foo.data()); },
       Method::AddInterface, {"NET_addInterface 'Foo '", RC3, HR_FAIL}, 3, text0("Foo ")},
      {"NET_isInterface", [&] { return isInterface(&foo.length, foo.data()); },
       Method::IsInterface, {"NET_isInterface 'Foo '", RC3, HR_FAIL}, 3, text0("Foo ")},
      {"NET_addInherits", [&] { return addInherits(&foo.length, foo.data()); },
       Method::AddInherits, {"NET_addInherits Class:'Foo '", RC3, HR_FAIL}, 3, text0("Foo ")},
      {"NET_restartClassInherits", [&] { return restart(&foo.length, foo.data(), &v2); },
       Method::RestartClassInherits, {"NET_restartClassInherits Class:'Foo '", RC3, HR_FAIL}, 3,
       [](const Call& c) {
         EXPECT_EQ(narrow(c.text(0)), "Foo ");
         EXPECT_EQ(c.integer(1), -12);
       }},
      {"NET_addClass",
       [&] { return addClass(&foo.length, foo.data(), &v1, &v2, &v3, &second.length, second.data()); },
       Method::AddClass, {"NET_addClass Class:'Foo '", RC3, HR_FAIL}, 3,
       [](const Call& c) {
         // Seven export arguments become five here: text 0, integers 1 to 3, and text 4.
         EXPECT_EQ(narrow(c.text(0)), "Foo ");
         EXPECT_EQ(c.integer(1), 11);
         EXPECT_EQ(c.integer(2), -12);
         EXPECT_EQ(c.integer(3), 13);
         EXPECT_EQ(narrow(c.text(4)), "Second");
       }},
      // No return code: the HRESULT is dropped and the result is 0.
      {"NET_setSourceFile", [&] { return setSourceFile(6, "prog.cbl"); }, Method::SetSourceFile,
       {"NET_setSource 'prog.c'"}, 0, text0("prog.c")},
      // Return code passed on, nothing reported.
      {"NET_endClass", [&] { return endClass(); }, Method::EndClass, {"NEW_endClass"}, 3, nullptr},
      {"NET_tidyClasses", [&] { return tidyClasses(); }, Method::TidyClasses, {"NET_tidyClasses"},
       3, nullptr},
      {"NET_initGenericParams", [&] { return initGeneric(&v3); }, Method::InitGenericParams,
       {"NET_initGenericParams", RC3, HR_FAIL}, 3,
       [](const Call& c) { EXPECT_EQ(c.integer(0), 13); }},
      {"NET_implementsInterface", [&] { return implementsInterface(-42); },
       Method::ImplementsInterface, {"NET_implementsInterface token:'-42'", RC3, HR_FAIL}, 3,
       [](const Call& c) { EXPECT_EQ(c.integer(0), -42); }},
      {"NET_setUnderlyingType", [&] { return setUnderlying(unreadable, unreadable, &v1); },
       Method::SetUnderlyingType, {"NET_setUnderlyingType", RC3, HR_FAIL}, 3,
       [](const Call& c) { EXPECT_EQ(c.integer(0), 11); }},
      {"NET_defaultConstructor", [&] { return defaultConstructor(); }, Method::DefaultConstructor,
       {"NEW_defaultConstructor", RC3, HR_FAIL}, 3, nullptr},
      {"NET_setData", [&] { return setData(5, -6); }, Method::SetData,
       {"NET_setData", RC3, HR_FAIL}, 3,
       [](const Call& c) {
         EXPECT_EQ(c.integer(0), 5);
         EXPECT_EQ(c.integer(1), -6);
       }},
      {"NET_getData", [&] { return getData(7, 8); }, Method::GetData,
       {"NET_getData", RC3, HR_FAIL}, 3,
       [](const Call& c) {
         EXPECT_EQ(c.integer(0), 7);
         EXPECT_EQ(c.integer(1), 8);
       }},
      {"NET_addConstraint", [&] { return addConstraint(1, 2, 3, 4, "TKeyXX"); },
       Method::AddConstraint, {"NET_addConstraint", RC3, HR_FAIL}, 3,
       [](const Call& c) {
         // The export's fourth argument, 4, is the length of the text after it. It is therefore no
         // integer of its own: the text is argument 3, and "TKeyXX" is cut to "TKey".
         EXPECT_EQ(c.integer(0), 1);
         EXPECT_EQ(c.integer(1), 2);
         EXPECT_EQ(c.integer(2), 3);
         EXPECT_EQ(narrow(c.text(3)), "TKey");
       }},
      // No return code: only the HRESULT is reported, and the result is 0.
      {"NET_xmldoc", [&] { return xmldoc(3, "abcdef", 2, "xyz"); }, Method::Xmldoc,
       {"NET_xmldoc", HR_FAIL}, 0,
       [](const Call& c) {
         // Each length stands before its text and cuts it: 3 of "abcdef" gives "abc", 2 of "xyz"
         // gives "xy".
         EXPECT_EQ(narrow(c.text(0)), "abc");
         EXPECT_EQ(narrow(c.text(1)), "xy");
       }},
  };

  for (const FrameCase& k : cases) {
    SCOPED_TRACE(k.name);
    // Calls and messages are compared as whole lists below, so what the previous row left must go
    // first.
    fake.reset();
    clear_messages();
    // Both the HRESULT and the return code fail, so a row shows which of the two its export
    // reports, returns or drops.
    fake.script(k.method, {.hr = E_FAIL, .rc = 3});
    EXPECT_EQ(k.call(), k.result);
    // Compares the whole call list, so a second call to any method fails the row too.
    EXPECT_EQ(fake.methods(), std::vector<Method>{k.method});
    EXPECT_EQ(messages(), k.messages);
    // The expectations above don't stop the test, so a row whose call never arrived, or arrived
    // twice, still gets here; the count keeps the check from running on it.
    if (k.check && fake.count(k.method) == 1) k.check(fake.last(k.method));
    expect_balanced(k.name);
  }
  // Values by reference are only read.
  EXPECT_EQ(v1, 11);
  EXPECT_EQ(v2, -12);
  EXPECT_EQ(v3, 13);
  EXPECT_EQ(foo.text(), "Foo ");
  // The text fills indexes 0 to 3, so an untouched sentinel from 4 on shows nothing was written
  // behind it.
  EXPECT_TRUE(foo.sentinel_from(4));
}

// Where the entry message stands among the conversions shows in where the
// level 3 report of an over-long text falls; the component then gets a
// null string.
TEST_F(ClassDefinition, EntryMessageBeforeOrAfterTheConversions) {
  NET_EXPORT(addClass, NET_addClass);
  NET_EXPORT(addConstraint, NET_addConstraint);
  NET_EXPORT(xmldoc, NET_xmldoc);
  TextPair name("N");
  // Both lengths are refused before the text is read. The tests rely on that: the text passed with
  // them is just "x", and reading 65536 characters would run far past it.
  int32_t v = 0, tooLong = 65536, negative = -1;
  const std::string longText = "CreateString - buffer has length 65536";

  // Here the second text is converted before the entry message is written, so the report on its
  // length comes first.
  addClass(&name.length, name.data(), &v, &v, &v, &negative, "x");
  EXPECT_EQ(messages(), (std::vector<std::string>{"CreateString - buffer has length -1",
                                                  "NET_addClass Class:'N'"}));
  // nullopt stands for a null string, which is different from an empty one. The method is still
  // called despite the refused text.
  EXPECT_EQ(fake.last(Method::AddClass).text(4), std::nullopt);

  // Only the messages are cleared. The calls can stay, since last() looks them up by method and
  // each method is called once in this test.
  clear_messages();
  // The other order: the entry message is already out when the text is refused.
  addConstraint(0, 0, 0, tooLong, "x");
  EXPECT_EQ(messages(), (std::vector<std::string>{"NET_addConstraint", longText}));
  EXPECT_EQ(fake.last(Method::AddConstraint).text(3), std::nullopt);

  clear_messages();
  xmldoc(1, "a", tooLong, "x");
  EXPECT_EQ(messages(), (std::vector<std::string>{"NET_xmldoc", longText}));
  // The refusal touches one text only; the valid one before it still arrives.
  EXPECT_EQ(narrow(fake.last(Method::Xmldoc).text(0)), "a");
  EXPECT_EQ(fake.last(Method::Xmldoc).text(1), std::nullopt);
}

// The name GetInherits leaves (it starts as an empty, non-null string) is
// written back whatever the outcome, without a terminator.
TEST_F(ClassDefinition, GetInheritsWritesTheNameWhateverTheOutcome) {
  NET_EXPORT(getInherits, NET_getInherits);

  OutText base;
  // The call fails in both ways and still replaces argument 0, so the checks below show that
  // failure doesn't stop the name from being written back.
  fake.script(Method::GetInherits, {.hr = E_FAIL, .rc = 20, .outs = {{0, text(L"Ns.Base")}}});
  EXPECT_EQ(getInherits(&base.length, base.data()), 20);
  // This is the argument as it went in, before the reply replaced it: empty, but not nullopt.
  EXPECT_EQ(fake.last(Method::GetInherits).text(0), Text(L""));
  EXPECT_EQ(base.length, 7);
  EXPECT_EQ(base.text(), "Ns.Base");
  // "Ns.Base" takes indexes 0 to 6. A terminator would land on index 7 and break the sentinel.
  EXPECT_TRUE(base.sentinel_from(7));
  EXPECT_EQ(messages(), (std::vector<std::string>{"NET_getInherits", "return code '20' from TypeInfoHelper",
                                                  HR_FAIL}));
  expect_balanced("after a replaced name");

  // Left alone, or replaced by a null string: length 0, no byte written.
  for (const Reply& r : {Reply{}, Reply{.outs = {{0, null_text()}}}}) {
    fake.reset();
    fake.script(Method::GetInherits, r);
    // A new buffer for each reply, so its sentinel is whole before the call.
    OutText none;
    EXPECT_EQ(getInherits(&none.length, none.data()), 0);
    EXPECT_EQ(none.length, 0);
    EXPECT_TRUE(none.sentinel_from(0));
    expect_balanced("after an empty name");
  }
}

// A constant member (kind 6) of one of three types, compared exactly, gets
// its value set by type, and that call's HRESULT is the one reported;
// every other member is described by AddPropertyOrMethod alone.
TEST_F(ClassDefinition, AddPropertyOrMethodSetsConstantsByType) {
  NET_EXPORT(addMember, NET_addPropertyOrMethod);

  struct Case {
    int32_t kind;
    std::string returnType;
    std::vector<uint8_t> record;
    // nullopt when AddPropertyOrMethod must be the only call.
    std::optional<Method> constantCall;
    std::string debugMessage;
  };
  auto bytes_of = [](const auto& v) {
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  };
  // A string constant starts with its length in four bytes, lowest first, here 5, and the
  // characters follow.
  std::vector<uint8_t> hello = {5, 0, 0, 0, 'H', 'E', 'L', 'L', 'O'};
  // The float's bytes over the low half of an integer's.
  std::vector<uint8_t> single = {0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
  const std::vector<uint8_t> floatBytes = bytes_of(1.5f);
  // 1.5f is 0x3FC00000, so the record becomes 00 00 C0 3F 44 33 22 11. The upper four bytes stay,
  // which shows that the float is read from the first four alone while both halves still reach
  // AddPropertyOrMethod.
  std::copy(floatBytes.begin(), floatBytes.end(), single.begin());
  const std::vector<uint8_t> dbl = bytes_of(1.5);
  const std::string prefix = "NET_addPropertyOrMethod, setting constant as ";
  // The first three rows set a constant. The other five each miss by one thing: another type,
  // lower case, a trailing space, or a kind other than 6.
  const std::vector<Case> cases = {
      {6, "System.String", hello, Method::SetConstantString, prefix + "string"},
      {6, "System.Single", single, Method::SetConstantSingle, prefix + "float"},
      {6, "System.Double", dbl, Method::SetConstantDouble, prefix + "double"},
      {6, "System.Int32", dbl, std::nullopt, ""},
      {6, "system.single", single, std::nullopt, ""},
      {6, "System.String ", hello, std::nullopt, ""},
      {3, "System.Double", dbl, std::nullopt, ""},
      {0, "System.String", hello, std::nullopt, ""},
  };

  for (const Case& k : cases) {
    SCOPED_TRACE(k.returnType + " kind " + std::to_string(k.kind));
    fake.reset();
    clear_messages();
    // The two HRESULTs differ on purpose: E_FAIL here and E_INVALIDARG below let the final message
    // tell which call was reported.
    fake.script(Method::AddPropertyOrMethod, {.hr = E_FAIL, .rc = 2});
    fake.script(Method::SetConstantString, {.hr = E_INVALIDARG});
    fake.script(Method::SetConstantSingle, {.hr = E_INVALIDARG});
    fake.script(Method::SetConstantDouble, {.hr = E_INVALIDARG});
    TextPair cls("C"), name("K"), type(k.returnType), fourth("");
    int32_t kind = k.kind, v9 = 9, v10 = 10;
    SigBuffer none(0, {});
    std::vector<uint8_t> record = k.record;
    // The rows hold 8 or 9 bytes; the zeros give the export defined bytes behind them.
    record.resize(16, 0);
    // The result is the return code of AddPropertyOrMethod, 2, even when a constant call follows
    // it.
    EXPECT_EQ(addMember(&kind, &cls.length, cls.data(), &name.length, name.data(), nullptr,
                        nullptr, 8, &v9, &v10, reinterpret_cast<const ConstantRecord*>(record.data()),
                        &type.length, type.data(), none.data(), none.data(), &fourth.length,
                        fourth.data()),
              2);

    const Call& add = fake.last(Method::AddPropertyOrMethod);
    // Rebuilds the record's first integer from its bytes, lowest first. The string row gives 5,
    // its length, and the next line gives 0x4C4C4548, the letters "HELL". Each record needs at
    // least 8 bytes for this.
    EXPECT_EQ(add.integer(5), int32_t(k.record[0] | k.record[1] << 8 | k.record[2] << 16 | k.record[3] << 24));
    EXPECT_EQ(add.integer(6), int32_t(k.record[4] | k.record[5] << 8 | k.record[6] << 16 | k.record[7] << 24));
    // The order matters: the member is added first, and its constant is set afterwards.
    std::vector<Method> called = {Method::AddPropertyOrMethod};
    if (k.constantCall) called.push_back(*k.constantCall);
    EXPECT_EQ(fake.methods(), called);
    if (k.constantCall == Method::SetConstantString) {
      EXPECT_EQ(fake.last(Method::SetConstantString).text(0), Text(L"HELLO"));
    }
    if (k.constantCall == Method::SetConstantSingle) {
      // 1.5 has an exact float form, so widening it to double loses nothing and an exact
      // comparison holds.
      EXPECT_EQ(fake.last(Method::SetConstantSingle).real(0), 1.5);
    }
    if (k.constantCall == Method::SetConstantDouble) {
      EXPECT_EQ(fake.last(Method::SetConstantDouble).real(0), 1.5);
    }

    // The level 0 constant message, then the return code and the HRESULT
    // of the last call made.
    auto m = messages();
    // 80070057 is E_INVALIDARG, from the constant call. The return code stays 2, since it comes
    // from the first call.
    std::vector<std::string> tail = {"return code '2' from TypeInfoHelper",
                                     k.constantCall
                                         ? "COM HRESULT '80070057' returned from TypeInfoHelper"
                                         : HR_FAIL};
    if (k.constantCall) tail.insert(tail.begin(), k.debugMessage);
    // Stops the test here if there are too few messages; otherwise the subtraction below would
    // step before the start of the list.
    ASSERT_GE(m.size(), tail.size());
    // Only the end is compared, because the entry and conversion messages in front of it have
    // their own test.
    EXPECT_EQ(std::vector<std::string>(m.end() - tail.size(), m.end()), tail);
    expect_balanced();
  }
}

// Everything AddPropertyOrMethod receives, and the order of the messages
// around the conversions. The class text goes to the entry message only;
// arguments 6 and 7 are never read.
TEST_F(ClassDefinition, AddPropertyOrMethodPassesItsArguments) {
  NET_EXPORT(addMember, NET_addPropertyOrMethod);
  TextPair cls("Ns.Cls"), name("Prop"), type("System.Int32"), fourth("Extra");
  int32_t kind = 4, v9 = -9, v10 = 10;
  // Every byte differs, so swapped halves or bytes would show in arguments 5 and 6.
  const ConstantRecord record{0x01020304, 0x05060708};
  // Two parameters with the second one missing: the missing one repeats the one before it, so "A"
  // arrives twice.
  SigBuffer params(2, {"A", std::nullopt});
  // A count of -1 means an undefined number of parameters, and the array then arrives with 128
  // null entries.
  SigBuffer undefined(-1, {});
  const void* const unreadable = reinterpret_cast<const void*>(0x10);

  EXPECT_EQ(addMember(&kind, &cls.length, cls.data(), &name.length, name.data(), unreadable,
                      unreadable, 8, &v9, &v10, &record, &type.length, type.data(), params.data(),
                      undefined.data(), &fourth.length, fourth.data()),
            0);
  ASSERT_EQ(fake.methods(), std::vector<Method>{Method::AddPropertyOrMethod});
  const Call& c = fake.last(Method::AddPropertyOrMethod);
  // The method's numbering skips the class text and the two unread pointers, so the name is
  // argument 1 and the literal 8 is argument 2.
  EXPECT_EQ(c.integer(0), 4);
  EXPECT_EQ(narrow(c.text(1)), "Prop");
  EXPECT_EQ(c.integer(2), 8);
  EXPECT_EQ(c.integer(3), -9);
  EXPECT_EQ(c.integer(4), 10);
  EXPECT_EQ(c.integer(5), 0x01020304);
  EXPECT_EQ(c.integer(6), 0x05060708);
  EXPECT_EQ(narrow(c.text(7)), "System.Int32");
  EXPECT_EQ(texts_of(c.array(8)), (std::vector<std::string>{"A", "A"}));
  EXPECT_GE(c.array(8).locks, 1u);
  EXPECT_EQ(texts_of(c.array(9)), std::vector<std::string>(128, "<null>"));
  EXPECT_EQ(narrow(c.text(10)), "Extra");
  // The entry message comes before both signature arrays are built, and the last line follows
  // them. Nothing was scripted to fail, so no level 2 line appears.
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "NET_addPropertyOrMethod Class:'Ns.Cls', Name:'Prop', ReturnType:'System.Int32'",
                "MakeSignatureArray for '2' parameters", "    Parameter: 'A'",
                "    Repeating parameter: 'A'", "MakeSignatureArray with undefined number of parameters",
                "NET_addPropertyOrMethod adding member"}));
  expect_balanced();
}

}  // namespace
}  // namespace vetaid::test
