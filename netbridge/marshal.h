// Conversions between the compiler's data items and the component's BSTRs
// and SAFEARRAYs.
//
// The compiler passes COBOL items: a text is a run of bytes in the process's
// ANSI code page (CP_ACP) with a separate signed 32-bit length, never ended
// by a zero byte and never trimmed. Lists of type names travel packed in a
// SignatureBuffer (below). The component speaks UTF-16 BSTRs and
// one-dimensional SAFEARRAYs of BSTR with lower bound 0 (a "BstrArray").
//
// Ownership: every BSTR comes back in a UniqueBstr and every array in an
// ArrayHolder, so whatever a conversion builds or a method hands back is
// released exactly once when its owner goes out of scope, on every path.
//
// Failures: a text that is too long is reported (level 3) and becomes a null
// BSTR. A failed allocation, a failed array query, an index outside an
// array's bounds, a missing array or one of the wrong element type abandons
// the call (net_abandon, see frame.h); the routines marked "raises" below do
// that.
//
// Texts going back to the compiler are written without a bound: the compiler
// provides room for the longest text it expects. For a multi-byte ANSI code
// page the whole converted text is written and its length word holds its
// length in bytes, so a character is never cut in half; for single-byte code
// pages that is the number of UTF-16 characters.
#pragma once

#include "common/holders.h"

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <cstring>

namespace vetaid {

// Longest text item converted: lengths of this or more (as unsigned, so any
// negative length too) give a null BSTR.
inline constexpr uint32_t TEXT_ITEM_LIMIT = 65536;
// Longest text, in bytes, that MakeStringArray packages.
inline constexpr uint32_t STRING_ARRAY_TEXT_LIMIT = MAX_PATH;  // 260
// Elements of the array that stands for "an undefined number of parameters".
inline constexpr int32_t UNDEFINED_PARAMS_ELEMENTS = 128;

// A COBOL text as the compiler passes it: the length (from the compiler's
// length word, or by value) and the address of the bytes.
struct TextItem {
  int32_t length;
  const char* text;
};

// The text item whose length word is at `lengthWord`. Reads it once.
inline TextItem text_item(const int32_t* lengthWord, const char* text) noexcept {
  return TextItem{*lengthWord, text};
}

// SignatureBuffer: a packed list of type names, in both directions. All words
// are signed 32-bit little-endian and need not be aligned.
//   OFFSET  WIDTH  MEANING
//   0       4      count of entries; -1 on input: an undefined number of
//                  parameters, nothing else is read
//   4       4      length L of entry 1; -1: the same name as the previous
//                  entry, and no text follows
//   8       L      text of entry 1 (ANSI, no terminator); absent when L = -1
//   8+L     4      length of entry 2, and so on, each entry right after the
//                  previous one
inline int32_t load_i32(const void* at) noexcept {
  int32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
inline void store_i32(void* at, int32_t v) noexcept { std::memcpy(at, &v, sizeof v); }
inline int32_t sig_count(const void* buffer) noexcept { return load_i32(buffer); }
inline void sig_set_count(void* buffer, int32_t count) noexcept { store_i32(buffer, count); }

// A new BSTR from the first `length` bytes of `text` (CP_ACP), ending early at
// a zero byte. Length 0 gives an empty, non-null BSTR; a length of 65536 or
// more (as unsigned) is reported at level 3 ("CreateString - buffer has
// length %d") and gives a null BSTR. Converts in a stack buffer. Raises
// E_OUTOFMEMORY when the BSTR cannot be allocated.
UniqueBstr CreateString(int32_t length, const char* text);
inline UniqueBstr CreateString(const TextItem& item) { return CreateString(item.length, item.text); }

// A new BSTR from a zero-terminated text in the calling thread's ANSI code
// page (CP_THREAD_ACP). A null text, or one that cannot be converted, gives
// a null BSTR. Raises E_OUTOFMEMORY when the BSTR cannot be allocated.
UniqueBstr CreateStringZ(const char* text);

// A new empty, non-null BSTR. Raises E_OUTOFMEMORY when it cannot be
// allocated.
UniqueBstr EmptyString();

// Writes `s` (null counts as empty) into the compiler's `buffer` in CP_ACP,
// without a terminator and without touching the bytes after it, and stores
// its length in `*lengthOut` (UTF-16 characters, which is bytes for a
// single-byte code page; bytes for a multi-byte one). Returns the number of
// bytes written. Cannot fail.
int32_t ReturnString(BSTR s, int32_t* lengthOut, char* buffer) noexcept;

// As ReturnString, and a zero byte after a non-empty text. An empty or null
// `s` leaves the buffer untouched and stores 0. Returns the number of text
// bytes written (the terminator not counted). Cannot fail.
int32_t ReturnStringZ(BSTR s, int32_t* lengthOut, char* buffer) noexcept;

// Owner of at most one SAFEARRAY with the element type given at
// construction (VT_BSTR, or VT_UI1 for a byte array). A held array is locked
// while held; reset unlocks and destroys it.
//
// For an in/out method parameter, hand_out() unlocks the array and gives it
// up into a slot whose address the method receives; the method may keep,
// replace or destroy it. take_back() then adopts whatever the slot holds.
// Whatever is left in the slot is destroyed with the holder, so a call that
// never takes the array back still frees it.
class ArrayHolder {
 public:
  explicit ArrayHolder(VARTYPE elementType = VT_BSTR) noexcept : vt_(elementType) {}
  ArrayHolder(ArrayHolder&& other) noexcept;
  ArrayHolder& operator=(ArrayHolder&& other) noexcept;
  ArrayHolder(const ArrayHolder&) = delete;
  ArrayHolder& operator=(const ArrayHolder&) = delete;
  ~ArrayHolder();

  // A new locked array of `count` null (or zero) elements with that lower
  // bound. Returns E_FAIL when an array is already held, E_OUTOFMEMORY when
  // it cannot be allocated (nothing held then), else S_OK.
  HRESULT create(uint32_t count, LONG lowerBound) noexcept;

  // Grows the array by one element, keeping its lower bound, and stores a
  // copy of `s` (null stays null) at the new last index; creates an empty
  // array with lower bound 0 first when none is held. Returns E_FAIL, and
  // appends nothing, for a fixed-size array. Raises E_OUTOFMEMORY when the
  // copy or the array cannot be allocated, and the HRESULT of a failed
  // resize.
  HRESULT append(BSTR s);

  // The element at `index`, counted like the array's own indices; the holder
  // keeps it. Raises E_FAIL without an array, E_INVALIDARG for an index
  // outside the bounds, and the HRESULT of a failed bound query.
  BSTR element(LONG index) const;

  // Upper bound minus lower bound plus 1. Raises E_FAIL without an array and
  // the HRESULT of a failed bound query.
  int32_t count() const;

  // The lower and upper bounds. Raise as count().
  LONG lower_bound() const;
  LONG upper_bound() const;

  // The held byte array's elements, in index order (VT_UI1 holders).
  // Raises E_FAIL without an array.
  const uint8_t* bytes() const;

  // The held string array's elements, in index order (VT_BSTR holders). A
  // BSTR stored there becomes the array's and is freed with it. Raises
  // E_FAIL without an array.
  BSTR* strings() const;

  // Checks that `array` is a one-dimensional array of this holder's element
  // type, releases the array held before, takes `array` and locks it.
  // Raises E_INVALIDARG for a null array, another element type or more than
  // one dimension (the array then stays the caller's), and the HRESULT of a
  // failed query or lock.
  void adopt(SAFEARRAY* array);

  // Unlocks and destroys the held array; the holder is emptied only when
  // both succeed. Cannot fail.
  void reset() noexcept;

  // The held (locked) array, for a parameter passed by value; null when none.
  SAFEARRAY* get() const noexcept { return array_; }
  explicit operator bool() const noexcept { return array_ != nullptr; }

  // Gives the held array up, unlocked, for an in/out parameter: returns the
  // address of the slot that holds it (null in the slot when nothing was
  // held). Cannot fail.
  SAFEARRAY** hand_out() noexcept;

  // Adopts what the slot holds after the call and empties the slot. Raises
  // as adopt (E_INVALIDARG when the slot is null or of another type).
  void take_back();

 private:
  VARTYPE vt_;
  SAFEARRAY* array_ = nullptr;  // held and locked
  SAFEARRAY* slot_ = nullptr;   // handed out, not locked by us
};

// A holder with a new locked array of `count` null (or zero) elements and
// lower bound 0. Raises E_OUTOFMEMORY when it cannot be allocated.
ArrayHolder EmptyArray(VARTYPE elementType = VT_BSTR, uint32_t count = 0);

// A BstrArray of the `count` zero-terminated texts (CP_THREAD_ACP) laid one
// after the other in `packedText`. A null `packedText` is skipped; a text
// longer than 260 bytes stops the packaging (level 0 warning) and the array
// keeps the texts before it; a text that cannot be converted becomes a null
// element. Level 0 reports. Raises as append.
ArrayHolder MakeStringArray(uint32_t count, const char* packedText);

// A BstrArray of the names in `signatureBuffer`: count -1 gives 128 null
// elements, a count of 0 or below an empty array, an entry of length -1 a
// copy of the previous name. The array is made at its final size. Level 0
// reports. Raises E_OUTOFMEMORY when the array or a name cannot be
// allocated.
ArrayHolder MakeSignatureArray(const void* signatureBuffer);

// Writes elements 0 to count-1 of `array` as entries of `signatureBuffer`,
// whose count word the caller has set; with `repeatFlag` an element equal to
// the one before (case-sensitive) is written as -1. A null element writes
// nothing. Level 0 reports. Returns the bytes written after the count word.
// Raises as element().
int32_t DecodeSignatureArray(const ArrayHolder& array, void* signatureBuffer, bool repeatFlag);

// Sets the buffer's count to the array's upper bound plus 1 and decodes
// with the repeat flag on. Returns as DecodeSignatureArray. Raises as
// element() and count().
int32_t ReturnMethodParams(const ArrayHolder& array, void* signatureBuffer);

// Decodes as many elements as the buffer's count says, repeat flag off.
// Returns as DecodeSignatureArray. Raises as element().
int32_t ReturnGenericParams(const ArrayHolder& array, void* signatureBuffer);

}  // namespace vetaid
