// Export-name listing over the bytes of a PE file, 32- or 64-bit.
//
// VA_GET_EXPORTS maps a library and hands the mapping to this parser, which
// knows nothing of Windows: it reads one byte span, so that it can be tested
// natively under AddressSanitizer with hand-made images and fuzzed. Every
// offset it derives (DOS header, e_lfanew, NT headers, optional header, data
// directory, section table, export directory, name-pointer table, names) is
// checked against the span before it is read; a malformed file ends in
// `PeListing::Refused`, never in a read outside the span. Offsets are computed
// in 64 bits, so no field can wrap one around.
//
// Two layouts: a file mapped as it lies on disk (ImageLoad), where an RVA is
// turned into a file offset through the first section that holds it, and a
// module mapped as an image (LoadLibraryExA), where an RVA is the offset.
//
// The names listed are those stored back to back from the name that the
// first entry of the name-pointer table points at, as many as the export
// directory's NumberOfNames: the linker writes them that way, in the order of
// the table, and the other entries of the table are not followed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vetaid {

enum class PeLayout {
  File,   // as on disk: RVAs go through the section table
  Image,  // as mapped by the loader: an RVA is an offset from the base
};

enum class PeListing {
  Refused,  // no list: malformed, export directory at RVA 0, or no names
  Empty,    // no export directory (or, for an image, no PE headers at all)
  Names,    // `count` names from offset `first`
};

// What pe_find_export_names found. `first`, `count` and `bytes` are set only
// for PeListing::Names.
struct PeNames {
  PeListing listing;
  uint32_t first;  // offset in the span of the first name
  uint32_t count;  // number of names, at least 1
  uint32_t bytes;  // sum of (length + 1) over the names
};

// Finds the exported names of the PE file whose `size` bytes start at
// `image`. For PeLayout::Image a missing MZ or PE signature or a missing
// optional header gives Empty; for PeLayout::File a missing signature is
// Refused (such a file is not an image at all). Refused also when a header,
// the section table, the export directory, the name-pointer table or a name
// lies partly outside the span, when an RVA lies in no section (File), and
// when the block for the names would not fit in 32 bits. Cannot fail
// otherwise.
PeNames pe_find_export_names(const uint8_t* image, size_t size, PeLayout layout) noexcept;

// The export list block that VA_GET_EXPORTS hands to the compiler, n names
// (native byte order, 4-byte addresses):
//
//   OFFSET       WIDTH                   MEANING
//   0            4 x n                   address of each name's copy below,
//                                        in the order of the names
//   4 x n        4                       null address, the end of the list
//   4 x (n + 1)  sum of (length + 1)     the names, each with its NUL byte,
//                                        back to back in the same order
//
// An empty list is the 4-byte null address alone.
static_assert(sizeof(void*) == 4, "the export list holds 4-byte addresses");

// Bytes of the block for `names` (4 for Empty, 0 for Refused). Cannot fail.
size_t pe_export_block_size(const PeNames& names) noexcept;

// Lays out the block for `names`, read from the same span, into `block`,
// which holds pe_export_block_size(names) bytes. Cannot fail.
void pe_fill_export_block(const uint8_t* image, const PeNames& names, void* block) noexcept;

}  // namespace vetaid
