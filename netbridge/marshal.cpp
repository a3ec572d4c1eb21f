// Conversions between the compiler's items and BSTRs / SAFEARRAYs.
#include "netbridge/marshal.h"

#include "netbridge/frame.h"
#include "trace/trace.h"

#include <cstring>
#include <cwchar>
#include <utility>

namespace vetaid {
namespace {

// Number of bytes before the first zero byte within the first `limit`.
uint32_t bounded_length(const char* text, uint32_t limit) noexcept {
  const void* zero = std::memchr(text, 0, limit);
  return zero ? static_cast<uint32_t>(static_cast<const char*>(zero) - text) : limit;
}

// Writes `s` into `buffer` in CP_ACP with no terminator and returns the
// number of bytes written: one per UTF-16 character for a single-byte code
// page; for a multi-byte one the whole text, so no character is split.
int32_t write_ansi(BSTR s, char* buffer) noexcept {
  const UINT n = SysStringLen(s);
  if (n == 0) return 0;
  const int bytes = WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return 0;
  return WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), buffer, bytes, nullptr, nullptr);
}

SAFEARRAYBOUND& bound_of(SAFEARRAY* a) noexcept { return a->rgsabound[0]; }

// Characters of .NET type names (letters, digits, and the . + ` [ ] , & * _
// of namespaces, nested, generic, array, by-reference and pointer types)
// that every locale's comparison weighs: none of them is ignored, and no
// other sequence of them compares equal to a different one. Characters
// outside this set are not safe so: hyphens, colons and control characters
// are ignored by some locales, and non-ASCII texts can be equal in other
// forms (a precomposed letter and its decomposition, "ss" and U+00DF).
bool weighed_name_char(wchar_t c) noexcept {
  if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) return true;
  switch (c) {
    case L'.': case L'+': case L'`': case L'[': case L']': case L',': case L'&': case L'*': case L'_':
      return true;
    default:
      return false;
  }
}

bool weighed_name(const wchar_t* s, UINT n) noexcept {
  for (UINT i = 0; i < n; ++i)
    if (!weighed_name_char(s[i])) return false;
  return true;
}

// Whether two names are the same by VarBstrCmp (user locale, flags 0: case
// sensitive; null equals empty). The locale comparison costs about a
// microsecond, so it is asked only where a plain comparison could differ
// from it: identical texts are equal under any locale, and different texts
// made only of weighed characters (above) are different under any locale.
bool same_name(BSTR a, BSTR b) noexcept {
  const UINT n = SysStringLen(a);
  const UINT m = SysStringLen(b);
  if (n == m && (n == 0 || std::wmemcmp(a, b, n) == 0)) return true;
  if (weighed_name(a, n) && weighed_name(b, m)) return false;
  return VarBstrCmp(a, b, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

// Converts `bytes` bytes (no zero among them) through a stack buffer of
// `Capacity` characters, which the caller has chosen large enough.
template <uint32_t Capacity>
UniqueBstr convert_item(const char* text, uint32_t bytes) {
  wchar_t wide[Capacity];
  int chars = 0;
  if (bytes > 0) {
    chars = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(bytes), wide, static_cast<int>(bytes));
    if (chars < 0) chars = 0;
  }
  BSTR s = SysAllocStringLen(wide, static_cast<UINT>(chars));
  if (s == nullptr) net_abandon(E_OUTOFMEMORY);
  return UniqueBstr(s);
}

}  // namespace

UniqueBstr CreateString(int32_t length, const char* text) {
  if (static_cast<uint32_t>(length) >= TEXT_ITEM_LIMIT) {
    trace_error(L"CreateString - buffer has length %d", length);
    return UniqueBstr();
  }
  const uint32_t bytes = text ? bounded_length(text, static_cast<uint32_t>(length)) : 0;
  // A conversion never yields more UTF-16 characters than it reads bytes, so
  // 65535 characters bound the buffer (131072 bytes with a terminator's
  // room). Most names are short: they take a small buffer, which spares
  // every call the probing of a 128 KiB stack frame.
  if (bytes <= 512) return convert_item<512>(text, bytes);
  return convert_item<TEXT_ITEM_LIMIT>(text, bytes);
}

UniqueBstr CreateStringZ(const char* text) {
  if (text == nullptr) return UniqueBstr();
  const int chars = MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, nullptr, 0);
  if (chars <= 0) return UniqueBstr();
  // Converted straight into the BSTR, whose room includes the terminator.
  BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(chars - 1));
  if (s == nullptr) net_abandon(E_OUTOFMEMORY);
  UniqueBstr owner(s);
  if (MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, s, chars) != chars) return UniqueBstr();
  return owner;
}

UniqueBstr EmptyString() {
  BSTR s = SysAllocStringLen(nullptr, 0);
  if (s == nullptr) net_abandon(E_OUTOFMEMORY);
  return UniqueBstr(s);
}

int32_t ReturnString(BSTR s, int32_t* lengthOut, char* buffer) noexcept {
  const int32_t written = write_ansi(s, buffer);
  *lengthOut = written;
  return written;
}

int32_t ReturnStringZ(BSTR s, int32_t* lengthOut, char* buffer) noexcept {
  const int32_t written = write_ansi(s, buffer);
  if (written > 0) buffer[written] = 0;
  *lengthOut = written;
  return written;
}

// --- ArrayHolder -----------------------------------------------------------

ArrayHolder::ArrayHolder(ArrayHolder&& other) noexcept
    : vt_(other.vt_),
      array_(std::exchange(other.array_, nullptr)),
      slot_(std::exchange(other.slot_, nullptr)) {}

ArrayHolder& ArrayHolder::operator=(ArrayHolder&& other) noexcept {
  if (this != &other) {
    this->~ArrayHolder();
    vt_ = other.vt_;
    array_ = std::exchange(other.array_, nullptr);
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

ArrayHolder::~ArrayHolder() {
  reset();
  if (slot_ != nullptr) {
    // Whatever a method left in the slot is ours, locked or not.
    detail::close_safearray(slot_);
    slot_ = nullptr;
  }
}

HRESULT ArrayHolder::create(uint32_t count, LONG lowerBound) noexcept {
  if (array_ != nullptr) return E_FAIL;
  SAFEARRAYBOUND bound{count, lowerBound};
  SAFEARRAY* a = SafeArrayCreate(vt_, 1, &bound);
  if (a == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = SafeArrayLock(a);
  if (FAILED(hr)) {
    SafeArrayDestroy(a);
    return hr;
  }
  array_ = a;
  return S_OK;
}

HRESULT ArrayHolder::append(BSTR s) {
  if (array_ == nullptr) {
    const HRESULT hr = create(0, 0);
    if (FAILED(hr)) net_abandon(hr);
  }
  // Checked here: Wine's SafeArrayRedim reports a fixed-size array as locked.
  if (array_->fFeatures & FADF_FIXEDSIZE) return E_FAIL;
  UniqueBstr copy;
  if (s != nullptr) {
    copy.reset(SysAllocStringLen(s, SysStringLen(s)));
    if (!copy) net_abandon(E_OUTOFMEMORY);
  }
  SAFEARRAYBOUND grown = bound_of(array_);
  const ULONG last = grown.cElements;
  grown.cElements += 1;
  // A locked array cannot be resized.
  HRESULT hr = SafeArrayUnlock(array_);
  if (FAILED(hr)) net_abandon(hr);
  hr = SafeArrayRedim(array_, &grown);
  const HRESULT relocked = SafeArrayLock(array_);
  if (FAILED(hr)) net_abandon(hr);
  if (FAILED(relocked)) net_abandon(relocked);
  static_cast<BSTR*>(array_->pvData)[last] = copy.release();
  return S_OK;
}

LONG ArrayHolder::lower_bound() const {
  if (array_ == nullptr) net_abandon(E_FAIL);
  LONG lb = 0;
  const HRESULT hr = SafeArrayGetLBound(array_, 1, &lb);
  if (FAILED(hr)) net_abandon(hr);
  return lb;
}

LONG ArrayHolder::upper_bound() const {
  if (array_ == nullptr) net_abandon(E_FAIL);
  LONG ub = 0;
  const HRESULT hr = SafeArrayGetUBound(array_, 1, &ub);
  if (FAILED(hr)) net_abandon(hr);
  return ub;
}

int32_t ArrayHolder::count() const {
  const LONG lb = lower_bound();
  return upper_bound() - lb + 1;
}

BSTR ArrayHolder::element(LONG index) const {
  const LONG lb = lower_bound();
  const LONG ub = upper_bound();
  // Checked here: Wine's SafeArrayGetElement gives DISP_E_BADINDEX.
  if (index < lb || index > ub) net_abandon(E_INVALIDARG);
  return static_cast<BSTR*>(array_->pvData)[index - lb];
}

const uint8_t* ArrayHolder::bytes() const {
  if (array_ == nullptr) net_abandon(E_FAIL);
  return static_cast<const uint8_t*>(array_->pvData);
}

BSTR* ArrayHolder::strings() const {
  if (array_ == nullptr) net_abandon(E_FAIL);
  return static_cast<BSTR*>(array_->pvData);
}

void ArrayHolder::adopt(SAFEARRAY* array) {
  if (array == nullptr) net_abandon(E_INVALIDARG);
  VARTYPE vt = VT_EMPTY;
  const HRESULT hr = SafeArrayGetVartype(array, &vt);
  if (FAILED(hr)) net_abandon(hr);
  // Elements are read by index from the data block, which is only right for
  // one dimension.
  if (vt != vt_ || SafeArrayGetDim(array) != 1) net_abandon(E_INVALIDARG);
  reset();
  const HRESULT locked = SafeArrayLock(array);
  if (FAILED(locked)) net_abandon(locked);
  array_ = array;
}

void ArrayHolder::reset() noexcept {
  if (array_ == nullptr) return;
  if (FAILED(SafeArrayUnlock(array_))) return;
  if (FAILED(SafeArrayDestroy(array_))) return;
  array_ = nullptr;
}

SAFEARRAY** ArrayHolder::hand_out() noexcept {
  if (slot_ != nullptr) {
    detail::close_safearray(slot_);
    slot_ = nullptr;
  }
  if (array_ != nullptr) {
    SafeArrayUnlock(array_);
    slot_ = std::exchange(array_, nullptr);
  }
  return &slot_;
}

void ArrayHolder::take_back() {
  adopt(slot_);
  slot_ = nullptr;
}

ArrayHolder EmptyArray(VARTYPE elementType, uint32_t count) {
  ArrayHolder holder(elementType);
  const HRESULT hr = holder.create(count, 0);
  if (FAILED(hr)) net_abandon(hr);
  return holder;
}

// --- Packed texts and signatures -------------------------------------------

ArrayHolder MakeStringArray(uint32_t count, const char* packedText) {
  trace_debug(L"MakeStringArray called for '%d' strings", count);
  ArrayHolder array = EmptyArray();
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (packedText == nullptr) continue;
    const char* text = packedText + offset;
    const uint32_t length = bounded_length(text, STRING_ARRAY_TEXT_LIMIT + 1);
    if (length > STRING_ARRAY_TEXT_LIMIT) {
      trace_debug(L"Warning : string name exceeds MAX_PATH length - terminating string packaging");
      break;
    }
    // At most 260 characters and a terminator: 522 bytes.
    wchar_t wide[STRING_ARRAY_TEXT_LIMIT + 1];
    const int chars = MultiByteToWideChar(CP_THREAD_ACP, 0, text, static_cast<int>(length) + 1, wide,
                                          STRING_ARRAY_TEXT_LIMIT + 1);
    UniqueBstr converted;
    if (chars > 0) {
      converted.reset(SysAllocStringLen(wide, static_cast<UINT>(chars - 1)));
      if (!converted) net_abandon(E_OUTOFMEMORY);
    }
    trace_debug(L"String '%d' is '%s'", i, converted.get());
    array.append(converted.get());
    offset += length + 1;
  }
  return array;
}

ArrayHolder MakeSignatureArray(const void* signatureBuffer) {
  const char* at = static_cast<const char*>(signatureBuffer);
  const int32_t count = load_i32(at);
  if (count == -1) {
    trace_debug(L"MakeSignatureArray with undefined number of parameters");
    return EmptyArray(VT_BSTR, UNDEFINED_PARAMS_ELEMENTS);
  }
  trace_debug(L"MakeSignatureArray for '%d' parameters", count);
  at += 4;
  // The entries are counted first, so that the array is made once at its
  // final size rather than grown (unlock, resize, lock) for every name. The
  // entries after a negative length other than -1 cannot be located: the
  // array ends with the entries before it.
  int32_t entries = 0;
  for (const char* p = at; entries < count; ++entries) {
    const int32_t length = load_i32(p);
    if (length < -1) break;
    p += 4;
    if (length > 0) p += length;
  }
  ArrayHolder array = EmptyArray(VT_BSTR, static_cast<uint32_t>(entries));
  BSTR* slots = array.strings();
  // Each new name goes straight into its element; a repeat copies the
  // element that holds the name it repeats (null stays null).
  BSTR current = nullptr;
  for (int32_t i = 0; i < entries; ++i) {
    const int32_t length = load_i32(at);
    at += 4;
    if (length == -1) {
      trace_debug(L"    Repeating parameter: '%s'", current);
      if (current != nullptr) {
        slots[i] = SysAllocStringLen(current, SysStringLen(current));
        if (slots[i] == nullptr) net_abandon(E_OUTOFMEMORY);
      }
    } else {
      UniqueBstr name = CreateString(length, at);
      trace_debug(L"    Parameter: '%s'", name.get());
      current = slots[i] = name.release();
      at += length;
    }
  }
  return array;
}

int32_t DecodeSignatureArray(const ArrayHolder& array, void* signatureBuffer, bool repeatFlag) {
  char* at = static_cast<char*>(signatureBuffer);
  const int32_t count = load_i32(at);
  trace_debug(L"DecodeSignatureArray for '%d' parameters", count);
  at += 4;
  int32_t total = 0;
  BSTR previous = nullptr;  // owned by the array
  for (int32_t i = 0; i < count; ++i) {
    BSTR element = array.element(i);
    if (element == nullptr) continue;
    int32_t size;
    if (repeatFlag && same_name(element, previous)) {
      trace_debug(L"    Last parameter being repeated");
      store_i32(at, -1);
      size = 4;
    } else {
      trace_debug(L"    Parameter: '%s'", element);
      const int32_t written = write_ansi(element, at + 4);
      store_i32(at, written);
      size = 4 + written;
    }
    at += size;
    total += size;
    previous = element;
  }
  return total;
}

int32_t ReturnMethodParams(const ArrayHolder& array, void* signatureBuffer) {
  trace_debug(L"ReturnMethodParams");
  sig_set_count(signatureBuffer, array.upper_bound() + 1);
  return DecodeSignatureArray(array, signatureBuffer, true);
}

int32_t ReturnGenericParams(const ArrayHolder& array, void* signatureBuffer) {
  trace_debug(L"ReturnGenericParams");
  return DecodeSignatureArray(array, signatureBuffer, false);
}

}  // namespace vetaid
