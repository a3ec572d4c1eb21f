// The compiler's data items, as the NET_ export tests lay them out: texts
// with their length words, out buffers and signature buffers, each filled
// with a sentinel so that a test can tell what an export wrote and what it
// left alone.
#pragma once

#include "netbridge/exports_calls.h"
#include "tests/fakes/fake_typeinfo.h"
#include "tests/support/vetaid_dll.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace vetaid::test {

// Fill byte of every buffer and value of every word that an export must not
// touch.
inline constexpr char SENTINEL = '#';
inline constexpr int32_t SENTINEL_WORD = 0x5A5A5A5A;

// Looks up a NET_ export by name with the signature of its declaration.
#define NET_EXPORT(var, name) VETAID_EXPORT(var, decltype(::name), #name)

// A text item (length word and bytes) that may also be written back: the
// bytes sit in a sentinel-filled buffer.
struct TextPair {
  explicit TextPair(const std::string& text = "", size_t room = 96)
      : length(static_cast<int32_t>(text.size())), bytes(room + text.size(), SENTINEL) {
    std::memcpy(bytes.data(), text.data(), text.size());
  }
  int32_t length;
  std::vector<char> bytes;

  char* data() { return bytes.data(); }
  // The first `length` bytes, as the export left them.
  std::string text() const { return std::string(bytes.data(), static_cast<size_t>(length)); }
  // True when bytes from `from` on still hold the sentinel.
  bool sentinel_from(size_t from) const {
    for (size_t i = from; i < bytes.size(); ++i)
      if (bytes[i] != SENTINEL) return false;
    return true;
  }
};

// An out text: a length word and a buffer, all sentinel.
struct OutText : TextPair {
  OutText() : TextPair("") { length = SENTINEL_WORD; }
  bool untouched() const { return length == SENTINEL_WORD && sentinel_from(0); }
};

// A SignatureBuffer. Entries given as nullopt are written as -1 (repeat).
struct SigBuffer {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1024, static_cast<uint8_t>(SENTINEL));

  SigBuffer() = default;
  SigBuffer(int32_t count, const std::vector<std::optional<std::string>>& entries) {
    size_t at = 0;
    put(at, count);
    for (const auto& e : entries) {
      put(at, e ? static_cast<int32_t>(e->size()) : -1);
      if (e) {
        std::memcpy(bytes.data() + at, e->data(), e->size());
        at += e->size();
      }
    }
  }
  void* data() { return bytes.data(); }
  int32_t count() const { return word(0); }
  bool untouched() const {
    for (uint8_t b : bytes)
      if (b != static_cast<uint8_t>(SENTINEL)) return false;
    return true;
  }
  int32_t word(size_t at) const {
    int32_t v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
  }
  // "count: [len text] [-1] ..." for `count()` entries; the sentinel after
  // the last entry is shown as "|#" when it is intact.
  std::string describe() const {
    std::string s = std::to_string(count()) + ":";
    size_t at = 4;
    for (int32_t i = 0; i < count() && at + 4 <= bytes.size(); ++i) {
      int32_t n = word(at);
      at += 4;
      if (n < 0) {
        s += " [" + std::to_string(n) + "]";
        continue;
      }
      if (at + static_cast<size_t>(n) > bytes.size()) return s + " [overrun]";
      s += " [" + std::to_string(n) + " " +
           std::string(reinterpret_cast<const char*>(bytes.data() + at), static_cast<size_t>(n)) + "]";
      at += static_cast<size_t>(n);
    }
    if (at < bytes.size() && bytes[at] == static_cast<uint8_t>(SENTINEL)) s += " |#";
    return s;
  }

 private:
  void put(size_t& at, int32_t v) {
    std::memcpy(bytes.data() + at, &v, sizeof v);
    at += sizeof v;
  }
};

// The recorded texts of an array, null elements as "<null>".
inline std::vector<std::string> texts_of(const Arr& a) {
  std::vector<std::string> out;
  for (const Text& t : a.strings) out.push_back(t ? std::string(t->begin(), t->end()) : "<null>");
  return out;
}
inline std::string narrow(const Text& t) {
  return t ? std::string(t->begin(), t->end()) : std::string("<null>");
}

// A wide text made from plain ASCII.
inline std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace vetaid::test
