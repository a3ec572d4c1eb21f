/*
 * Stands in for the type information helper on the far side of the bridge and gives the bridge
 * tests their fixture. Each interface method wraps its arguments as Param values and hands them to
 * handle(), which records a copy of them as a Call and then plays back the reply scripted for that
 * method, if there is one. BSTRs and arrays made or replaced here go through the counted OLE
 * functions, so they enter the same balance as those of the DLL. BridgeTest connects and attaches
 * the fake before a test, takes the counts as a baseline, and compares against it after detaching.
 */
#include "tests/fakes/fake_typeinfo.h"

#include "components/zevlib/zevlib.h"
#include "tests/support/vetaid_dll.h"

#include <algorithm>

namespace vetaid::test {

namespace {

// Indexed by vtable slot minus 3, because slots 0 to 2 belong to IUnknown. The order must follow
// the Method values: slot 3 is "Initialize" and slot 47, index 44, is "Xmldoc".
const char* const method_names[] = {
    "Initialize", "Terminate", "SpareA", "LoadAssemblies", "AddUsing", "SetSourceFile", "GetConstant",
    "FindBestMethod", "FindMethodByName", "AddPropertyOrMethod", "IsClass", "IsIterator",
    "GetGenericCount", "IsInterface", "GetNames", "GetVersion", "GetPublicKeyToken", "SpareB",
    "IsConforming", "SetConstantSingle", "SetConstantDouble", "SetConstantString", "AttributeData",
    "AddClass", "AddInherits", "RestartClassInherits", "ChkClassInherits", "SetNamespace",
    "AddInterface", "SetUnderlyingType", "EndClass", "TidyClasses", "InitInstances", "ClassId",
    "GetInherits", "GetImplements", "DefaultConstructor", "GetAssemblyQualified", "FindConversion",
    "InitGenericParams", "AddConstraint", "ImplementsInterface", "SetData", "GetData", "Xmldoc",
};
// Catches an added or dropped name, but not two names that have changed places.
static_assert(sizeof method_names / sizeof method_names[0] == 45, "slots 3 to 47");

// Keeps a null BSTR (no value) apart from an empty one (an empty string), which tests can then
// tell apart. The length comes from SysStringLen, so embedded null characters survive.
Text text_of(BSTR b) {
  if (b == nullptr) return std::nullopt;
  return std::wstring(b, SysStringLen(b));
}

// The inverse of text_of: no value becomes a null BSTR and an empty string a real, zero-length
// one. The caller owns the result, and the allocation counts as live until it is freed through the
// counted functions.
BSTR make_bstr(const Text& t) {
  if (!t) return nullptr;
  return counted_SysAllocStringLen(t->data(), static_cast<UINT>(t->size()));
}

// Built on first use and then shared by every test in the process, which is why the fixture resets
// it around each test.
ZevTestApi& zev() {
  static ZevTestApi api;
  return api;
}

}  // namespace

// Values outside slots 3 to 47 give "?" instead of reading past the table.
const char* method_name(Method m) {
  const int i = static_cast<int>(m) - 3;
  return i >= 0 && i < 45 ? method_names[i] : "?";
}

// Copies the array's state, so the record stays valid after the caller changes or destroys the
// array. It reads the descriptor directly instead of using SafeArrayAccessData, which would raise
// the lock count that is being recorded. Elements are copied for BSTR and byte arrays; other types
// leave only type, locks, features and lower bound.
Arr read_array(SAFEARRAY* a) {
  Arr r;
  if (a == nullptr) {
    r.present = false;
    return r;
  }
  VARTYPE vt = VT_EMPTY;
  // An array whose type cannot be determined is recorded as VT_EMPTY, so neither element branch
  // below touches its data.
  if (FAILED(SafeArrayGetVartype(a, &vt))) vt = VT_EMPTY;
  r.vt = vt;
  r.locks = a->cLocks;
  r.features = a->fFeatures;
  if (a->cDims == 0) return r;
  r.lbound = a->rgsabound[0].lLbound;
  const ULONG n = a->rgsabound[0].cElements;
  if (vt == VT_BSTR) {
    for (ULONG i = 0; i < n; ++i) r.strings.push_back(text_of(static_cast<BSTR*>(a->pvData)[i]));
  } else if (vt == VT_UI1) {
    const auto* p = static_cast<const uint8_t*>(a->pvData);
    r.bytes.assign(p, p + n);
  }
  return r;
}

// Builds a one-dimensional array that the caller owns, or null when the description says absent or
// creation fails. The type decides which vector gives the size: VT_UI1 with 8 bytes makes 8
// elements, and whatever is in strings is ignored.
SAFEARRAY* make_array(const Arr& a) {
  if (!a.present) return nullptr;
  const size_t n = a.vt == VT_UI1 ? a.bytes.size() : a.strings.size();
  SAFEARRAYBOUND bound{static_cast<ULONG>(n), a.lbound};
  SAFEARRAY* s = counted_SafeArrayCreate(a.vt, 1, &bound);
  if (s == nullptr) return nullptr;
  if (a.vt == VT_BSTR) {
    // The elements belong to the array from here on: destroying a BSTR array frees its strings
    // too, so they must not be freed separately.
    for (size_t i = 0; i < n; ++i) static_cast<BSTR*>(s->pvData)[i] = make_bstr(a.strings[i]);
  } else if (a.vt == VT_UI1) {
    std::copy(a.bytes.begin(), a.bytes.end(), static_cast<uint8_t*>(s->pvData));
  }
  // Added with OR because SafeArrayCreate has already set flags that describe the element type;
  // plain assignment would lose them.
  s->fFeatures |= a.features;
  return s;
}

// One parameter as the generic path sees it.
struct FakeTypeInfo::Param {
  // Rc is kept apart from IntOut, although both point to an int32_t, so that handle() can find the
  // return code without knowing its position.
  enum Kind { Int, Float, Double, Bstr, ArrayIn, IntOut, Int64Out, FloatOut, DoubleOut, BstrOut, ArrayOut, Rc };
  Kind kind;
  int64_t i = 0;
  double d = 0;
  BSTR b = nullptr;
  SAFEARRAY* a = nullptr;
  void* out = nullptr;
};

namespace {
using P = FakeTypeInfo::Param;
// These helpers let overload resolution choose the kind from the C++ type. They fill Param by
// position, so reordering its fields would put values in the wrong members.
P in(int32_t v) { return P{P::Int, v}; }
P in(float v) { return P{P::Float, 0, v}; }
P in(double v) { return P{P::Double, 0, v}; }
P in(BSTR v) { return P{P::Bstr, 0, 0, v}; }
P in(SAFEARRAY* v) { return P{P::ArrayIn, 0, 0, nullptr, v}; }
P out(int32_t* v) { return P{P::IntOut, 0, 0, nullptr, nullptr, v}; }
P out(int64_t* v) { return P{P::Int64Out, 0, 0, nullptr, nullptr, v}; }
P out(float* v) { return P{P::FloatOut, 0, 0, nullptr, nullptr, v}; }
P out(double* v) { return P{P::DoubleOut, 0, 0, nullptr, nullptr, v}; }
P out(BSTR* v) { return P{P::BstrOut, 0, 0, nullptr, nullptr, v}; }
P out(SAFEARRAY** v) { return P{P::ArrayOut, 0, 0, nullptr, nullptr, v}; }
// Needs its own name because out() with an int32_t* already means IntOut.
P rc_(int32_t* v) { return P{P::Rc, 0, 0, nullptr, nullptr, v}; }

// Out parameters are read through their pointers as well, so a Call shows what the caller had
// placed there on entry. A null pointer gives a default Val.
Val record(const P& p) {
  switch (p.kind) {
    case P::Int: return integer(p.i);
    case P::Float: return single(static_cast<float>(p.d));
    case P::Double: return real(p.d);
    case P::Bstr: return text(text_of(p.b));
    case P::ArrayIn: return array(read_array(p.a));
    case P::IntOut:
    case P::Rc: return p.out ? integer(*static_cast<int32_t*>(p.out)) : Val{};
    case P::Int64Out: return p.out ? int64(*static_cast<int64_t*>(p.out)) : Val{};
    case P::FloatOut: return p.out ? single(*static_cast<float*>(p.out)) : Val{};
    case P::DoubleOut: return p.out ? real(*static_cast<double*>(p.out)) : Val{};
    case P::BstrOut: return p.out ? text(text_of(*static_cast<BSTR*>(p.out))) : Val{};
    case P::ArrayOut: return p.out ? array(read_array(*static_cast<SAFEARRAY**>(p.out))) : Val{};
  }
  return Val{};
}

// number() and whole() let a scripted value of one numeric kind fill a parameter of another.
// whole() drops the fraction, so 2.9 becomes 2 and -2.9 becomes -2.
double number(const Val& v) { return v.kind == Val::Float || v.kind == Val::Double ? v.d : double(v.i); }
int64_t whole(const Val& v) { return v.kind == Val::Float || v.kind == Val::Double ? int64_t(v.d) : v.i; }

// Writes `v` over out parameter `p`, freeing what a BSTR or array parameter
// held first, as a callee replacing an in/out value does.
void write(const P& p, const Val& v) {
  if (p.out == nullptr) return;
  switch (p.kind) {
    case P::IntOut:
    case P::Rc: *static_cast<int32_t*>(p.out) = static_cast<int32_t>(whole(v)); break;
    case P::Int64Out: *static_cast<int64_t*>(p.out) = whole(v); break;
    case P::FloatOut: *static_cast<float*>(p.out) = static_cast<float>(number(v)); break;
    case P::DoubleOut: *static_cast<double*>(p.out) = number(v); break;
    case P::BstrOut: {
      BSTR* slot = static_cast<BSTR*>(p.out);
      counted_SysFreeString(*slot);
      *slot = make_bstr(v.s);
      break;
    }
    case P::ArrayOut: {
      SAFEARRAY** slot = static_cast<SAFEARRAY**>(p.out);
      // A locked array cannot be destroyed; the counts then show the leak.
      if (*slot) counted_SafeArrayDestroy(*slot);
      *slot = make_array(v.a);
      break;
    }
    // Input kinds end here, so a scripted value at an input's index has no effect.
    default: break;
  }
}
}  // namespace

// Records first and replies second, so the Call holds the values from before the reply overwrote
// them. Calls are recorded even when no reply is scripted.
HRESULT FakeTypeInfo::handle(Method m, std::initializer_list<Param> params) {
  Call call{m, {}};
  for (const Param& p : params) call.args.push_back(record(p));
  calls.push_back(std::move(call));

  auto found = replies_.find(m);
  // Without a script the call succeeds and leaves every out parameter, the return code included,
  // as the caller set it.
  if (found == replies_.end() || found->second.empty()) return S_OK;
  size_t& taken = taken_[m];
  // Replies are used in order and the last one repeats. With two scripted, the first three calls
  // take entries 0, 1 and 1.
  const Reply& reply = found->second[std::min(taken, found->second.size() - 1)];
  ++taken;
  // Counts all parameters from 0, inputs and the return code included. For LoadAssemblies, names
  // is 0, reply is 1 and rc is 2.
  int index = 0;
  for (const Param& p : params) {
    // Written before the scripted outs are applied, so an entry in outs at the return code's own
    // index wins over reply.rc.
    if (p.kind == P::Rc && !reply.leaveRc && p.out) *static_cast<int32_t*>(p.out) = reply.rc;
    auto o = reply.outs.find(index);
    if (o != reply.outs.end()) write(p, o->second);
    ++index;
  }
  return reply.hr;
}

std::vector<Method> FakeTypeInfo::methods() const {
  std::vector<Method> r;
  for (const Call& c : calls) r.push_back(c.method);
  return r;
}

size_t FakeTypeInfo::count(Method m) const {
  return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [m](const Call& c) { return c.method == m; }));
}

// Searches from the newest call back. When there is none, the test is marked as failed but goes
// on, and the static gives the returned reference something to refer to; its args are empty.
const Call& FakeTypeInfo::last(Method m) const {
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->method == m) return *it;
  ADD_FAILURE() << "no call of " << method_name(m);
  static const Call none{m, {}};
  return none;
}

HRESULT FakeTypeInfo::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // Both identifiers yield the same pointer, as COM identity requires for IUnknown. Each success
  // adds a reference that the caller must release.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITypeInfoHelper)) {
    *out = static_cast<ITypeInfoHelper*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG FakeTypeInfo::AddRef() {
  ++addRefs;
  return ++refs;
}
// Never deletes the object, whose lifetime belongs to the test. The count stops at 0, but surplus
// calls still show: from one reference, two releases log 0 and 0 in releaseResults and add 2 to
// releases.
ULONG FakeTypeInfo::Release() {
  ++releases;
  if (refs > 0) --refs;
  releaseResults.push_back(refs);
  return refs;
}

// clang-format off
HRESULT FakeTypeInfo::Initialize() { return handle(Method::Initialize, {}); }
HRESULT FakeTypeInfo::Terminate() { return handle(Method::Terminate, {}); }
HRESULT FakeTypeInfo::SpareA() { return handle(Method::SpareA, {}); }
HRESULT FakeTypeInfo::LoadAssemblies(SAFEARRAY* names, SAFEARRAY** reply, int32_t* rc) {
  return handle(Method::LoadAssemblies, {in(names), out(reply), rc_(rc)});
}
HRESULT FakeTypeInfo::AddUsing(BSTR name, int32_t* rc) { return handle(Method::AddUsing, {in(name), rc_(rc)}); }
HRESULT FakeTypeInfo::SetSourceFile(BSTR file) { return handle(Method::SetSourceFile, {in(file)}); }
// The value has four typed slots, at indexes 3 to 6. A reply changes only those it names; the
// others keep the caller's contents.
HRESULT FakeTypeInfo::GetConstant(BSTR className, BSTR property, int32_t* kind, int64_t* integer, float* single,
                                  double* dbl, BSTR* text, int32_t* rc) {
  return handle(Method::GetConstant,
                {in(className), in(property), out(kind), out(integer), out(single), out(dbl), out(text), rc_(rc)});
}
// className and method arrive by pointer, so their incoming text is recorded and a reply may
// replace it, which frees the old string. In a script, flags is index 7, argTypes 8 and generics
// 9.
HRESULT FakeTypeInfo::FindBestMethod(int32_t selector, BSTR* className, BSTR* method, BSTR* result1, BSTR* result2,
                                     BSTR* result3, int32_t value, int32_t* flags, SAFEARRAY** argTypes,
                                     SAFEARRAY** generics, int32_t* rc) {
  return handle(Method::FindBestMethod, {in(selector), out(className), out(method), out(result1), out(result2),
                                         out(result3), in(value), out(flags), out(argTypes), out(generics), rc_(rc)});
}
HRESULT FakeTypeInfo::FindMethodByName(BSTR className, BSTR method, BSTR* result1, int32_t value, SAFEARRAY** params,
                                       BSTR* result2, int32_t* rc) {
  return handle(Method::FindMethodByName,
                {in(className), in(method), out(result1), in(value), out(params), out(result2), rc_(rc)});
}
// Positions in the recorded args do not follow the numbers in the names: value8 is index 2 and
// word0 is index 5.
HRESULT FakeTypeInfo::AddPropertyOrMethod(int32_t kind, BSTR name, int32_t value8, int32_t value9, int32_t value10,
                                          int32_t word0, int32_t word1, BSTR returnType, SAFEARRAY* signature1,
                                          SAFEARRAY* signature2, BSTR fourth, int32_t* rc) {
  return handle(Method::AddPropertyOrMethod, {in(kind), in(name), in(value8), in(value9), in(value10), in(word0),
                                              in(word1), in(returnType), in(signature1), in(signature2), in(fourth),
                                              rc_(rc)});
}
HRESULT FakeTypeInfo::IsClass(BSTR* name, int32_t* info, int32_t* flags, BSTR* detail, int32_t* rc) {
  return handle(Method::IsClass, {out(name), out(info), out(flags), out(detail), rc_(rc)});
}
HRESULT FakeTypeInfo::IsIterator(BSTR name, BSTR* detail, int32_t* rc) {
  return handle(Method::IsIterator, {in(name), out(detail), rc_(rc)});
}
HRESULT FakeTypeInfo::GetGenericCount(BSTR name, int32_t* count, int32_t* rc) {
  return handle(Method::GetGenericCount, {in(name), out(count), rc_(rc)});
}
HRESULT FakeTypeInfo::IsInterface(BSTR name, int32_t* rc) { return handle(Method::IsInterface, {in(name), rc_(rc)}); }
HRESULT FakeTypeInfo::GetNames(SAFEARRAY** names, int32_t* rc) { return handle(Method::GetNames, {out(names), rc_(rc)}); }
HRESULT FakeTypeInfo::GetVersion(BSTR assembly, int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                                 BSTR* version, int32_t* rc) {
  return handle(Method::GetVersion,
                {in(assembly), in(value1), in(value2), in(value3), in(value4), out(version), rc_(rc)});
}
HRESULT FakeTypeInfo::GetPublicKeyToken(BSTR assembly, SAFEARRAY** token, int32_t* rc) {
  return handle(Method::GetPublicKeyToken, {in(assembly), out(token), rc_(rc)});
}
HRESULT FakeTypeInfo::SpareB() { return handle(Method::SpareB, {}); }
HRESULT FakeTypeInfo::IsConforming(BSTR first, BSTR second, int32_t* rc) {
  return handle(Method::IsConforming, {in(first), in(second), rc_(rc)});
}
// The float overload of in() records this through single(), so the record does not pass through
// the path used for a double.
HRESULT FakeTypeInfo::SetConstantSingle(float value) { return handle(Method::SetConstantSingle, {in(value)}); }
HRESULT FakeTypeInfo::SetConstantDouble(double value) { return handle(Method::SetConstantDouble, {in(value)}); }
HRESULT FakeTypeInfo::SetConstantString(BSTR value) { return handle(Method::SetConstantString, {in(value)}); }
HRESULT FakeTypeInfo::AttributeData(BSTR className, int32_t value1, int32_t value2, int32_t value3, int32_t* rc) {
  return handle(Method::AttributeData, {in(className), in(value1), in(value2), in(value3), rc_(rc)});
}
HRESULT FakeTypeInfo::AddClass(BSTR name, int32_t value1, int32_t value2, int32_t value3, BSTR second, int32_t* rc) {
  return handle(Method::AddClass, {in(name), in(value1), in(value2), in(value3), in(second), rc_(rc)});
}
HRESULT FakeTypeInfo::AddInherits(BSTR className, int32_t* rc) { return handle(Method::AddInherits, {in(className), rc_(rc)}); }
HRESULT FakeTypeInfo::RestartClassInherits(BSTR className, int32_t value, int32_t* rc) {
  return handle(Method::RestartClassInherits, {in(className), in(value), rc_(rc)});
}
// count (index 4) and names (index 5) are independent here. A reply has to script both, since the
// fake does not derive the count from the array.
HRESULT FakeTypeInfo::ChkClassInherits(BSTR className, int32_t value1, int32_t value2, int32_t value3, int32_t* count,
                                       SAFEARRAY** names, int32_t* rc) {
  return handle(Method::ChkClassInherits,
                {in(className), in(value1), in(value2), in(value3), out(count), out(names), rc_(rc)});
}
HRESULT FakeTypeInfo::SetNamespace(BSTR name, int32_t* rc) { return handle(Method::SetNamespace, {in(name), rc_(rc)}); }
HRESULT FakeTypeInfo::AddInterface(BSTR name, int32_t* rc) { return handle(Method::AddInterface, {in(name), rc_(rc)}); }
HRESULT FakeTypeInfo::SetUnderlyingType(int32_t value, int32_t* rc) {
  return handle(Method::SetUnderlyingType, {in(value), rc_(rc)});
}
HRESULT FakeTypeInfo::EndClass(int32_t* rc) { return handle(Method::EndClass, {rc_(rc)}); }
HRESULT FakeTypeInfo::TidyClasses(int32_t* rc) { return handle(Method::TidyClasses, {rc_(rc)}); }
HRESULT FakeTypeInfo::InitInstances() { return handle(Method::InitInstances, {}); }
HRESULT FakeTypeInfo::ClassId(BSTR className, int32_t value1, int32_t value2, int32_t* rc) {
  return handle(Method::ClassId, {in(className), in(value1), in(value2), rc_(rc)});
}
HRESULT FakeTypeInfo::GetInherits(BSTR* name, int32_t* rc) { return handle(Method::GetInherits, {out(name), rc_(rc)}); }
HRESULT FakeTypeInfo::GetImplements(int32_t* count, SAFEARRAY** names, int32_t* rc) {
  return handle(Method::GetImplements, {out(count), out(names), rc_(rc)});
}
HRESULT FakeTypeInfo::DefaultConstructor(int32_t* rc) { return handle(Method::DefaultConstructor, {rc_(rc)}); }
HRESULT FakeTypeInfo::GetAssemblyQualified(BSTR className, int32_t* info, int32_t* flags, BSTR* qualified,
                                           int32_t* rc) {
  return handle(Method::GetAssemblyQualified, {in(className), out(info), out(flags), out(qualified), rc_(rc)});
}
// Outputs and inputs are interleaved: result1 is index 2, the input value 3, and result2 and
// result3 are 4 and 5.
HRESULT FakeTypeInfo::FindConversion(BSTR className, BSTR method, BSTR* result1, int32_t value, BSTR* result2,
                                     BSTR* result3, int32_t* rc) {
  return handle(Method::FindConversion,
                {in(className), in(method), out(result1), in(value), out(result2), out(result3), rc_(rc)});
}
HRESULT FakeTypeInfo::InitGenericParams(int32_t value, int32_t* rc) {
  return handle(Method::InitGenericParams, {in(value), rc_(rc)});
}
HRESULT FakeTypeInfo::AddConstraint(int32_t value1, int32_t value2, int32_t value3, BSTR text, int32_t* rc) {
  return handle(Method::AddConstraint, {in(value1), in(value2), in(value3), in(text), rc_(rc)});
}
HRESULT FakeTypeInfo::ImplementsInterface(int32_t token, int32_t* rc) {
  return handle(Method::ImplementsInterface, {in(token), rc_(rc)});
}
HRESULT FakeTypeInfo::SetData(int32_t value1, int32_t value2, int32_t* rc) {
  return handle(Method::SetData, {in(value1), in(value2), rc_(rc)});
}
HRESULT FakeTypeInfo::GetData(int32_t value1, int32_t value2, int32_t* rc) {
  return handle(Method::GetData, {in(value1), in(value2), rc_(rc)});
}
HRESULT FakeTypeInfo::Xmldoc(BSTR text1, BSTR text2) { return handle(Method::Xmldoc, {in(text1), in(text2)}); }
// clang-format on

// --- BridgeTest -------------------------------------------------------------

void BridgeTest::SetUp() {
  // Comes before the DLL is connected, so that allocations made while connecting and attaching are
  // already counted.
  olecount_install();
  olecount_clear_failures();
  zev_test_set_threshold(0);
  VETAID_EXPORT(connect, int32_t(), "vetaid");
  ASSERT_EQ(connect(), 0);
  VETAID_EXPORT(attach, int32_t(ITypeInfoHelper*), "NET_Attach");
  ASSERT_EQ(attach(&fake), 0);
  // Drops the calls and messages caused by connecting and attaching, so a test sees only its own.
  fake.reset();
  zev().reset();
  // Taken last, so whatever connecting and attaching left alive is not reported as a leak. As the
  // closing check runs after detaching, a counted string or array that detaching releases would
  // show up as a difference.
  baseline = olecount_now();
}

void BridgeTest::TearDown() {
  olecount_clear_failures();
  // Tests for null instead of asserting, because an early return would skip the balance check and
  // the reset below. Detaching comes before that check so that what it frees is included.
  auto detach = vetaid_export<int32_t()>("NET_Detach");
  if (detach) detach();
  expect_balanced("at the end of the test");
  zev().reset();
}

std::vector<std::string> BridgeTest::messages() const { return zev().messages(); }

void BridgeTest::clear_messages() { zev().reset(); }

// Connects again after setting the level, in the same order as SetUp, then discards the messages
// so far, including any from the reconnect.
void BridgeTest::set_threshold(uint32_t level) {
  zev_test_set_threshold(level);
  auto connect = vetaid_export<int32_t()>("vetaid");
  ASSERT_NE(connect, nullptr);
  connect();
  zev().reset();
}

// Compares with the baseline rather than with zero. Equality is required, so too few live objects
// fail as well as too many. Tests can call it midway, with `where` naming the point in the failure
// text.
void BridgeTest::expect_balanced(const char* where) const {
  const OleCounts now = olecount_now();
  EXPECT_EQ(now.bstrs, baseline.bstrs) << "live BSTRs " << where;
  EXPECT_EQ(now.arrays, baseline.arrays) << "live SAFEARRAYs " << where;
  EXPECT_EQ(now.badFrees, baseline.badFrees) << "frees of pointers that were not live " << where;
}

}  // namespace vetaid::test
