// Icon files of our own making, built pixel by pixel.
#pragma once

#include <cstdint>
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

}  // namespace resfix
