#include "trace/trace_format.h"

#include <cstdint>

namespace vetaid {
namespace {

// Writes into a bounded buffer while counting the whole length, so that the
// same walk measures (capacity 0) and expands. Counts in 64 bits: widths of
// up to 2^31 - 1 can be added many times without wrapping.
class Sink {
 public:
  Sink(wchar_t* out, size_t capacity) noexcept
      : out_(capacity == 0 ? nullptr : out), room_(out_ == nullptr ? 0 : capacity - 1) {}

  void put(wchar_t c) noexcept { repeat(c, 1); }

  void repeat(wchar_t c, uint64_t count) noexcept {
    for (uint64_t i = 0, fit = fitting(count); i < fit; ++i) out_[length_++] = c;
    total_ += count;
  }

  void text(const wchar_t* s, uint64_t count) noexcept {
    for (uint64_t i = 0, fit = fitting(count); i < fit; ++i) out_[length_++] = s[i];
    total_ += count;
  }

  bool too_long() const noexcept { return total_ > TRACE_MAX_CHARS; }

  size_t finish() noexcept {
    if (out_ != nullptr) out_[length_] = L'\0';
    return too_long() ? TRACE_FORMAT_TOO_LONG : static_cast<size_t>(total_);
  }

 private:
  uint64_t fitting(uint64_t count) const noexcept {
    uint64_t left = room_ - length_;
    return count < left ? count : left;
  }

  wchar_t* out_;       // null when measuring
  size_t room_;        // characters that fit before the terminator
  size_t length_ = 0;  // characters written
  uint64_t total_ = 0;
};

struct Spec {
  bool left = false;  // '-'
  bool zero = false;  // '0'
  bool plus = false;  // '+'
  bool space = false; // ' '
  bool alt = false;   // '#'
  uint32_t width = 0;
  bool hasPrecision = false;
  uint32_t precision = 0;
  bool half = false;  // 'h'
};

// Reads a decimal field; saturates well above TRACE_MAX_CHARS so that a
// huge width is seen as too long instead of wrapping.
uint32_t read_number(const wchar_t*& p) noexcept {
  uint32_t value = 0;
  while (*p >= L'0' && *p <= L'9') {
    uint32_t digit = static_cast<uint32_t>(*p - L'0');
    value = value > (0x7FFFFFFF - digit) / 10 ? 0x7FFFFFFF : value * 10 + digit;
    ++p;
  }
  return value;
}

void pad_and_text(Sink& sink, const Spec& spec, const wchar_t* s, uint64_t n) noexcept {
  uint64_t fill = spec.width > n ? spec.width - n : 0;
  if (!spec.left) sink.repeat(L' ', fill);
  sink.text(s, n);
  if (spec.left) sink.repeat(L' ', fill);
}

void put_string(Sink& sink, const Spec& spec, const wchar_t* s) noexcept {
  static const wchar_t null_text[] = L"(null)";
  if (s == nullptr) s = null_text;
  // Measure only as far as the precision allows: the string need not be
  // terminated beyond it.
  uint64_t n = 0;
  while ((!spec.hasPrecision || n < spec.precision) && s[n] != L'\0') ++n;
  pad_and_text(sink, spec, s, n);
}

void put_integer(Sink& sink, const Spec& spec, wchar_t type, uint32_t bits) noexcept {
  bool is_signed = type == L'd' || type == L'i';
  if (spec.half) bits = is_signed ? static_cast<uint32_t>(static_cast<int16_t>(bits)) : (bits & 0xFFFF);
  bool negative = is_signed && static_cast<int32_t>(bits) < 0;
  uint32_t magnitude = negative ? 0u - bits : bits;

  wchar_t digits[12];
  int count = 0;
  unsigned base = (type == L'x' || type == L'X') ? 16 : 10;
  const wchar_t* alphabet = type == L'x' ? L"0123456789abcdef" : L"0123456789ABCDEF";
  // printf prints nothing for a zero with precision 0.
  if (!(magnitude == 0 && spec.hasPrecision && spec.precision == 0)) {
    do {
      digits[count++] = alphabet[magnitude % base];
      magnitude /= base;
    } while (magnitude != 0);
  }

  wchar_t prefix[2];
  int prefix_count = 0;
  if (negative) {
    prefix[prefix_count++] = L'-';
  } else if (is_signed && spec.plus) {
    prefix[prefix_count++] = L'+';
  } else if (is_signed && spec.space) {
    prefix[prefix_count++] = L' ';
  } else if (base == 16 && spec.alt && bits != 0) {
    prefix[prefix_count++] = L'0';
    prefix[prefix_count++] = type;
  }

  uint64_t precision_zeros = spec.hasPrecision && spec.precision > static_cast<uint32_t>(count)
                                 ? spec.precision - count
                                 : 0;
  uint64_t body = prefix_count + precision_zeros + count;
  uint64_t fill = spec.width > body ? spec.width - body : 0;
  // A precision turns the '0' flag off, as in printf.
  bool zero_fill = spec.zero && !spec.left && !spec.hasPrecision;

  if (!spec.left && !zero_fill) sink.repeat(L' ', fill);
  sink.text(prefix, prefix_count);
  if (zero_fill) sink.repeat(L'0', fill);
  sink.repeat(L'0', precision_zeros);
  for (int i = count - 1; i >= 0; --i) sink.put(digits[i]);
  if (spec.left) sink.repeat(L' ', fill);
}

}  // namespace

size_t trace_format(wchar_t* out, size_t capacity, const wchar_t* format, va_list args) noexcept {
  Sink sink(out, capacity);
  const wchar_t* p = format ? format : L"";
  while (*p != L'\0' && !sink.too_long()) {
    if (*p != L'%') {
      sink.put(*p++);
      continue;
    }
    const wchar_t* start = p++;
    Spec spec;
    for (;; ++p) {
      if (*p == L'-') spec.left = true;
      else if (*p == L'0') spec.zero = true;
      else if (*p == L'+') spec.plus = true;
      else if (*p == L' ') spec.space = true;
      else if (*p == L'#') spec.alt = true;
      else break;
    }
    spec.width = read_number(p);
    if (*p == L'.') {
      ++p;
      spec.hasPrecision = true;
      spec.precision = read_number(p);
    }
    if (*p == L'h') {
      spec.half = true;
      ++p;
    } else if (*p == L'l') {
      ++p;
    }
    wchar_t type = *p;
    switch (type) {
      case L's':
        put_string(sink, spec, va_arg(args, const wchar_t*));
        break;
      case L'd':
      case L'i':
      case L'u':
      case L'x':
      case L'X':
        put_integer(sink, spec, type, va_arg(args, uint32_t));
        break;
      case L'c': {
        wchar_t c = static_cast<wchar_t>(va_arg(args, int));
        pad_and_text(sink, spec, &c, 1);
        break;
      }
      case L'%':
        sink.put(L'%');
        break;
      default:
        // Not a conversion we know (or the format ended inside one): copy it.
        sink.text(start, static_cast<uint64_t>(p - start));
        continue;
    }
    ++p;
  }
  return sink.finish();
}

}  // namespace vetaid
