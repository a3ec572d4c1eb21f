// Feeds arbitrary bytes to the export-list parser, read both as a file on
// disk and as a mapped image, from an exact-size heap copy so that any read
// past the end is caught. A listing must also lay out a block whose names
// add up to the byte count the parser reported.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tools/pe_exports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (copy == nullptr) return 0;
  if (size) std::memcpy(copy, data, size);
  for (vetaid::PeLayout layout : {vetaid::PeLayout::File, vetaid::PeLayout::Image}) {
    const vetaid::PeNames names = vetaid::pe_find_export_names(copy, size, layout);
    const size_t bytes = vetaid::pe_export_block_size(names);
    if (bytes == 0) continue;
    void* block = std::malloc(bytes);
    if (block == nullptr) continue;
    vetaid::pe_fill_export_block(copy, names, block);
    size_t total = 0, count = 0;
    for (char* const* slot = static_cast<char* const*>(block); *slot; ++slot, ++count) {
      total += std::strlen(*slot) + 1;
    }
    if (count != names.count || total != names.bytes) std::abort();
    std::free(block);
  }
  std::free(copy);
  return 0;
}
