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

#include "vetaid.h"
#include "common/holders.h"

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdint>

// The two records the compiler hands these exports, ConstantRecord
// (argument 11 of NET_addPropertyOrMethod) and ConstantValue (the buffer
// NET_getConstant fills), are the library's public ones (vetaid.h).
static_assert(sizeof(ConstantRecord) == 8, "the constant record's fixed part is 8 bytes");
static_assert(offsetof(ConstantRecord, word1) == 4, "word 1 at offset 4");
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

// The exports themselves are declared in vetaid.h: class definition in
// classdef.cpp, type queries in queries.cpp, member resolution in
// members.cpp.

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
