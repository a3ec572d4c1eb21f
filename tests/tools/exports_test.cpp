// VA_GET_EXPORTS and VA_FREE_EXPORTS through vetaid.dll on the built
// fixtures, and the loader fallback through the ExportLoader seam
// (tools/tools.h): Wine's LoadLibraryExA refuses every file its ImageLoad
// would not map, so the image-layout path is reached with a stand-in
// ImageLoad that fails.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/vetaid_dll.h"
#include "tests/tools/files.h"
#include "tools/tools.h"

namespace vetaid::test {
namespace {

using GetExports = void*(const char* name);
using FreeExports = void();

std::vector<std::string> names_of(void* block) {
  std::vector<std::string> out;
  for (char* const* slot = static_cast<char* const*>(block); *slot; ++slot) out.emplace_back(*slot);
  return out;
}

// Whether `block` is still an allocated block of the process heap, where
// LocalAlloc takes its fixed blocks.
bool held(void* block) { return HeapValidate(GetProcessHeap(), 0, block) != FALSE; }

const std::vector<std::string> ALPHA_BETA{"Alpha", "Beta"};

uint32_t u32_at(const std::string& b, size_t off) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}

// A copy of a built fixture in `dir`, changed by `edit`.
template <typename Edit>
std::string copy_fixture(const ScratchDir& dir, const char* fixture, const char* name, Edit edit) {
  std::string bytes = read_file(fixture);
  EXPECT_GT(bytes.size(), 1024u) << fixture;
  edit(bytes);
  std::string path = dir / name;
  EXPECT_TRUE(write_file(path, bytes));
  return path;
}

TEST(Exports, AlphaBetaBlockLayout) {
  VETAID_EXPORT(get, GetExports, "VA_GET_EXPORTS");
  VETAID_EXPORT(release, FreeExports, "VA_FREE_EXPORTS");
  auto* block = static_cast<char*>(get("tools_alpha_beta.dll"));
  ASSERT_NE(block, nullptr);
  char* slots[3];
  std::memcpy(slots, block, sizeof slots);
  EXPECT_EQ(slots[0], block + 12);
  EXPECT_EQ(slots[1], block + 18);
  EXPECT_EQ(slots[2], nullptr);
  EXPECT_EQ(std::string(block + 12, 11), std::string("Alpha\0Beta\0", 11));
  EXPECT_EQ(LocalSize(block), 23u);
  release();
}

TEST(Exports, ResultsByKindOfFile) {
  VETAID_EXPORT(get, GetExports, "VA_GET_EXPORTS");
  VETAID_EXPORT(release, FreeExports, "VA_FREE_EXPORTS");
  ScratchDir dir;
  // The export directory's entry zeroed: a library with no export directory.
  const std::string no_directory =
      copy_fixture(dir, "tools_alpha_beta.dll", "no_directory.dll", [](std::string& b) {
        const size_t entry = u32_at(b, 60) + 24 + 96;
        std::memset(&b[entry], 0, 8);
      });
  const std::string cut_in_headers = copy_fixture(
      dir, "tools_alpha_beta.dll", "cut_in_headers.dll", [](std::string& b) { b.resize(200); });
  // Cut in the middle of the second name.
  const std::string cut_in_names =
      copy_fixture(dir, "tools_alpha_beta.dll", "cut_in_names.dll", [](std::string& b) {
        const size_t names = b.find(std::string("Alpha\0Beta\0", 11));
        ASSERT_NE(names, std::string::npos);
        b.resize(names + 8);
      });
  const std::string text = dir / "text.dll";
  ASSERT_TRUE(write_file(text, "not a library\r\n"));

  struct Case {
    std::string file;
    bool listed;  // a block, rather than null
    std::vector<std::string> names;
  } cases[] = {
      {"tools_alpha_beta.dll", true, ALPHA_BETA},
      {"tools_alpha_beta64.dll", true, ALPHA_BETA},
      {"tools_child.exe", true, {}},  // a program has no export directory
      {no_directory, true, {}},
      {"tools_no_exports.dll", false, {}},  // a directory without names
      {"vetaid_no_such_library.dll", false, {}},
      {text, false, {}},
      {cut_in_headers, false, {}},
      {cut_in_names, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    void* block = get(c.file.c_str());
    ASSERT_EQ(block != nullptr, c.listed);
    if (block != nullptr) {
      EXPECT_EQ(names_of(block), c.names);
      EXPECT_EQ(LocalSize(block), c.names.empty() ? 4u : 23u);
    }
  }
  release();
}

// Each call releases the block of the one before, successful or not, and
// VA_FREE_EXPORTS may be called when nothing is held.
TEST(Exports, BlockIsHeldUntilTheNextCallOrFree) {
  VETAID_EXPORT(get, GetExports, "VA_GET_EXPORTS");
  VETAID_EXPORT(release, FreeExports, "VA_FREE_EXPORTS");
  void* first = get("tools_alpha_beta.dll");
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(held(first));
  EXPECT_EQ(get("vetaid_no_such_library.dll"), nullptr);
  EXPECT_FALSE(held(first));

  void* second = get("tools_alpha_beta64.dll");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(names_of(second), ALPHA_BETA);
  release();
  EXPECT_FALSE(held(second));
  release();
}

// Stand-in loader: ImageLoad fails, LoadLibraryExA is the system's; counts
// the loads and unloads.
struct ImageOnlyLoader {
  static inline int loads = 0, unloads = 0;
  static LOADED_IMAGE* image_load(const char*) { return nullptr; }
  static void image_unload(LOADED_IMAGE*) {}
  static HMODULE load_library(const char* name) {
    HMODULE m = SYSTEM_EXPORT_LOADER.load_library(name);
    if (m != nullptr) ++loads;
    return m;
  }
  static void free_library(HMODULE m) {
    ++unloads;
    SYSTEM_EXPORT_LOADER.free_library(m);
  }
  static constexpr ExportLoader loader{image_load, image_unload, load_library, free_library};
};

TEST(ExportsSeam, ImageLayoutWhenImageLoadFails) {
  struct Case {
    const char* file;
    bool listed;
    std::vector<std::string> names;
  } cases[] = {
      {"tools_alpha_beta.dll", true, ALPHA_BETA},
      {"tools_child.exe", true, {}},
      {"tools_no_exports.dll", false, {}},
      {"vetaid_no_such_library.dll", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ImageOnlyLoader::loads = ImageOnlyLoader::unloads = 0;
    void* block = tools_get_exports(c.file, ImageOnlyLoader::loader);
    ASSERT_EQ(block != nullptr, c.listed);
    if (block != nullptr) {
      EXPECT_EQ(names_of(block), c.names);
    }
    EXPECT_EQ(ImageOnlyLoader::unloads, ImageOnlyLoader::loads);
    // Unloaded: the library is no longer mapped in this process.
    EXPECT_EQ(GetModuleHandleA(c.file), nullptr);
  }
  tools_get_exports(nullptr, ImageOnlyLoader::loader);  // releases the last block
}

// The system's loader unloads what ImageLoad mapped on every path.
struct CountingLoader {
  static inline int loads = 0, unloads = 0;
  static LOADED_IMAGE* image_load(const char* name) {
    LOADED_IMAGE* image = SYSTEM_EXPORT_LOADER.image_load(name);
    if (image != nullptr) ++loads;
    return image;
  }
  static void image_unload(LOADED_IMAGE* image) {
    ++unloads;
    SYSTEM_EXPORT_LOADER.image_unload(image);
  }
  static HMODULE load_library(const char* name) { return SYSTEM_EXPORT_LOADER.load_library(name); }
  static void free_library(HMODULE m) { SYSTEM_EXPORT_LOADER.free_library(m); }
  static constexpr ExportLoader loader{image_load, image_unload, load_library, free_library};
};

TEST(ExportsSeam, ImageLoadIsAlwaysUnloaded) {
  for (const char* file : {"tools_alpha_beta.dll", "tools_child.exe", "tools_no_exports.dll"}) {
    SCOPED_TRACE(file);
    CountingLoader::loads = CountingLoader::unloads = 0;
    tools_get_exports(file, CountingLoader::loader);
    EXPECT_EQ(CountingLoader::loads, 1);
    EXPECT_EQ(CountingLoader::unloads, 1);
  }
  tools_get_exports(nullptr, CountingLoader::loader);
}

}  // namespace
}  // namespace vetaid::test
