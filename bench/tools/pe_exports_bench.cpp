// The export-list parser alone, natively: finding the names of a library
// file held in memory and laying out their block, as VA_GET_EXPORTS does
// once the file is mapped.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/pe_exports.h"

// Reads the given library whole into memory, parses it once to check for names and size the output
// block, then times repeated find-and-fill rounds over the same buffers, so file reading and
// allocation stay out of the figure.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pe_exports_bench LIBRARY\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  vetaid::PeNames names = vetaid::pe_find_export_names(file.data(), file.size(), vetaid::PeLayout::File);
  if (names.listing != vetaid::PeListing::Names) {
    std::fprintf(stderr, "pe_exports_bench: no names in %s\n", argv[1]);
    return 1;
  }
  // Sized once: every timed round parses the same unchanged bytes.
  std::vector<char> block(vetaid::pe_export_block_size(names));
  const int n = 200000;
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      vetaid::PeNames found = vetaid::pe_find_export_names(file.data(), file.size(), vetaid::PeLayout::File);
      vetaid::pe_fill_export_block(file.data(), found, block.data());
      // Emits no instructions, but makes the compiler assume the block is read here, so it cannot
      // drop the fills as dead stores.
      asm volatile("" : : "g"(block.data()) : "memory");
    }
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    // Keeps the least disturbed run; 100 ms for 200,000 rounds gives 500 ns.
    if (took.count() / n < best) best = took.count() / n;
  }
  std::printf("pe_exports (native, best of 5): %u names, %zu-byte file, %.0f ns per listing\n",
              names.count, file.size(), best);
  return 0;
}
