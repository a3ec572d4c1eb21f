#include "components/reswriter/res_file.h"

#include <cstring>

namespace reswriter {
namespace {

void put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}
void set16(Bytes& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void pad4(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}
void put_text(Bytes& out, const std::u16string& text) {
  for (char16_t c : text) put16(out, c);
  put16(out, 0);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | uint32_t{get16(p + 2)} << 16; }

void put_entry(Bytes& out, uint16_t type, uint16_t name, uint16_t flags, uint16_t language,
               const Bytes& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  put32(out, 32);
  put16(out, 0xFFFF);
  put16(out, type);
  put16(out, 0xFFFF);
  put16(out, name);
  put32(out, 0);
  put16(out, flags);
  put16(out, language);
  put32(out, 0);
  put32(out, 0);
  out.insert(out.end(), data.begin(), data.end());
  pad4(out);
}

// A version-information block: wLength, wValueLength, wType, the key, the
// value, then its children, each part 4-byte aligned relative to the start
// of the resource. `value_length` counts bytes for binary values and UTF-16
// units for text ones, as the readers expect.
size_t begin_block(Bytes& out, const std::u16string& key, uint16_t type) {
  pad4(out);
  const size_t at = out.size();
  put16(out, 0);
  put16(out, 0);
  put16(out, type);
  put_text(out, key);
  pad4(out);
  return at;
}
// Returns false when the block is too long for its 16-bit length.
bool end_block(Bytes& out, size_t at, size_t value_length) {
  if (out.size() - at > 0xFFFF || value_length > 0xFFFF) return false;
  set16(out, at, static_cast<uint16_t>(out.size() - at));
  set16(out, at + 2, static_cast<uint16_t>(value_length));
  return true;
}

}  // namespace

Bytes res_file_bytes(const std::vector<ResEntry>& entries) {
  Bytes out;
  put_entry(out, 0, 0, 0, 0, {});
  for (const ResEntry& e : entries) put_entry(out, e.type, e.name, e.memoryFlags, e.language, e.data);
  return out;
}

bool res_parse_ico(const uint8_t* file, size_t size, std::vector<IconImage>& images) {
  images.clear();
  constexpr size_t kHeader = 6, kEntry = 16;
  if (size < kHeader || get16(file) != 0 || get16(file + 2) != 1) return false;
  const size_t count = get16(file + 4);
  if (count == 0 || size < kHeader + count * kEntry) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = file + kHeader + i * kEntry;
    const uint32_t bytes = get32(e + 8), offset = get32(e + 12);
    if (bytes == 0 || offset < kHeader + count * kEntry || offset > size || bytes > size - offset) {
      images.clear();
      return false;
    }
    IconImage image{e[0], e[1], e[2], e[3], get16(e + 4), get16(e + 6),
                    Bytes(file + offset, file + offset + bytes)};
    // A BITMAPINFOHEADER (40 bytes) knows what the directory left out.
    if ((image.planes == 0 || image.bitCount == 0) && bytes >= 40 && get32(image.data.data()) == 40) {
      if (image.planes == 0) image.planes = get16(image.data.data() + 12);
      if (image.bitCount == 0) image.bitCount = get16(image.data.data() + 14);
    }
    images.push_back(std::move(image));
  }
  return true;
}

Bytes res_group_icon(const std::vector<IconImage>& images, uint16_t firstId) {
  // GRPICONDIR: reserved, type 1, count; then 14-byte entries that end in the
  // RT_ICON name instead of a file offset.
  Bytes out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<uint16_t>(images.size()));
  uint16_t id = firstId;
  for (const IconImage& image : images) {
    out.push_back(image.width);
    out.push_back(image.height);
    out.push_back(image.colorCount);
    out.push_back(image.reserved);
    put16(out, image.planes);
    put16(out, image.bitCount);
    put32(out, static_cast<uint32_t>(image.data.size()));
    put16(out, id++);
  }
  return out;
}

bool res_parse_version(const std::u16string& text, uint32_t& ms, uint32_t& ls) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t i = 0, n = 0;
  auto is_digit = [&](size_t k) { return k < text.size() && text[k] >= u'0' && text[k] <= u'9'; };
  while (n < 4 && is_digit(i)) {
    uint32_t v = 0;
    for (; is_digit(i); ++i) {
      v = v * 10 + (text[i] - u'0');
      if (v > 0xFFFF) return false;
    }
    parts[n++] = v;
    // One separator (dot or comma, with spaces around it) leads to the next part.
    size_t j = i;
    while (j < text.size() && text[j] == u' ') ++j;
    if (j >= text.size() || (text[j] != u'.' && text[j] != u',')) break;
    ++j;
    while (j < text.size() && text[j] == u' ') ++j;
    i = j;
  }
  if (n == 0) return false;
  ms = parts[0] << 16 | parts[1];
  ls = parts[2] << 16 | parts[3];
  return true;
}

bool res_version_info(const VersionInfo& info, Bytes& out) {
  out.clear();
  const size_t root = begin_block(out, u"VS_VERSION_INFO", 0);
  // VS_FIXEDFILEINFO
  put32(out, 0xFEEF04BD);                    // dwSignature
  put32(out, 0x00010000);                    // dwStrucVersion
  put32(out, info.fileVersionMS);
  put32(out, info.fileVersionLS);
  put32(out, info.productVersionMS);
  put32(out, info.productVersionLS);
  put32(out, 0x3F);                          // dwFileFlagsMask: VS_FFI_FILEFLAGSMASK
  put32(out, 0);                             // dwFileFlags
  put32(out, 0x00040004);                    // dwFileOS: VOS_NT_WINDOWS32
  put32(out, 0);                             // dwFileType: VFT_UNKNOWN
  put32(out, 0);                             // dwFileSubtype
  put32(out, 0);                             // dwFileDateMS
  put32(out, 0);                             // dwFileDateLS
  constexpr uint16_t kFixedSize = 52;

  const size_t string_file = begin_block(out, u"StringFileInfo", 1);
  static const char16_t hex[] = u"0123456789ABCDEF";
  std::u16string key;
  for (uint32_t v = uint32_t{info.language} << 16 | info.codePage, shift = 32; shift > 0;) {
    shift -= 4;
    key += hex[(v >> shift) & 0xF];
  }
  const size_t table = begin_block(out, key, 1);
  for (const auto& [name, value] : info.strings) {
    const size_t s = begin_block(out, name, 1);
    put_text(out, value);
    if (!end_block(out, s, value.size() + 1)) return false;
  }
  if (!end_block(out, table, 0) || !end_block(out, string_file, 0)) return false;

  const size_t var_file = begin_block(out, u"VarFileInfo", 1);
  const size_t var = begin_block(out, u"Translation", 0);
  put16(out, info.language);
  put16(out, info.codePage);
  end_block(out, var, 4);
  end_block(out, var_file, 0);
  return end_block(out, root, kFixedSize);
}

}  // namespace reswriter
