#include "tools/pe_exports.h"

#include <cstring>

namespace vetaid {
namespace {

constexpr uint16_t MZ_SIGNATURE = 0x5A4D;
constexpr uint32_t PE_SIGNATURE = 0x00004550;
constexpr uint16_t MACHINE_I386 = 0x14C;
constexpr uint16_t MAGIC_PE32 = 0x10B;

// Offsets within the headers that the listing reads.
constexpr uint64_t DOS_LFANEW = 60;           // e_lfanew, 4 bytes
constexpr uint64_t NT_MACHINE = 4;            // from the PE signature
constexpr uint64_t NT_SECTION_COUNT = 6;
constexpr uint64_t NT_OPTIONAL_SIZE = 20;
constexpr uint64_t NT_OPTIONAL = 24;          // the optional header
constexpr uint64_t OPT_EXPORT_DIR_32 = 96;    // RVA, then size
constexpr uint64_t OPT_EXPORT_DIR_64 = 112;
constexpr uint64_t SECTION_HEADER_SIZE = 40;  // VirtualSize 8, VirtualAddress 12,
                                              // SizeOfRawData 16, PointerToRawData 20
constexpr uint64_t EXPORT_DIR_SIZE = 40;      // NumberOfNames 24, AddressOfNames 32

// A byte span with bounds-checked little-endian reads. `fits` is the one
// question every caller asks before it reads.
struct Span {
  const uint8_t* data;
  uint64_t size;

  bool fits(uint64_t off, uint64_t len) const { return off <= size && len <= size - off; }
  uint16_t u16(uint64_t off) const { return uint16_t(data[off] | data[off + 1] << 8); }
  uint32_t u32(uint64_t off) const {
    return uint32_t(data[off]) | uint32_t(data[off + 1]) << 8 | uint32_t(data[off + 2]) << 16 |
           uint32_t(data[off + 3]) << 24;
  }
};

// Where the section table lies; only a File layout has one to consult.
struct Sections {
  uint64_t table;
  uint32_t count;
};

constexpr uint64_t NOWHERE = ~uint64_t{0};

// The offset of `len` bytes at `rva`, or NOWHERE when they are not all in
// the span or the RVA lies in no section.
uint64_t locate(const Span& s, PeLayout layout, const Sections& secs, uint32_t rva, uint64_t len) {
  uint64_t off = NOWHERE;
  if (layout == PeLayout::Image) {
    off = rva;
  } else {
    for (uint32_t i = 0; i < secs.count; ++i) {
      uint64_t h = secs.table + SECTION_HEADER_SIZE * i;
      uint32_t extent = s.u32(h + 8);
      uint32_t va = s.u32(h + 12);
      if (extent == 0) extent = s.u32(h + 16);
      if (va <= rva && rva < uint64_t{va} + extent) {
        off = uint64_t{s.u32(h + 20)} + (rva - va);
        break;
      }
    }
  }
  return off != NOWHERE && s.fits(off, len) ? off : NOWHERE;
}

constexpr PeNames refused() { return {PeListing::Refused, 0, 0, 0}; }
constexpr PeNames empty() { return {PeListing::Empty, 0, 0, 0}; }

}  // namespace

PeNames pe_find_export_names(const uint8_t* image, size_t size, PeLayout layout) noexcept {
  const Span s{image, size};
  // A loaded module without PE headers is listed as empty; a file without
  // them is no image at all.
  const PeNames unsigned_image = layout == PeLayout::Image ? empty() : refused();

  if (!s.fits(0, DOS_LFANEW + 4) || s.u16(0) != MZ_SIGNATURE) return unsigned_image;
  const uint64_t nt = s.u32(DOS_LFANEW);
  if (!s.fits(nt, 4) || s.u32(nt) != PE_SIGNATURE) return unsigned_image;
  if (!s.fits(nt, NT_OPTIONAL)) return refused();

  const uint16_t optional_size = s.u16(nt + NT_OPTIONAL_SIZE);
  if (optional_size == 0) return empty();
  const uint64_t opt = nt + NT_OPTIONAL;
  if (!s.fits(opt, 2)) return refused();

  // The file form tells the layout by the optional header's Magic, the image
  // form by the machine, as each was read before.
  const bool pe32 = layout == PeLayout::File ? s.u16(opt) == MAGIC_PE32
                                             : s.u16(nt + NT_MACHINE) == MACHINE_I386;
  const uint64_t dir_entry = pe32 ? OPT_EXPORT_DIR_32 : OPT_EXPORT_DIR_64;
  // A directory entry beyond the optional header's stated size is not there:
  // the bytes at its place belong to the section table.
  if (dir_entry + 8 > optional_size) return empty();
  if (!s.fits(opt + dir_entry, 8)) return refused();
  const uint32_t dir_rva = s.u32(opt + dir_entry);
  const uint32_t dir_size = s.u32(opt + dir_entry + 4);
  if (dir_size == 0) return empty();
  if (dir_rva == 0) return refused();

  Sections secs{opt + optional_size, s.u16(nt + NT_SECTION_COUNT)};
  if (layout == PeLayout::File && !s.fits(secs.table, SECTION_HEADER_SIZE * secs.count)) {
    return refused();
  }

  const uint64_t dir = locate(s, layout, secs, dir_rva, EXPORT_DIR_SIZE);
  if (dir == NOWHERE) return refused();
  const uint32_t count = s.u32(dir + 24);
  if (count == 0) return refused();
  const uint64_t table = locate(s, layout, secs, s.u32(dir + 32), uint64_t{4} * count);
  if (table == NOWHERE) return refused();
  const uint64_t first = locate(s, layout, secs, s.u32(table), 1);
  if (first == NOWHERE) return refused();

  // Each name takes at least one byte, so the walk ends within the span.
  uint64_t p = first;
  for (uint32_t i = 0; i < count; ++i) {
    const void* nul = std::memchr(s.data + p, 0, size_t(s.size - p));
    if (nul == nullptr) return refused();
    p = uint64_t(static_cast<const uint8_t*>(nul) - s.data) + 1;
  }
  const uint64_t bytes = p - first;
  if (uint64_t{4} * (uint64_t{count} + 1) + bytes > SIZE_MAX) return refused();
  return {PeListing::Names, uint32_t(first), count, uint32_t(bytes)};
}

size_t pe_export_block_size(const PeNames& names) noexcept {
  switch (names.listing) {
    case PeListing::Names: return 4 * (size_t{names.count} + 1) + names.bytes;
    case PeListing::Empty: return 4;
    case PeListing::Refused: break;
  }
  return 0;
}

void pe_fill_export_block(const uint8_t* image, const PeNames& names, void* block) noexcept {
  auto* slots = static_cast<char**>(block);
  if (names.listing != PeListing::Names) {
    if (names.listing == PeListing::Empty) slots[0] = nullptr;
    return;
  }
  char* copy = static_cast<char*>(block) + 4 * (size_t{names.count} + 1);
  std::memcpy(copy, image + names.first, names.bytes);
  for (uint32_t i = 0; i < names.count; ++i) {
    slots[i] = copy;
    copy += std::strlen(copy) + 1;
  }
  slots[names.count] = nullptr;
}

}  // namespace vetaid
