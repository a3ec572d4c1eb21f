// Class definition: while it compiles a class the compiler describes it to
// the TypeInfoHelper component (source file, namespace, usings, the class,
// what it inherits and implements, generic parameters and constraints,
// members, constants, documentation, the end of the class). Each export is
// one method call in the frame of frame.h; what the component makes of the
// description is its own affair. NET_addPropertyOrMethod alone has logic of
// its own: it sets a constant member's value by the constant's type.
//
// Integer arguments by reference are read once, before the call; apart
// from NET_getInherits's length word no export here writes into the
// compiler's items.
#include "netbridge/exports_calls.h"
#include "netbridge/frame.h"
#include "netbridge/marshal.h"
#include "trace/trace.h"

#include <cstring>

using namespace vetaid;

namespace {

using OneTextMethod = HRESULT (STDMETHODCALLTYPE ITypeInfoHelper::*)(BSTR, int32_t*);

// The shape of the five exports that take one text and return the
// component's return code: convert, entry message, call, level-2 pair.
int32_t one_text_call(const wchar_t* exportName, const wchar_t* entryFormat,
                      const int32_t* length, const char* text, OneTextMethod method) noexcept {
  return net_frame(exportName, [&](NetCall& call) {
    UniqueBstr s = CreateString(*length, text);
    trace_info(entryFormat, s.get());
    call.call([&](ITypeInfoHelper& h, int32_t* rc) { return (h.*method)(s.get(), rc); });
  });
}

constexpr auto SYSTEM_SINGLE = static_bstr(L"System.Single");
constexpr auto SYSTEM_DOUBLE = static_bstr(L"System.Double");
constexpr auto SYSTEM_STRING = static_bstr(L"System.String");

// Sets the value of a constant member by its return type, compared exactly.
// Returns the HRESULT of the constant call, or `previous` when the type is
// none of the three (such a constant is described by the record's two
// words alone). Raises as CreateString.
HRESULT set_constant(ITypeInfoHelper& h, BSTR returnType, const ConstantRecord* constant,
                     HRESULT previous) {
  if (bstr_equal(returnType, SYSTEM_SINGLE.get())) {
    float value;
    std::memcpy(&value, constant, sizeof value);
    HRESULT hr = h.SetConstantSingle(value);
    trace_debug(L"NET_addPropertyOrMethod, setting constant as float");
    return hr;
  }
  if (bstr_equal(returnType, SYSTEM_DOUBLE.get())) {
    double value;
    std::memcpy(&value, constant, sizeof value);
    HRESULT hr = h.SetConstantDouble(value);
    trace_debug(L"NET_addPropertyOrMethod, setting constant as double");
    return hr;
  }
  if (bstr_equal(returnType, SYSTEM_STRING.get())) {
    const char* bytes = reinterpret_cast<const char*>(constant) + offsetof(ConstantRecord, word1);
    UniqueBstr value = CreateString(load_i32(constant), bytes);
    HRESULT hr = h.SetConstantString(value.get());
    trace_debug(L"NET_addPropertyOrMethod, setting constant as string");
    return hr;
  }
  return previous;
}

}  // namespace

// AddUsing. Returns the return code.
extern "C" int32_t NET_addUsing(const int32_t* length, const char* text) noexcept {
  return one_text_call(L"NET_addUsing", L"NET_addUsing %s", length, text,
                       &ITypeInfoHelper::AddUsing);
}

// SetNamespace. Returns the return code.
extern "C" int32_t NET_setNamespace(const int32_t* length, const char* text) noexcept {
  return one_text_call(L"NET_setNamespace", L"NET_setNamespace '%s'", length, text,
                       &ITypeInfoHelper::SetNamespace);
}

// AddInterface. Returns the return code.
extern "C" int32_t NET_addInterface(const int32_t* length, const char* text) noexcept {
  return one_text_call(L"NET_addInterface", L"NET_addInterface '%s'", length, text,
                       &ITypeInfoHelper::AddInterface);
}

// IsInterface. Returns the return code.
extern "C" int32_t NET_isInterface(const int32_t* length, const char* text) noexcept {
  return one_text_call(L"NET_isInterface", L"NET_isInterface '%s'", length, text,
                       &ITypeInfoHelper::IsInterface);
}

// AddInherits. Returns the return code.
extern "C" int32_t NET_addInherits(const int32_t* length, const char* className) noexcept {
  return one_text_call(L"NET_addInherits", L"NET_addInherits Class:'%s'", length, className,
                       &ITypeInfoHelper::AddInherits);
}

// RestartClassInherits with the class and the value `value` points at.
// Returns the return code.
extern "C" int32_t NET_restartClassInherits(const int32_t* length, const char* className,
                                            const int32_t* value) noexcept {
  return net_frame(L"NET_restartClassInherits", [&](NetCall& call) {
    UniqueBstr cls = CreateString(*length, className);
    trace_info(L"NET_restartClassInherits Class:'%s'", cls.get());
    const int32_t v = *value;
    call.call([&](ITypeInfoHelper& h, int32_t* rc) {
      return h.RestartClassInherits(cls.get(), v, rc);
    });
  });
}

// AddClass with the name, the three values read through their addresses
// and the second text; both texts are converted before the entry message.
// Returns the return code.
extern "C" int32_t NET_addClass(const int32_t* nameLength, const char* name,
                                const int32_t* value1, const int32_t* value2,
                                const int32_t* value3, const int32_t* secondLength,
                                const char* second) noexcept {
  return net_frame(L"NET_addClass", [&](NetCall& call) {
    UniqueBstr n = CreateString(*nameLength, name);
    const int32_t v1 = *value1, v2 = *value2, v3 = *value3;
    UniqueBstr s = CreateString(*secondLength, second);
    trace_info(L"NET_addClass Class:'%s'", n.get());
    call.call([&](ITypeInfoHelper& h, int32_t* rc) {
      return h.AddClass(n.get(), v1, v2, v3, s.get(), rc);
    });
  });
}

// SetSourceFile, which has no return code; its HRESULT is ignored and not
// reported. Returns 0, even for a call abandoned (and reported) because its
// text could not be converted: the compiler expects nothing else.
extern "C" int32_t NET_setSourceFile(int32_t length, const char* file) noexcept {
  net_frame(L"NET_setSourceFile", [&](NetCall& call) {
    UniqueBstr f = CreateString(length, file);
    trace_info(L"NET_setSource '%s'", f.get());
    call.invoke([&](ITypeInfoHelper& h) { return h.SetSourceFile(f.get()); });
  });
  return 0;
}

// EndClass. Its entry message reads "NEW_endClass" and is given even when
// no component is held; nothing is reported about the outcome. Returns the
// return code.
extern "C" int32_t NET_endClass() noexcept {
  trace_info(L"NEW_endClass");
  return net_frame(L"NET_endClass", [&](NetCall& call) {
    call.invoke([](ITypeInfoHelper& h, int32_t* rc) { return h.EndClass(rc); });
  });
}

// TidyClasses; as NET_endClass, the entry message comes before the test for
// a component. Returns the return code.
extern "C" int32_t NET_tidyClasses() noexcept {
  trace_info(L"NET_tidyClasses");
  return net_frame(L"NET_tidyClasses", [&](NetCall& call) {
    call.invoke([](ITypeInfoHelper& h, int32_t* rc) { return h.TidyClasses(rc); });
  });
}

// InitGenericParams with the value `value` points at. Returns the return
// code.
extern "C" int32_t NET_initGenericParams(const int32_t* value) noexcept {
  return net_frame(L"NET_initGenericParams", [&](NetCall& call) {
    trace_info(L"NET_initGenericParams");
    const int32_t v = *value;
    call.call([&](ITypeInfoHelper& h, int32_t* rc) { return h.InitGenericParams(v, rc); });
  });
}

// ImplementsInterface with the token as passed. Returns the return code.
extern "C" int32_t NET_implementsInterface(int32_t token) noexcept {
  return net_frame(L"NET_implementsInterface", [&](NetCall& call) {
    trace_info(L"NET_implementsInterface token:'%i'", token);
    call.call([&](ITypeInfoHelper& h, int32_t* rc) { return h.ImplementsInterface(token, rc); });
  });
}

// SetUnderlyingType with the value the third argument points at; the
// compiler's first two arguments are never read. Returns the return code.
extern "C" int32_t NET_setUnderlyingType(const void*, const void*, const int32_t* value) noexcept {
  return net_frame(L"NET_setUnderlyingType", [&](NetCall& call) {
    trace_info(L"NET_setUnderlyingType");
    const int32_t v = *value;
    call.call([&](ITypeInfoHelper& h, int32_t* rc) { return h.SetUnderlyingType(v, rc); });
  });
}

// DefaultConstructor; its entry message reads "NEW_defaultConstructor".
// Returns the return code.
extern "C" int32_t NET_defaultConstructor() noexcept {
  return net_frame(L"NET_defaultConstructor", [&](NetCall& call) {
    trace_info(L"NEW_defaultConstructor");
    call.call([](ITypeInfoHelper& h, int32_t* rc) { return h.DefaultConstructor(rc); });
  });
}

// SetData with both values as passed. Returns the return code.
extern "C" int32_t NET_setData(int32_t value1, int32_t value2) noexcept {
  return net_frame(L"NET_setData", [&](NetCall& call) {
    trace_info(L"NET_setData");
    call.call([&](ITypeInfoHelper& h, int32_t* rc) { return h.SetData(value1, value2, rc); });
  });
}

// GetData with both values as passed. Returns the return code.
extern "C" int32_t NET_getData(int32_t value1, int32_t value2) noexcept {
  return net_frame(L"NET_getData", [&](NetCall& call) {
    trace_info(L"NET_getData");
    call.call([&](ITypeInfoHelper& h, int32_t* rc) { return h.GetData(value1, value2, rc); });
  });
}

// GetInherits: the name the component leaves (it starts empty) is written
// into `buffer` and `*lengthOut` whatever the outcome, without a
// terminator; an untouched name writes no byte and length 0. `buffer` has
// no stated size: the compiler gives room for the longest class name.
// Returns the return code.
extern "C" int32_t NET_getInherits(int32_t* lengthOut, char* buffer) noexcept {
  return net_frame(L"NET_getInherits", [&](NetCall& call) {
    InOutBstr name(EmptyString());
    trace_info(L"NET_getInherits");
    call.call([&](ITypeInfoHelper& h, int32_t* rc) { return h.GetInherits(name.slot(), rc); });
    ReturnString(name.get(), lengthOut, buffer);
  });
}

// AddConstraint with the three values and the text; the entry message comes
// before the text is converted. Returns the return code.
extern "C" int32_t NET_addConstraint(int32_t value1, int32_t value2, int32_t value3,
                                     int32_t length, const char* text) noexcept {
  return net_frame(L"NET_addConstraint", [&](NetCall& call) {
    trace_info(L"NET_addConstraint");
    UniqueBstr t = CreateString(length, text);
    call.call([&](ITypeInfoHelper& h, int32_t* rc) {
      return h.AddConstraint(value1, value2, value3, t.get(), rc);
    });
  });
}

// Xmldoc with the two texts, converted after the entry message. The method
// has no return code; a failed HRESULT is reported. Returns 0, even for an
// abandoned (and reported) call, as NET_setSourceFile does.
extern "C" int32_t NET_xmldoc(int32_t length1, const char* text1, int32_t length2,
                              const char* text2) noexcept {
  net_frame(L"NET_xmldoc", [&](NetCall& call) {
    trace_info(L"NET_xmldoc");
    UniqueBstr t1 = CreateString(length1, text1);
    UniqueBstr t2 = CreateString(length2, text2);
    call.invoke([&](ITypeInfoHelper& h) { return h.Xmldoc(t1.get(), t2.get()); });
    net_report_hresult(call.hr);
  });
  return 0;
}

// AddPropertyOrMethod. The class text serves the entry message only; the
// two signature buffers become arrays; the constant record's two words are
// always passed on. For a constant member (kind 6) whose return type is
// exactly System.Single, System.Double or System.String, the constant's
// value is then set by its type, and that call's HRESULT is the one
// reported. Arguments 6 and 7 are never read; the signature buffers and the
// record are read as far as their contents say. Returns the return code of
// AddPropertyOrMethod.
extern "C" int32_t NET_addPropertyOrMethod(const int32_t* kind, const int32_t* classLength,
                                           const char* className, const int32_t* nameLength,
                                           const char* name, const void*, const void*,
                                           int32_t value8, const int32_t* value9,
                                           const int32_t* value10, const ConstantRecord* constant,
                                           const int32_t* returnTypeLength, const char* returnType,
                                           const void* signature1, const void* signature2,
                                           const int32_t* fourthLength,
                                           const char* fourth) noexcept {
  return net_frame(L"NET_addPropertyOrMethod", [&](NetCall& call) {
    UniqueBstr cls = CreateString(*classLength, className);
    UniqueBstr member = CreateString(*nameLength, name);
    UniqueBstr type = CreateString(*returnTypeLength, returnType);
    trace_info(L"NET_addPropertyOrMethod Class:'%s', Name:'%s', ReturnType:'%s'", cls.get(),
               member.get(), type.get());
    UniqueBstr fourthText = CreateString(*fourthLength, fourth);
    ArrayHolder array1 = MakeSignatureArray(signature1);
    ArrayHolder array2 = MakeSignatureArray(signature2);

    const int32_t k = *kind, v9 = *value9, v10 = *value10;
    const int32_t word0 = load_i32(&constant->word0), word1 = load_i32(&constant->word1);
    trace_info(L"NET_addPropertyOrMethod adding member");
    call.invoke([&](ITypeInfoHelper& h, int32_t* rc) {
      return h.AddPropertyOrMethod(k, member.get(), value8, v9, v10, word0, word1, type.get(),
                                   array1.get(), array2.get(), fourthText.get(), rc);
    });
    if (k == MEMBER_KIND_CONSTANT) call.hr = set_constant(*call.helper, type.get(), constant, call.hr);
    call.report();
  });
}
