// The Win32 resource file (.res) that the resource compiler and the linker
// read, built in memory.
//
// A .res file is a run of entries, each a header and its data, every part
// starting on a 4-byte boundary. The first entry is an empty one (all zero
// but HeaderSize 32 and type and name ordinal 0) that marks a 32-bit file.
// Our entries name their type and name by ordinal only, so every header is
// 32 bytes:
//
//   OFFSET WIDTH MEANING
//        0     4 DataSize: bytes of data after the header (padding excluded)
//        4     4 HeaderSize: 32
//        8     4 type: 0xFFFF then the type ordinal (RT_ICON, ...)
//       12     4 name: 0xFFFF then the name ordinal
//       16     4 DataVersion: 0
//       20     2 MemoryFlags (MOVEABLE 0x10, PURE 0x20, DISCARDABLE 0x1000)
//       22     2 LanguageId
//       24     4 Version: 0
//       28     4 Characteristics: 0
//       32     - data, then zero padding to a multiple of 4
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace reswriter {

using Bytes = std::vector<uint8_t>;

struct ResEntry {
  uint16_t type;         // RT_* ordinal
  uint16_t name;         // name ordinal
  uint16_t memoryFlags;  // RES_MOVEABLE | ...
  uint16_t language;     // LANGID
  Bytes data;
};

constexpr uint16_t RES_MOVEABLE = 0x0010;
constexpr uint16_t RES_PURE = 0x0020;
constexpr uint16_t RES_DISCARDABLE = 0x1000;

// The whole file: the leading empty entry, then `entries` in order.
// Throws std::bad_alloc when memory is short.
Bytes res_file_bytes(const std::vector<ResEntry>& entries);

// One image of an .ico file with its directory fields.
struct IconImage {
  uint8_t width, height, colorCount, reserved;
  uint16_t planes, bitCount;
  Bytes data;
};

// Splits an .ico file into its images. Planes and bit count left 0 in the
// directory are taken from the image's own bitmap header when it has one.
// Returns false, with `images` empty, when the file is not a well-formed icon
// file (wrong header, no images, a directory or image outside the file).
// Throws std::bad_alloc when memory is short.
bool res_parse_ico(const uint8_t* file, size_t size, std::vector<IconImage>& images);

// The RT_GROUP_ICON data for `images`, whose RT_ICON names are firstId,
// firstId + 1, ... Throws std::bad_alloc when memory is short.
Bytes res_group_icon(const std::vector<IconImage>& images, uint16_t firstId);

// Reads "major.minor.build.revision" into the two 32-bit halves of a binary
// version. Missing trailing parts are 0; parts may also be separated by
// commas and spaces, as in a resource script; the text may go on after the
// numbers ("1.0 beta"). Returns false, leaving ms and ls alone, when the text
// does not start with a number or a part exceeds 65535.
bool res_parse_version(const std::u16string& text, uint32_t& ms, uint32_t& ls);

struct VersionInfo {
  std::vector<std::pair<std::u16string, std::u16string>> strings;  // in order
  uint32_t fileVersionMS = 0, fileVersionLS = 0;
  uint32_t productVersionMS = 0, productVersionLS = 0;
  uint16_t language = 0;
  uint16_t codePage = 1200;
};

// The RT_VERSION data: VS_VERSIONINFO with its fixed part, one string table
// keyed by language and code page, and the matching translation.
// Returns false when the strings do not fit the format's 16-bit lengths
// (64 KB in all). Throws std::bad_alloc when memory is short.
bool res_version_info(const VersionInfo& info, Bytes& out);

}  // namespace reswriter
