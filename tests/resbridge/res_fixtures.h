// Small input files of our own making for the resource writer: icons built
// pixel by pixel, a manifest, and a reader of the .res files written.
#pragma once

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace resfix {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
inline uint16_t get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
inline uint32_t get32(const Bytes& b, size_t at) { return get16(b, at) | uint32_t{get16(b, at + 2)} << 16; }

// One 32-bit image of `size` x `size` pixels as an icon stores it: a
// BITMAPINFOHEADER of double height, the colour rows, then the AND mask.
inline Bytes icon_image(int size, uint32_t argb) {
  Bytes b;
  put32(b, 40);
  put32(b, size);
  put32(b, 2 * size);
  put16(b, 1);
  put16(b, 32);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  for (int i = 0; i < size * size; ++i) put32(b, argb);
  const int mask_row = (size + 31) / 32 * 4;
  b.insert(b.end(), static_cast<size_t>(mask_row * size), 0);
  return b;
}

// An .ico file with one image per size. With `zero_planes` the directory
// leaves planes and bit count 0, as some icon editors do.
inline Bytes ico_file(const std::vector<int>& sizes, bool zero_planes = false) {
  std::vector<Bytes> images;
  for (int s : sizes) images.push_back(icon_image(s, 0xFF000000u | static_cast<uint32_t>(s) * 0x010203u));
  Bytes b;
  put16(b, 0);
  put16(b, 1);
  put16(b, static_cast<uint32_t>(images.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    b.push_back(static_cast<uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]));
    b.push_back(static_cast<uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]));
    b.push_back(0);
    b.push_back(0);
    put16(b, zero_planes ? 0 : 1);
    put16(b, zero_planes ? 0 : 32);
    put32(b, static_cast<uint32_t>(images[i].size()));
    put32(b, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const Bytes& image : images) b.insert(b.end(), image.begin(), image.end());
  return b;
}

inline const char kManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
    "  <assemblyIdentity version=\"1.2.3.4\" name=\"Vetaid.ResourceProbe\" type=\"win32\"/>\r\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
    "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"
    "</requestedPrivileges></security></trustInfo>\r\n"
    "</assembly>\r\n";

inline bool write_file(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}
inline bool write_file(const std::string& path, const Bytes& data) {
  return write_file(path, data.data(), data.size());
}

inline bool read_file(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

inline bool file_exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// One entry of a .res file whose type and name are ordinals.
struct ResEntry {
  uint16_t type, name, flags, language;
  Bytes data;
};

// Splits a .res file into its entries, checking the framing on the way:
// 32-byte ordinal headers, 4-byte alignment, sizes inside the file. Returns
// false on the first fault.
inline bool read_res(const Bytes& file, std::vector<ResEntry>& entries) {
  entries.clear();
  size_t at = 0;
  while (at < file.size()) {
    if (at % 4 != 0 || file.size() - at < 32) return false;
    const uint32_t data_size = get32(file, at), header_size = get32(file, at + 4);
    if (header_size != 32 || get16(file, at + 8) != 0xFFFF || get16(file, at + 12) != 0xFFFF) return false;
    if (data_size > file.size() - at - 32) return false;
    ResEntry e{get16(file, at + 10), get16(file, at + 14), get16(file, at + 20), get16(file, at + 22),
               Bytes(file.begin() + at + 32, file.begin() + at + 32 + data_size)};
    entries.push_back(std::move(e));
    at += 32 + (data_size + 3) / 4 * 4;
  }
  return at == file.size();
}

}  // namespace resfix
