// The export-list parser over hand-made PE files. Each image is copied into a
// heap block of exactly its size before it is parsed, so that a read past the
// end is caught by AddressSanitizer in the native build.
#include "tools/pe_exports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vetaid {
namespace {

// Where the builder put the fields that the cases damage.
struct Offsets {
  size_t nt;           // PE signature
  size_t optional;     // optional header
  size_t export_dir;   // data-directory entry of the export directory
  size_t section;      // the one section header
  size_t directory;    // the export directory itself
  size_t name_table;   // the name-pointer table
  size_t names;        // the first name
};

struct Pe {
  std::vector<uint8_t> bytes;
  Offsets at;
};

void put16(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  b[off] = uint8_t(v);
  b[off + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

constexpr uint32_t SECTION_RVA = 0x2000;
constexpr size_t FILE_DATA = 0x200;  // where the section's bytes lie on disk

// A library with one section, .edata, that holds the export directory, the
// name-pointer table and the names, back to back; the names end the file.
// For PeLayout::Image the section lies at its RVA, as the loader maps it.
Pe make_pe(const std::vector<std::string>& names, PeLayout layout, bool pe64 = false) {
  const size_t data = layout == PeLayout::File ? FILE_DATA : SECTION_RVA;
  const uint32_t optional_size = pe64 ? 240 : 224;
  Pe pe;
  pe.at.nt = 0x80;
  pe.at.optional = pe.at.nt + 24;
  pe.at.export_dir = pe.at.optional + (pe64 ? 112 : 96);
  pe.at.section = pe.at.optional + optional_size;
  pe.at.directory = data;
  pe.at.name_table = data + 40;
  pe.at.names = pe.at.name_table + 4 * names.size();
  size_t end = pe.at.names;
  for (const auto& n : names) end += n.size() + 1;
  const uint32_t section_size = uint32_t(end - data);

  auto& b = pe.bytes;
  b.assign(end, 0);
  put16(b, 0, 0x5A4D);
  put32(b, 60, uint32_t(pe.at.nt));
  put32(b, pe.at.nt, 0x00004550);
  put16(b, pe.at.nt + 4, pe64 ? 0x8664 : 0x14C);
  put16(b, pe.at.nt + 6, 1);
  put16(b, pe.at.nt + 20, optional_size);
  put16(b, pe.at.optional, pe64 ? 0x20B : 0x10B);
  put32(b, pe.at.export_dir, SECTION_RVA);
  put32(b, pe.at.export_dir + 4, section_size);
  std::memcpy(&b[pe.at.section], ".edata", 6);
  put32(b, pe.at.section + 8, section_size);
  put32(b, pe.at.section + 12, SECTION_RVA);
  put32(b, pe.at.section + 16, section_size);
  put32(b, pe.at.section + 20, uint32_t(FILE_DATA));

  auto rva = [&](size_t off) { return uint32_t(off - data + SECTION_RVA); };
  put32(b, pe.at.directory + 24, uint32_t(names.size()));
  put32(b, pe.at.directory + 32, rva(pe.at.name_table));
  size_t p = pe.at.names;
  for (size_t i = 0; i < names.size(); ++i) {
    put32(b, pe.at.name_table + 4 * i, rva(p));
    std::memcpy(&b[p], names[i].c_str(), names[i].size() + 1);
    p += names[i].size() + 1;
  }
  return pe;
}

// Parses an exact-size heap copy of `bytes`.
PeNames parse(const std::vector<uint8_t>& bytes, PeLayout layout, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), bytes.data(), size);
  return pe_find_export_names(copy.get(), size, layout);
}
PeNames parse(const std::vector<uint8_t>& bytes, PeLayout layout) {
  return parse(bytes, layout, bytes.size());
}

// The block's names, read through its address array.
std::vector<std::string> block_names(const std::vector<uint8_t>& bytes, const PeNames& found) {
  std::vector<char> block(pe_export_block_size(found));
  pe_fill_export_block(bytes.data(), found, block.data());
  std::vector<std::string> out;
  for (char* const* slot = reinterpret_cast<char* const*>(block.data()); *slot; ++slot) {
    out.emplace_back(*slot);
  }
  return out;
}

const std::vector<std::string> ALPHA_BETA{"Alpha", "Beta"};

TEST(PeExports, ListsNamesInBothLayoutsAndBothWidths) {
  struct Case {
    const char* what;
    PeLayout layout;
    bool pe64;
  } cases[] = {
      {"file, 32-bit", PeLayout::File, false},
      {"file, 64-bit", PeLayout::File, true},
      {"image, 32-bit", PeLayout::Image, false},
      {"image, 64-bit", PeLayout::Image, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pe pe = make_pe(ALPHA_BETA, c.layout, c.pe64);
    PeNames found = parse(pe.bytes, c.layout);
    ASSERT_EQ(found.listing, PeListing::Names);
    EXPECT_EQ(found.first, pe.at.names);
    EXPECT_EQ(found.count, 2u);
    EXPECT_EQ(found.bytes, 11u);
    EXPECT_EQ(block_names(pe.bytes, found), ALPHA_BETA);
  }
}

TEST(PeExports, BlockHoldsAddressesThenNamesIn23Bytes) {
  Pe pe = make_pe(ALPHA_BETA, PeLayout::File);
  PeNames found = parse(pe.bytes, PeLayout::File);
  ASSERT_EQ(pe_export_block_size(found), 23u);
  std::vector<char> block(23, '\x55');
  pe_fill_export_block(pe.bytes.data(), found, block.data());
  char* slots[3];
  std::memcpy(slots, block.data(), sizeof slots);
  EXPECT_EQ(slots[0], block.data() + 12);
  EXPECT_EQ(slots[1], block.data() + 18);
  EXPECT_EQ(slots[2], nullptr);
  EXPECT_EQ(std::string(block.data() + 12, 11), std::string("Alpha\0Beta\0", 11));
}

TEST(PeExports, EmptyListIsOneNullAddress) {
  PeNames none{PeListing::Empty, 0, 0, 0};
  ASSERT_EQ(pe_export_block_size(none), 4u);
  void* block = &none;  // any non-null value, to see it overwritten
  pe_fill_export_block(nullptr, none, &block);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(pe_export_block_size(PeNames{PeListing::Refused, 0, 0, 0}), 0u);
}

// The names are those stored back to back from the first table entry's
// name; the other entries are not followed.
TEST(PeExports, NamesAreReadBackToBackFromTheFirstEntry) {
  Pe pe = make_pe({"One", "Two", "Three"}, PeLayout::File);
  put32(pe.bytes, pe.at.name_table + 4, 0xDEADBEEF);
  put32(pe.bytes, pe.at.name_table + 8, 0);
  PeNames found = parse(pe.bytes, PeLayout::File);
  ASSERT_EQ(found.listing, PeListing::Names);
  EXPECT_EQ(block_names(pe.bytes, found), (std::vector<std::string>{"One", "Two", "Three"}));
}

// A section whose VirtualSize is 0 is measured by its SizeOfRawData.
TEST(PeExports, ZeroVirtualSizeFallsBackToRawSize) {
  Pe pe = make_pe(ALPHA_BETA, PeLayout::File);
  put32(pe.bytes, pe.at.section + 8, 0);
  EXPECT_EQ(parse(pe.bytes, PeLayout::File).listing, PeListing::Names);
  put32(pe.bytes, pe.at.section + 16, 0);
  EXPECT_EQ(parse(pe.bytes, PeLayout::File).listing, PeListing::Refused);
}

TEST(PeExports, MalformedOrPartialImages) {
  using Damage = std::function<void(Pe&)>;
  struct Case {
    const char* what;
    Damage damage;
    PeListing file;   // result for the file layout
    PeListing image;  // result for the image layout
  };
  const PeListing R = PeListing::Refused, E = PeListing::Empty;
  const Case cases[] = {
      {"no MZ signature", [](Pe& p) { p.bytes[0] = 'X'; }, R, E},
      {"e_lfanew past the end", [](Pe& p) { put32(p.bytes, 60, 0xFFFFFFF0); }, R, E},
      {"e_lfanew at the last bytes",
       [](Pe& p) {
         put32(p.bytes, 60, uint32_t(p.bytes.size() - 2));
       },
       R, E},
      {"no PE signature", [](Pe& p) { p.bytes[p.at.nt + 1] = 'X'; }, R, E},
      {"NT headers cut off",
       [](Pe& p) {
         put32(p.bytes, 60, uint32_t(p.bytes.size() - 10));
         put32(p.bytes, p.bytes.size() - 10, 0x00004550);
       },
       R, R},
      {"no optional header", [](Pe& p) { put16(p.bytes, p.at.nt + 20, 0); }, E, E},
      {"optional header too short for the export entry",
       [](Pe& p) { put16(p.bytes, p.at.nt + 20, 96); }, E, E},
      {"export directory of size 0", [](Pe& p) { put32(p.bytes, p.at.export_dir + 4, 0); }, E, E},
      {"export directory at RVA 0", [](Pe& p) { put32(p.bytes, p.at.export_dir, 0); }, R, R},
      {"export directory in no section",
       [](Pe& p) { put32(p.bytes, p.at.export_dir, 0x7FFF0000); }, R, R},
      // In an image, RVA 0x100 is the optional header, read as a directory
      // without names.
      {"export directory in the headers", [](Pe& p) { put32(p.bytes, p.at.export_dir, 0x100); },
       R, R},
      {"section table past the end", [](Pe& p) { put16(p.bytes, p.at.nt + 6, 0xFFFF); }, R,
       PeListing::Names},
      {"section data past the end",
       [](Pe& p) { put32(p.bytes, p.at.section + 20, 0xFFFFFF00); }, R, PeListing::Names},
      {"no names", [](Pe& p) { put32(p.bytes, p.at.directory + 24, 0); }, R, R},
      {"name count that cannot fit",
       [](Pe& p) { put32(p.bytes, p.at.directory + 24, 0x40000001); }, R, R},
      {"name count past the names",
       [](Pe& p) { put32(p.bytes, p.at.directory + 24, 3); }, R, R},
      // RVA 0x10 lies in the headers: in no section of the file, but mapped
      // in an image, where the "names" it leads to are the header's bytes.
      {"name table in no section", [](Pe& p) { put32(p.bytes, p.at.directory + 32, 0x10); }, R,
       PeListing::Names},
      {"name table running past the end",
       [](Pe& p) {
         put32(p.bytes, p.at.directory + 32,
               SECTION_RVA + uint32_t(p.bytes.size() - 4 - p.at.directory));
       },
       R, R},
      {"first name in no section", [](Pe& p) { put32(p.bytes, p.at.name_table, 0xFFFFFFFF); }, R,
       R},
      {"last name without its NUL", [](Pe& p) { p.bytes.back() = 'x'; }, R, R},
  };
  for (PeLayout layout : {PeLayout::File, PeLayout::Image}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (layout == PeLayout::File ? " (file)" : " (image)"));
      Pe pe = make_pe(ALPHA_BETA, layout);
      c.damage(pe);
      EXPECT_EQ(parse(pe.bytes, layout).listing, layout == PeLayout::File ? c.file : c.image);
    }
  }
}

// Every prefix of a good file is a file cut short somewhere: in a header, in
// the section table, in the export directory, in the table or in a name.
TEST(PeExports, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
  for (PeLayout layout : {PeLayout::File, PeLayout::Image}) {
    for (bool pe64 : {false, true}) {
      Pe pe = make_pe(ALPHA_BETA, layout, pe64);
      for (size_t size = 0; size < pe.bytes.size(); ++size) {
        PeNames found = parse(pe.bytes, layout, size);
        ASSERT_NE(found.listing, PeListing::Names) << "size " << size;
        if (layout == PeLayout::File) {
          ASSERT_EQ(found.listing, PeListing::Refused) << "size " << size;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vetaid
