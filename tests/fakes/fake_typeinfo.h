// A scriptable ITypeInfoHelper for tests of the NET_ exports.
//
// Every method (slots 3 to 47) goes through one generic path: the call is
// recorded (method, then every parameter as it arrived: integers and floats
// by value, the in-value of every out word, BSTR contents with null and
// empty told apart, arrays with element type, bounds, lock count, features
// and elements), then the method's scripted Reply is applied: the HRESULT is
// returned, the return code written, and each scripted out value written
// over the parameter at its index. A BSTR or array written over an in/out
// parameter frees the one that was there first, as a COM callee does.
//
// Parameter indices are the positions in the method's parameter list as
// declared in netbridge/typeinfo_helper.h, starting at 0; the return code is
// the last one. For example IsClass(name, info, flags, detail, rc): 0 name,
// 1 info, 2 flags, 3 detail, 4 rc.
//
// Scripting: fake.script(Method::IsClass, {.rc = 0, .outs = {{0, text(L"Ns.Foo")}}});
// (tests that link vetaid_fakes get -Wno-missing-field-initializers, so such
// designated initialisers stay quiet).
// Each call of a method takes the next scripted reply; the last one repeats.
// A method without a script returns S_OK and leaves everything alone.
//
// All allocation goes through the counting wrappers of ole_counter.h, so a
// test sees live BSTRs and arrays balance around every export call.
#pragma once

#include "netbridge/typeinfo_helper.h"
#include "tests/fakes/ole_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vetaid::test {

// The slots of ITypeInfoHelper; the value is the vtable slot.
enum class Method : int {
  Initialize = 3, Terminate, SpareA, LoadAssemblies, AddUsing, SetSourceFile, GetConstant,
  FindBestMethod, FindMethodByName, AddPropertyOrMethod, IsClass, IsIterator, GetGenericCount,
  IsInterface, GetNames, GetVersion, GetPublicKeyToken, SpareB, IsConforming, SetConstantSingle,
  SetConstantDouble, SetConstantString, AttributeData, AddClass, AddInherits,
  RestartClassInherits, ChkClassInherits, SetNamespace, AddInterface, SetUnderlyingType, EndClass,
  TidyClasses, InitInstances, ClassId, GetInherits, GetImplements, DefaultConstructor,
  GetAssemblyQualified, FindConversion, InitGenericParams, AddConstraint, ImplementsInterface,
  SetData, GetData, Xmldoc,
};
const char* method_name(Method m);

using Text = std::optional<std::wstring>;  // nullopt: a null BSTR

// An array's contents as recorded, or as scripted for a reply.
struct Arr {
  bool present = true;      // false: a null SAFEARRAY pointer
  VARTYPE vt = VT_BSTR;     // element type (VT_BSTR or VT_UI1; others for faults)
  LONG lbound = 0;
  ULONG locks = 0;          // recorded only
  USHORT features = 0;      // recorded; scripted extra features (FADF_FIXEDSIZE)
  std::vector<Text> strings;          // VT_BSTR elements
  std::vector<uint8_t> bytes;         // VT_UI1 elements
  LONG ubound() const { return lbound + LONG(vt == VT_UI1 ? bytes.size() : strings.size()) - 1; }
};

// One parameter value.
struct Val {
  enum Kind { None, Int, Int64, Float, Double, String, Array } kind = None;
  int64_t i = 0;
  double d = 0;
  Text s;
  Arr a;
};

// Value builders for scripts.
inline Val integer(int64_t v) {
  Val r;
  r.kind = Val::Int;
  r.i = v;
  return r;
}
inline Val int64(int64_t v) {
  Val r = integer(v);
  r.kind = Val::Int64;
  return r;
}
inline Val real(double v) {
  Val r;
  r.kind = Val::Double;
  r.d = v;
  return r;
}
inline Val single(float v) {
  Val r = real(v);
  r.kind = Val::Float;
  return r;
}
inline Val text(Text v) {
  Val r;
  r.kind = Val::String;
  r.s = std::move(v);
  return r;
}
inline Val null_text() { return text(std::nullopt); }
inline Val array(Arr a) {
  Val r;
  r.kind = Val::Array;
  r.a = std::move(a);
  return r;
}
inline Val strings(std::vector<Text> v) {
  Arr a;
  a.strings = std::move(v);
  return array(std::move(a));
}
inline Val bytes(std::vector<uint8_t> v) {
  Arr a;
  a.vt = VT_UI1;
  a.bytes = std::move(v);
  return array(std::move(a));
}
inline Val null_array() {
  Arr a;
  a.present = false;
  return array(std::move(a));
}

// What one call of a method does.
struct Reply {
  HRESULT hr = S_OK;
  int32_t rc = 0;              // written to the return code
  bool leaveRc = false;        // true: the return code is not written
  std::map<int, Val> outs;     // parameter index -> value left there
};

// One recorded call.
struct Call {
  Method method;
  std::vector<Val> args;  // in-values, one per parameter (rc included)

  int64_t integer(size_t i) const { return args.at(i).i; }
  double real(size_t i) const { return args.at(i).d; }
  const Text& text(size_t i) const { return args.at(i).s; }
  const Arr& array(size_t i) const { return args.at(i).a; }
};

class FakeTypeInfo final : public ITypeInfoHelper {
 public:
  FakeTypeInfo() = default;
  FakeTypeInfo(const FakeTypeInfo&) = delete;
  FakeTypeInfo& operator=(const FakeTypeInfo&) = delete;

  // Appends a reply for `m`; calls take replies in order and the last repeats.
  void script(Method m, Reply r) { replies_[m].push_back(std::move(r)); }
  // Forgets scripts and records.
  void reset() {
    replies_.clear();
    calls.clear();
  }

  // Every call, oldest first.
  std::vector<Call> calls;
  // The methods called, in order.
  std::vector<Method> methods() const;
  // The number of calls of `m`, and the last one (fails the test when none).
  size_t count(Method m) const;
  const Call& last(Method m) const;

  // Reference counting: the object is never deleted; it starts with one
  // reference, the test's own.
  ULONG refs = 1;
  ULONG addRefs = 0;
  ULONG releases = 0;
  std::vector<ULONG> releaseResults;  // what each Release returned

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // ITypeInfoHelper
  HRESULT STDMETHODCALLTYPE Initialize() override;
  HRESULT STDMETHODCALLTYPE Terminate() override;
  HRESULT STDMETHODCALLTYPE SpareA() override;
  HRESULT STDMETHODCALLTYPE LoadAssemblies(SAFEARRAY* names, SAFEARRAY** reply, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE AddUsing(BSTR name, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE SetSourceFile(BSTR file) override;
  HRESULT STDMETHODCALLTYPE GetConstant(BSTR className, BSTR property, int32_t* kind, int64_t* integer,
                                        float* single, double* dbl, BSTR* text, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE FindBestMethod(int32_t selector, BSTR* className, BSTR* method, BSTR* result1,
                                           BSTR* result2, BSTR* result3, int32_t value, int32_t* flags,
                                           SAFEARRAY** argTypes, SAFEARRAY** generics, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE FindMethodByName(BSTR className, BSTR method, BSTR* result1, int32_t value,
                                             SAFEARRAY** params, BSTR* result2, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE AddPropertyOrMethod(int32_t kind, BSTR name, int32_t value8, int32_t value9,
                                                int32_t value10, int32_t word0, int32_t word1,
                                                BSTR returnType, SAFEARRAY* signature1,
                                                SAFEARRAY* signature2, BSTR fourth, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE IsClass(BSTR* name, int32_t* info, int32_t* flags, BSTR* detail,
                                    int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE IsIterator(BSTR name, BSTR* detail, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE GetGenericCount(BSTR name, int32_t* count, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE IsInterface(BSTR name, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE GetNames(SAFEARRAY** names, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE GetVersion(BSTR assembly, int32_t value1, int32_t value2, int32_t value3,
                                       int32_t value4, BSTR* version, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE GetPublicKeyToken(BSTR assembly, SAFEARRAY** token, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE SpareB() override;
  HRESULT STDMETHODCALLTYPE IsConforming(BSTR first, BSTR second, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE SetConstantSingle(float value) override;
  HRESULT STDMETHODCALLTYPE SetConstantDouble(double value) override;
  HRESULT STDMETHODCALLTYPE SetConstantString(BSTR value) override;
  HRESULT STDMETHODCALLTYPE AttributeData(BSTR className, int32_t value1, int32_t value2, int32_t value3,
                                          int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE AddClass(BSTR name, int32_t value1, int32_t value2, int32_t value3,
                                     BSTR second, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE AddInherits(BSTR className, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE RestartClassInherits(BSTR className, int32_t value, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE ChkClassInherits(BSTR className, int32_t value1, int32_t value2,
                                             int32_t value3, int32_t* count, SAFEARRAY** names,
                                             int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE SetNamespace(BSTR name, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE AddInterface(BSTR name, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE SetUnderlyingType(int32_t value, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE EndClass(int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE TidyClasses(int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE InitInstances() override;
  HRESULT STDMETHODCALLTYPE ClassId(BSTR className, int32_t value1, int32_t value2, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE GetInherits(BSTR* name, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE GetImplements(int32_t* count, SAFEARRAY** names, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE DefaultConstructor(int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE GetAssemblyQualified(BSTR className, int32_t* info, int32_t* flags,
                                                 BSTR* qualified, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE FindConversion(BSTR className, BSTR method, BSTR* result1, int32_t value,
                                           BSTR* result2, BSTR* result3, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE InitGenericParams(int32_t value, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE AddConstraint(int32_t value1, int32_t value2, int32_t value3, BSTR text,
                                          int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE ImplementsInterface(int32_t token, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE SetData(int32_t value1, int32_t value2, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE GetData(int32_t value1, int32_t value2, int32_t* rc) override;
  HRESULT STDMETHODCALLTYPE Xmldoc(BSTR text1, BSTR text2) override;

  // One parameter of the generic path; public for the implementation only.
  struct Param;

 private:
  HRESULT handle(Method m, std::initializer_list<Param> params);
  std::map<Method, std::vector<Reply>> replies_;
  std::map<Method, size_t> taken_;
};

// Reads a recorded array's contents (for tests that inspect a SAFEARRAY the
// library left somewhere). A null pointer gives present = false.
Arr read_array(SAFEARRAY* a);
// Builds a SAFEARRAY (through the counting wrappers) as `a` describes.
SAFEARRAY* make_array(const Arr& a);

// Fixture for NET_ export tests: connects tracing at threshold 0 through the
// `vetaid` export and the recording zevlib.dll, attaches `fake` with
// NET_Attach, and forgets the messages and calls this produced. TearDown
// detaches the fake and checks that no BSTR or array is live and that no
// pointer was freed twice.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Texts of the trace messages since SetUp (or the last clear_messages).
  std::vector<std::string> messages() const;
  void clear_messages();
  // Re-reads the threshold: only messages at `level` or above pass.
  void set_threshold(uint32_t level);

  // Fails the test when BSTRs or arrays are live beyond the fixture's
  // baseline, or a bad free happened. Call it after each export call.
  void expect_balanced(const char* where = "") const;

  FakeTypeInfo fake;
  OleCounts baseline{};
};

}  // namespace vetaid::test
