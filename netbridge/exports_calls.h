// The NET_ exports that define classes, query types and resolve members
// (classdef.cpp, queries.cpp, members.cpp), the two records the compiler
// hands them, and the few helpers those files share.
//
// Argument forms, as the compiler passes them (every argument is one 32-bit
// word; integers are signed little-endian):
//   const int32_t* xxxLength, const char* xxx   a text item whose length word
//                     is read once, before the call (see marshal.h);
//   int32_t xxxLength, const char* xxx          a text item with its length
//                     passed by value;
//   int32_t* xxxLength, char* xxx               an out (or in/out) text: the
//                     bytes and the length word are written back;
//   const int32_t*    a value read once through the address, before the call;
//   int32_t           a value passed on unchanged;
//   int32_t*          an out word;
//   void*             a SignatureBuffer (marshal.h).
// The compiler's out buffers carry no size: each one must have room for the
// longest text or list the component can hand back. The exceptions are
// NET_getVersion (260 bytes, never overrun) and NET_getPublicKeyToken (the
// 8 bytes of a token, never overrun).
//
// Every export returns the component's return code, 0 when no component is
// held, or NET_CALL_ABANDONED (frame.h) when the call had to be abandoned;
// NET_setSourceFile and NET_xmldoc, whose methods have no return code,
// always return 0.
#pragma once

#include "common/holders.h"

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdint>

// Constant record, argument 11 of NET_addPropertyOrMethod (the compiler's):
//   OFFSET  WIDTH  MEANING
//   0       4      word 0, always passed on; System.Single: the float value;
//                  System.String: the text's length in bytes
//   4       4      word 1, always passed on; System.String: the text starts
//                  here and runs on past the record
//   0       8      System.Double: the double value
struct ConstantRecord {
  int32_t word0;  // single value or string length
  int32_t word1;  // first bytes of a string
};
static_assert(sizeof(ConstantRecord) == 8, "the constant record's fixed part is 8 bytes");
static_assert(offsetof(ConstantRecord, word1) == 4, "word 1 at offset 4");

// ConstantValue, the compiler's buffer that NET_getConstant fills, by the
// kind GetConstant reports (the kind itself is not returned):
//   OFFSET  WIDTH  MEANING
//   0       8      all kinds: cleared before the call; found: the 64-bit
//                  integer (low half first)
//   0       4      kind 1: the single float (offsets 4 to 7 keep the
//                  integer's high half)
//   0       8      kind 2: the double float
//   0       4      kind 3: text length n
//   4       n      kind 3: the text, no terminator (runs on past offset 7)
struct ConstantValue {
  int32_t low;   // integer low half; single; text length
  int32_t high;  // integer high half; first text bytes
};
static_assert(sizeof(ConstantValue) == 8, "the constant value's fixed part is 8 bytes");
static_assert(offsetof(ConstantValue, high) == 4, "high half at offset 4");

// Kind 6 of NET_addPropertyOrMethod: a constant member.
inline constexpr int32_t MEMBER_KIND_CONSTANT = 6;
// The one bit of a flags word that the bridge itself tests: the type is
// generic (class queries) or the method found has generic parameters.
inline constexpr int32_t NET_FLAG_GENERIC = 0x2;
// Bytes of a public key token, as the compiler's buffer is promised.
inline constexpr uint32_t PUBLIC_KEY_TOKEN_SIZE = 8;
// Bytes of NET_getVersion's buffer, terminator included.
inline constexpr uint32_t VERSION_BUFFER_SIZE = MAX_PATH;  // 260

extern "C" {
// Class definition (classdef.cpp).
int32_t NET_addUsing(const int32_t* length, const char* text) noexcept;
int32_t NET_setNamespace(const int32_t* length, const char* text) noexcept;
int32_t NET_setSourceFile(int32_t length, const char* file) noexcept;
int32_t NET_addInterface(const int32_t* length, const char* text) noexcept;
int32_t NET_isInterface(const int32_t* length, const char* text) noexcept;
int32_t NET_addClass(const int32_t* nameLength, const char* name, const int32_t* value1,
                     const int32_t* value2, const int32_t* value3, const int32_t* secondLength,
                     const char* second) noexcept;
int32_t NET_addInherits(const int32_t* length, const char* className) noexcept;
int32_t NET_restartClassInherits(const int32_t* length, const char* className,
                                 const int32_t* value) noexcept;
int32_t NET_endClass() noexcept;
int32_t NET_tidyClasses() noexcept;
int32_t NET_initGenericParams(const int32_t* value) noexcept;
int32_t NET_implementsInterface(int32_t token) noexcept;
int32_t NET_setUnderlyingType(const void* unused1, const void* unused2,
                              const int32_t* value) noexcept;
int32_t NET_defaultConstructor() noexcept;
int32_t NET_setData(int32_t value1, int32_t value2) noexcept;
int32_t NET_getData(int32_t value1, int32_t value2) noexcept;
int32_t NET_getInherits(int32_t* lengthOut, char* buffer) noexcept;
int32_t NET_addConstraint(int32_t value1, int32_t value2, int32_t value3, int32_t length,
                          const char* text) noexcept;
int32_t NET_xmldoc(int32_t length1, const char* text1, int32_t length2, const char* text2) noexcept;
int32_t NET_addPropertyOrMethod(const int32_t* kind, const int32_t* classLength,
                                const char* className, const int32_t* nameLength,
                                const char* name, const void* unused6, const void* unused7,
                                int32_t value8, const int32_t* value9, const int32_t* value10,
                                const ConstantRecord* constant, const int32_t* returnTypeLength,
                                const char* returnType, const void* signature1,
                                const void* signature2, const int32_t* fourthLength,
                                const char* fourth) noexcept;

// Type queries (queries.cpp).
int32_t NET_isClass(int32_t* nameLength, char* name, int32_t* info, int32_t* flags,
                    int32_t* genericCount, int32_t* detailLength, char* detail) noexcept;
int32_t NET_isEnum(const int32_t* nameLength, const char* name, int32_t* genericCount) noexcept;
int32_t NET_isIterator(int32_t* nameLength, char* name, int32_t* detailLength,
                       char* detail) noexcept;
int32_t NET_isConforming(const int32_t* firstLength, const char* first,
                         const int32_t* secondLength, const char* second) noexcept;
int32_t NET_getAssemblyQualified(const int32_t* classLength, const char* className, int32_t* info,
                                 int32_t* flags, int32_t* genericCount, int32_t* qualifiedLength,
                                 char* qualified) noexcept;
int32_t NET_ClassId(const int32_t* classLength, const char* className, int32_t value1,
                    int32_t value2) noexcept;
int32_t NET_AttributeData(const int32_t* classLength, const char* className, int32_t value1,
                          int32_t value2, int32_t value3) noexcept;
int32_t NET_chkClassInherits(const int32_t* classLength, const char* className,
                             const int32_t* value1, int32_t value2, int32_t value3,
                             void* signature) noexcept;
int32_t NET_getImplements(void* signature, int32_t* word) noexcept;
int32_t NET_getNames(void* signature) noexcept;
int32_t NET_loadAssemblies(uint32_t count, const char* packedNames, void* signature) noexcept;
int32_t NET_getVersion(const char* assembly, int32_t value1, int32_t value2, int32_t value3,
                       int32_t value4, char* version) noexcept;
int32_t NET_getPublicKeyToken(const char* assembly, uint8_t* token) noexcept;

// Member resolution (members.cpp).
int32_t NET_findBestMethod(int32_t selector, int32_t* classLength, char* className,
                           int32_t* methodLength, char* method, int32_t* result1Length,
                           char* result1, int32_t value, int32_t* flags, int32_t* result2Length,
                           char* result2, int32_t* result3Length, char* result3, void* signature,
                           int32_t* signatureSize, void* generics, int32_t* genericsSize) noexcept;
int32_t NET_findConversion(const int32_t* classLength, const char* className,
                           const int32_t* methodLength, const char* method,
                           int32_t* result1Length, char* result1, int32_t value,
                           int32_t unused8, int32_t* result3Length, char* result3,
                           int32_t* result2Length, char* result2) noexcept;
int32_t NET_getConstant(const int32_t* classLength, const char* className,
                        const int32_t* propertyLength, const char* property,
                        ConstantValue* value) noexcept;
}

namespace vetaid {

// A BSTR handed to a method through an in/out parameter. The method may
// free it and leave another (or null) in the slot; whatever the slot holds
// when this goes out of scope is freed, so every path releases it once.
class InOutBstr {
 public:
  explicit InOutBstr(UniqueBstr initial) noexcept : s_(initial.release()) {}
  InOutBstr() noexcept = default;
  InOutBstr(const InOutBstr&) = delete;
  InOutBstr& operator=(const InOutBstr&) = delete;
  ~InOutBstr() { SysFreeString(s_); }

  BSTR get() const noexcept { return s_; }
  BSTR* slot() noexcept { return &s_; }

 private:
  BSTR s_ = nullptr;
};

// A BSTR laid out in static storage: the byte-length prefix, then the
// characters and their terminator. VarBstrCmp reads the prefix, so a plain
// wide literal would not do, and allocating the names per call would cost a
// heap round trip for every constant member.
template <size_t N>
struct StaticBstr {
  uint32_t bytes;
  wchar_t text[N];

  BSTR get() const noexcept { return const_cast<BSTR>(text); }
};
static_assert(offsetof(StaticBstr<2>, text) == 4, "characters follow the prefix directly");
template <size_t N>
consteval StaticBstr<N> static_bstr(const wchar_t (&s)[N]) {
  StaticBstr<N> b{static_cast<uint32_t>((N - 1) * sizeof(wchar_t)), {}};
  for (size_t i = 0; i < N; ++i) b.text[i] = s[i];
  return b;
}

// True when `a` equals `b` exactly (VarBstrCmp, user default locale, no
// flags: case-sensitive; a null BSTR equals an empty one). Cannot fail.
inline bool bstr_equal(BSTR a, BSTR b) noexcept {
  return VarBstrCmp(a, b, LOCALE_USER_DEFAULT, 0) == static_cast<HRESULT>(VARCMP_EQ);
}

}  // namespace vetaid
