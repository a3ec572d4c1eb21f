// vetaid-diffgen: writes reproducible call scripts for the differential and
// long runs.
//
//   vetaid-diffgen DIR COUNT [SEED]     COUNT scripts DIR/0000.script ...
//   vetaid-diffgen --bytes FILE         the program that FILE's bytes give
//                                       (a fuzz input), on standard output
//   vetaid-diffgen --limits DIR         two programs at the 16-bit limits:
//                                       65,535 procedures, as many perform
//                                       numbers as the map holds, and a chain
//                                       of 65,534 performs in mode 0
//
// The scripts mix the two program sources the tests have: byte-driven
// programs (program_bytes.h: small and odd, every mode, several entry
// points, ALTER blocks, recursion) and the analysis benchmark's synthetic
// programs (larger, with blocks, groups and long chains), in sizes from a
// few procedures to several thousand. The same COUNT and SEED always give
// the same files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/perform-analysis/program_gen.h"
#include "fuzz/analysis/program_bytes.h"
#include "tests/differential/program_mix.h"

int main(int argc, char** argv) {
  using namespace vetaid;
  if (argc == 3 && std::strcmp(argv[1], "--bytes") == 0) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "vetaid-diffgen: cannot read %s\n", argv[2]);
      return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text = replay::script_text(fuzzing::program_from_bytes(bytes.data(), bytes.size()));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--limits") == 0) {
    bench::ProgramShape limit;
    limit.procs = 65535;
    limit.blockSize = 1;
    limit.labelPercent = 0;
    limit.extraPerforms = 300;
    bench::ProgramShape chain;
    chain.procs = 65535;
    chain.increasing = true;
    const bench::ProgramShape* shapes[] = {&limit, &chain};
    for (int i = 0; i < 2; ++i) {
      std::string error;
      replay::Script script = bench::generate_program(*shapes[i], 0, &error);
      if (script.calls.empty()) {
        std::fprintf(stderr, "vetaid-diffgen: %s\n", error.c_str());
        return 1;
      }
      std::ofstream out(std::string(argv[2]) + (i == 0 ? "/limit-pairs.script" : "/limit-chain.script"),
                        std::ios::binary);
      out << replay::script_text(script);
      if (!out) return 1;
    }
    return 0;
  }
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: vetaid-diffgen DIR COUNT [SEED] | vetaid-diffgen --bytes FILE\n");
    return 2;
  }
  std::string dir = argv[1];
  uint32_t count = uint32_t(std::strtoul(argv[2], nullptr, 0));
  uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 0) : 1;
  for (uint32_t i = 0; i < count; ++i) {
    std::string text = test::mixed_program_text(seed, i);
    char name[32];
    std::snprintf(name, sizeof name, "/%04u.script", i);
    std::ofstream out(dir + name, std::ios::binary);
    out << text;
    if (!out) {
      std::fprintf(stderr, "vetaid-diffgen: cannot write %s%s\n", dir.c_str(), name);
      return 1;
    }
  }
  return 0;
}
