// Type queries: whether a name is a class, an enumeration or an iterator,
// whether one type conforms to another, a type's assembly-qualified name,
// inheritance and interface lists, attribute and class-id data, the names
// the component offers, the assemblies to load, and an assembly's version
// and public key token. Each export wraps one TypeInfoHelper method (the
// class queries a second one, GetGenericCount) in the frame of frame.h.
//
// Two classes of outcome decide what is copied back:
//   found  the return code is below 16, as signed (NetCall::found);
//   clean  S_OK and a return code of 0 (NetCall::clean).
// Every out value handed to a method starts at 0; out strings start null
// unless said otherwise.
#include "netbridge/exports_calls.h"
#include "netbridge/frame.h"
#include "netbridge/marshal.h"
#include "trace/trace.h"

#include <algorithm>
#include <cstring>

using namespace vetaid;

namespace {

// What IsClass answers besides the return code.
struct ClassAnswer {
  int32_t info = 0;
  int32_t flags = 0;
  int32_t genericCount = 0;
};

// GetGenericCount for `name`; its HRESULT is ignored. Stores the count in
// `*genericCount` and returns the method's own return code. Cannot fail.
int32_t generic_count_query(ITypeInfoHelper& h, BSTR name, int32_t* genericCount) noexcept {
  int32_t count = 0, rc = 0;
  h.GetGenericCount(name, &count, &rc);
  *genericCount = count;
  return rc;
}

// IsClass on `name` (which the method may replace), and for a found generic
// type (flags bit 0x2) the generic-count query, whose return code then
// stands for the call's. No HRESULT is reported. Leaves the outcome in
// `call`. Cannot fail.
void class_query(NetCall& call, InOutBstr& name, InOutBstr& detail, ClassAnswer& answer) {
  answer.genericCount = 0;
  call.invoke([&](ITypeInfoHelper& h, int32_t* rc) {
    return h.IsClass(name.slot(), &answer.info, &answer.flags, detail.slot(), rc);
  });
  if (call.found() && (answer.flags & NET_FLAG_GENERIC) != 0)
    call.rc = generic_count_query(*call.helper, name.get(), &answer.genericCount);
}

// Writes the first `count` elements of `array` into `signature` (count word,
// then entries with equal neighbours as -1). A count beyond the array's
// elements abandons the call with E_INVALIDARG before anything is written,
// so no element outside the array is read and the buffer keeps what it
// had. Raises as DecodeSignatureArray.
void decode_counted(const ArrayHolder& array, void* signature, int32_t count) {
  if (count > array.count()) net_abandon(E_INVALIDARG);
  sig_set_count(signature, count);
  DecodeSignatureArray(array, signature, true);
}

// Copies `version` in the thread's ANSI code page, with a terminator, into
// the compiler's 260-byte buffer. A longer text is cut to 259 bytes, at a
// character boundary; a null or unconvertible one gives an empty text.
// Cannot fail.
void copy_version(BSTR version, char* out) noexcept {
  constexpr int limit = VERSION_BUFFER_SIZE - 1;
  // No more than `limit` characters can fit; a double-byte code page may
  // need up to two bytes for each.
  char converted[2 * limit + 2];
  int chars = std::min<int>(static_cast<int>(SysStringLen(version)), limit);
  int bytes = 0;
  for (; chars > 0; --chars) {
    bytes = WideCharToMultiByte(CP_THREAD_ACP, 0, version, chars, converted, sizeof converted,
                                nullptr, nullptr);
    if (bytes <= limit) break;
  }
  if (bytes < 0 || bytes > limit) bytes = 0;
  std::memcpy(out, converted, static_cast<size_t>(bytes));
  out[bytes] = '\0';
}

}  // namespace

// IsClass, then for a found generic type GetGenericCount. When the result
// is found: info, flags and the generic count are stored, the name (as the
// component left it) and the detail text are written back, each followed
// by a zero byte (an empty one writes no byte and length 0). Nothing is
// written for a result of 16 or more. The name and detail buffers have no
// stated size. Returns the return code (GetGenericCount's when it was
// asked).
extern "C" int32_t NET_isClass(int32_t* nameLength, char* name, int32_t* info, int32_t* flags,
                               int32_t* genericCount, int32_t* detailLength,
                               char* detail) noexcept {
  return net_frame(L"NET_isClass", [&](NetCall& call) {
    InOutBstr n(CreateString(*nameLength, name));
    InOutBstr d;
    trace_info(L"NET_isClass '%s'", n.get());
    ClassAnswer answer;
    class_query(call, n, d, answer);
    if (!call.found()) return;
    *info = answer.info;
    *flags = answer.flags;
    *genericCount = answer.genericCount;
    ReturnStringZ(n.get(), nameLength, name);
    ReturnStringZ(d.get(), detailLength, detail);
  });
}

// As NET_isClass, but only the generic count is stored when the result is
// found; the name is not written back. Returns the return code.
extern "C" int32_t NET_isEnum(const int32_t* nameLength, const char* name,
                              int32_t* genericCount) noexcept {
  return net_frame(L"NET_isEnum", [&](NetCall& call) {
    InOutBstr n(CreateString(*nameLength, name));
    InOutBstr d;
    trace_info(L"NET_isEnum, Class:'%s'", n.get());
    ClassAnswer answer;
    class_query(call, n, d, answer);
    if (call.found()) *genericCount = answer.genericCount;
  });
}

// IsIterator. When the return code is found, the name as converted and the
// detail are written back, each followed by a zero byte (an empty one
// writes no byte and length 0). The buffers have no stated size. No
// HRESULT is reported. Returns the return code.
extern "C" int32_t NET_isIterator(int32_t* nameLength, char* name, int32_t* detailLength,
                                  char* detail) noexcept {
  return net_frame(L"NET_isIterator", [&](NetCall& call) {
    UniqueBstr n = CreateString(*nameLength, name);
    InOutBstr d;
    trace_info(L"NET_isIterator '%s'", n.get());
    call.invoke([&](ITypeInfoHelper& h, int32_t* rc) { return h.IsIterator(n.get(), d.slot(), rc); });
    if (!call.found()) return;
    ReturnStringZ(n.get(), nameLength, name);
    ReturnStringZ(d.get(), detailLength, detail);
  });
}

// IsConforming(first, second); the entry message names the second as the
// class and the first as the derived type. Writes nothing. Returns the
// return code.
extern "C" int32_t NET_isConforming(const int32_t* firstLength, const char* first,
                                    const int32_t* secondLength, const char* second) noexcept {
  return net_frame(L"NET_isConforming", [&](NetCall& call) {
    UniqueBstr a = CreateString(*firstLength, first);
    UniqueBstr b = CreateString(*secondLength, second);
    trace_info(L"NET_isConforming Class:'%s', Derived:'%s'", b.get(), a.get());
    call.call([&](ITypeInfoHelper& h, int32_t* rc) { return h.IsConforming(a.get(), b.get(), rc); });
  });
}

// GetAssemblyQualified, then for a generic type (flags bit 0x2)
// GetGenericCount, whose return code is dropped. Whatever the outcome:
// the qualified-name length word is 0 unless a non-empty name came back,
// which is then written without a terminator (the buffer has no stated
// size), and info, flags and the generic count are stored. Returns the
// return code of GetAssemblyQualified.
extern "C" int32_t NET_getAssemblyQualified(const int32_t* classLength, const char* className,
                                            int32_t* info, int32_t* flags, int32_t* genericCount,
                                            int32_t* qualifiedLength, char* qualified) noexcept {
  return net_frame(L"NET_getAssemblyQualified", [&](NetCall& call) {
    *qualifiedLength = 0;
    UniqueBstr cls = CreateString(*classLength, className);
    InOutBstr q(EmptyString());
    trace_info(L"NET_getAssemblyQualified, Class:'%s'", cls.get());
    ClassAnswer answer;
    call.call([&](ITypeInfoHelper& h, int32_t* rc) {
      return h.GetAssemblyQualified(cls.get(), &answer.info, &answer.flags, q.slot(), rc);
    });
    if ((answer.flags & NET_FLAG_GENERIC) != 0)
      generic_count_query(*call.helper, cls.get(), &answer.genericCount);
    if (SysStringLen(q.get()) != 0) ReturnString(q.get(), qualifiedLength, qualified);
    *info = answer.info;
    *flags = answer.flags;
    *genericCount = answer.genericCount;
  });
}

// ClassId with the two values as passed. Writes nothing. Returns the
// return code.
extern "C" int32_t NET_ClassId(const int32_t* classLength, const char* className, int32_t value1,
                               int32_t value2) noexcept {
  return net_frame(L"NET_ClassId", [&](NetCall& call) {
    UniqueBstr cls = CreateString(*classLength, className);
    trace_info(L"NET_ClassId '%s'", cls.get());
    call.call([&](ITypeInfoHelper& h, int32_t* rc) {
      return h.ClassId(cls.get(), value1, value2, rc);
    });
  });
}

// AttributeData with the three values as passed. Writes nothing and
// reports no outcome. Returns the return code.
extern "C" int32_t NET_AttributeData(const int32_t* classLength, const char* className,
                                     int32_t value1, int32_t value2, int32_t value3) noexcept {
  return net_frame(L"NET_AttributeData", [&](NetCall& call) {
    UniqueBstr cls = CreateString(*classLength, className);
    trace_info(L"NET_AttributeData Class:'%s'", cls.get());
    call.invoke([&](ITypeInfoHelper& h, int32_t* rc) {
      return h.AttributeData(cls.get(), value1, value2, value3, rc);
    });
  });
}

// ChkClassInherits with the value `value1` points at and the two values as
// passed. The signature buffer's count word is set to 0 first; on a clean
// call it receives the method's count and that many names of the array
// handed back (equal neighbours as -1). A count beyond the array abandons
// the call and leaves the count word at 0. The buffer has no stated size.
// Returns the return code.
extern "C" int32_t NET_chkClassInherits(const int32_t* classLength, const char* className,
                                        const int32_t* value1, int32_t value2, int32_t value3,
                                        void* signature) noexcept {
  return net_frame(L"NET_chkClassInherits", [&](NetCall& call) {
    UniqueBstr cls = CreateString(*classLength, className);
    trace_info(L"NET_chkClassInherits, Class:'%s'", cls.get());
    ArrayHolder names = EmptyArray();
    sig_set_count(signature, 0);
    const int32_t v1 = *value1;
    int32_t count = 0;
    call.call([&](ITypeInfoHelper& h, int32_t* rc) {
      return h.ChkClassInherits(cls.get(), v1, value2, value3, &count, names.hand_out(), rc);
    });
    if (!call.clean()) return;
    names.take_back();
    decode_counted(names, signature, count);
  });
}

// GetImplements. When the HRESULT is S_OK, whatever the return code: `word`
// is set to 0 and the signature buffer receives the method's count and, for
// a count other than 0, that many names (equal neighbours as -1). A failed
// HRESULT touches neither. A count beyond the array abandons the call
// before anything is written. The buffer has no stated size. Returns the
// return code.
extern "C" int32_t NET_getImplements(void* signature, int32_t* word) noexcept {
  return net_frame(L"NET_getImplements", [&](NetCall& call) {
    ArrayHolder names = EmptyArray();
    trace_info(L"NET_getImplements");
    int32_t count = 0;
    call.call([&](ITypeInfoHelper& h, int32_t* rc) {
      return h.GetImplements(&count, names.hand_out(), rc);
    });
    if (call.hr != S_OK) return;
    names.take_back();
    if (count > names.count()) net_abandon(E_INVALIDARG);
    *word = 0;
    sig_set_count(signature, count);
    if (count != 0) DecodeSignatureArray(names, signature, true);
  });
}

// GetNames; no entry message. The signature buffer's count word is set to
// 0 first; on a clean call it receives every name of the array handed back
// (equal neighbours as -1). The buffer has no stated size. Returns the
// return code.
extern "C" int32_t NET_getNames(void* signature) noexcept {
  return net_frame(L"NET_getNames", [&](NetCall& call) {
    ArrayHolder names = EmptyArray();
    sig_set_count(signature, 0);
    call.call([&](ITypeInfoHelper& h, int32_t* rc) { return h.GetNames(names.hand_out(), rc); });
    if (!call.clean()) return;
    names.take_back();
    decode_counted(names, signature, names.count());
  });
}

// LoadAssemblies with the `count` zero-terminated names packed in
// `packedNames` (at most 260 bytes a name; a longer one ends the list).
// When the return code is not 0, whatever the HRESULT, the names handed
// back are written into the signature buffer (count, then entries with
// equal neighbours as -1); with 0 the buffer is not touched. The buffer has
// no stated size. Returns the return code.
extern "C" int32_t NET_loadAssemblies(uint32_t count, const char* packedNames,
                                      void* signature) noexcept {
  return net_frame(L"NET_loadAssemblies", [&](NetCall& call) {
    trace_info(L"NET_loadAssemblies");
    ArrayHolder names = MakeStringArray(count, packedNames);
    ArrayHolder reply = EmptyArray();
    call.call([&](ITypeInfoHelper& h, int32_t* rc) {
      return h.LoadAssemblies(names.get(), reply.hand_out(), rc);
    });
    if (call.rc == 0) return;
    reply.take_back();
    ReturnMethodParams(reply, signature);
  });
}

// GetVersion with the zero-terminated assembly name and the four values as
// passed; no message. On a clean call the version text (thread ANSI code
// page) and a zero byte are written into the compiler's 260-byte buffer: a
// longer text is cut to 259 bytes, a null one writes an empty text. The
// HRESULT is not reported. Returns the return code.
extern "C" int32_t NET_getVersion(const char* assembly, int32_t value1, int32_t value2,
                                  int32_t value3, int32_t value4, char* version) noexcept {
  return net_frame(L"NET_getVersion", [&](NetCall& call) {
    UniqueBstr name = CreateStringZ(assembly);
    InOutBstr v;
    call.invoke([&](ITypeInfoHelper& h, int32_t* rc) {
      return h.GetVersion(name.get(), value1, value2, value3, value4, v.slot(), rc);
    });
    if (call.clean()) copy_version(v.get(), version);
  });
}

// GetPublicKeyToken with the zero-terminated assembly name and an array of
// 8 zero bytes. The array the method leaves is taken back whatever the
// outcome (none, or one of another element type, abandons the call). On a
// clean call its bytes are copied into `token` in index order, no more than
// the 8 bytes the compiler's buffer holds; no length, no terminator, no
// message. Returns the return code.
extern "C" int32_t NET_getPublicKeyToken(const char* assembly, uint8_t* token) noexcept {
  return net_frame(L"NET_getPublicKeyToken", [&](NetCall& call) {
    UniqueBstr name = CreateStringZ(assembly);
    ArrayHolder bytes = EmptyArray(VT_UI1, PUBLIC_KEY_TOKEN_SIZE);
    call.invoke([&](ITypeInfoHelper& h, int32_t* rc) {
      return h.GetPublicKeyToken(name.get(), bytes.hand_out(), rc);
    });
    bytes.take_back();
    if (!call.clean()) return;
    const int32_t n = std::min<int32_t>(bytes.count(), PUBLIC_KEY_TOKEN_SIZE);
    if (n > 0) std::memcpy(token, bytes.bytes(), static_cast<size_t>(n));
  });
}
