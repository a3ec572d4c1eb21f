// VA_GET_EXPORTS and VA_FREE_EXPORTS: the library is mapped, its bytes are
// read by pe_find_export_names (tools/pe_exports.h), and the names are copied
// into one LocalAlloc block that stays held for the compiler.
#include <cstring>

#include "common/holders.h"
#include "tools/pe_exports.h"
#include "tools/tools.h"

namespace vetaid {
namespace {

// The block last handed out; null at load. Released at the start of the next
// listing and by VA_FREE_EXPORTS.
HLOCAL exportBlock = nullptr;

// Wine's ImageLoad faults inside imagehlp on a file whose headers are cut
// off, so the headers and the section table are first checked against the
// file's size. The file is the one ImageLoad would find: SearchPathA's rules
// for a name without a path list. Returns false when the file cannot be
// read or its headers run past its end.
bool headers_fit(const char* name) {
  char found[MAX_PATH];
  DWORD n = SearchPathA(nullptr, name, nullptr, MAX_PATH, found, nullptr);
  const char* path = n > 0 && n < MAX_PATH ? found : name;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  UniqueHandle file(h);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return false;
  auto read_at = [&](uint64_t off, void* out, DWORD len) {
    if (off + len > uint64_t(size.QuadPart)) return false;
    LARGE_INTEGER pos{};
    pos.QuadPart = LONGLONG(off);
    DWORD got = 0;
    return SetFilePointerEx(file.get(), pos, nullptr, FILE_BEGIN) &&
           ReadFile(file.get(), out, len, &got, nullptr) && got == len;
  };
  uint32_t nt = 0;
  uint8_t file_header[24];
  if (!read_at(60, &nt, 4) || !read_at(nt, file_header, sizeof file_header)) return false;
  const uint32_t sections = file_header[6] | file_header[7] << 8;
  const uint32_t optional_size = file_header[20] | file_header[21] << 8;
  return uint64_t{nt} + 24 + optional_size + 40ull * sections <= uint64_t(size.QuadPart);
}

LOADED_IMAGE* system_image_load(const char* name) {
  return headers_fit(name) ? ImageLoad(name, nullptr) : nullptr;
}
void system_image_unload(LOADED_IMAGE* image) { ImageUnload(image); }
HMODULE system_load_library(const char* name) {
  return LoadLibraryExA(name, nullptr, DONT_RESOLVE_DLL_REFERENCES);
}
void system_free_library(HMODULE module) { FreeLibrary(module); }

// The readable extent of a module mapped as an image: the committed,
// accessible regions of its allocation from the base on. Cannot fail.
size_t mapped_extent(HMODULE module) {
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  size_t extent = 0;
  MEMORY_BASIC_INFORMATION mbi;
  while (VirtualQuery(base + extent, &mbi, sizeof mbi) == sizeof mbi &&
         mbi.AllocationBase == module && mbi.State == MEM_COMMIT &&
         !(mbi.Protect & (PAGE_NOACCESS | PAGE_GUARD)) && mbi.RegionSize > 0) {
    extent += mbi.RegionSize;
  }
  return extent;
}

// The block for the names found in `image`, or null when there are none to
// list or memory is short.
HLOCAL make_block(const uint8_t* image, size_t size, PeLayout layout) {
  const PeNames names = pe_find_export_names(image, size, layout);
  const size_t bytes = pe_export_block_size(names);
  if (bytes == 0) return nullptr;
  HLOCAL block = LocalAlloc(LMEM_FIXED, bytes);
  if (block != nullptr) pe_fill_export_block(image, names, block);
  return block;
}

}  // namespace

const ExportLoader SYSTEM_EXPORT_LOADER{system_image_load, system_image_unload,
                                        system_load_library, system_free_library};

void* tools_get_exports(const char* name, const ExportLoader& loader) noexcept {
  if (exportBlock != nullptr) {
    LocalFree(exportBlock);
    exportBlock = nullptr;
  }
  if (name == nullptr) return nullptr;
  if (LOADED_IMAGE* image = loader.image_load(name)) {
    exportBlock = make_block(image->MappedAddress, image->SizeOfImage, PeLayout::File);
    loader.image_unload(image);
  } else if (HMODULE module = loader.load_library(name)) {
    exportBlock = make_block(reinterpret_cast<const uint8_t*>(module), mapped_extent(module),
                             PeLayout::Image);
    loader.free_library(module);
  }
  return exportBlock;
}

}  // namespace vetaid

using namespace vetaid;

void* VA_GET_EXPORTS(const char* name) noexcept {
  return tools_get_exports(name, SYSTEM_EXPORT_LOADER);
}

void VA_FREE_EXPORTS() noexcept {
  if (exportBlock != nullptr) {
    LocalFree(exportBlock);
    exportBlock = nullptr;
  }
}
