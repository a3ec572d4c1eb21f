// vetaid-perfgen: writes the call script of a synthetic program, for
// vetaid-replay and for other benchmarks and tests.
//
//   vetaid-perfgen PROCS [MODE [SEED [BLOCK [CROSSING% [GOTO-OUT‰]]]]] [--increasing]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/perform-analysis/program_gen.h"

int main(int argc, char** argv) {
  vetaid::bench::ProgramShape shape;
  uint32_t mode = 0;
  uint32_t values[6] = {};
  int given = 0;
  for (int i = 1; i < argc; ++i) {
    // The flag may stand anywhere among the numbers, which are filled in by position. Base 0 lets
    // them be decimal, 0x hexadecimal or octal with a leading 0; numbers after the sixth are
    // ignored.
    if (std::strcmp(argv[i], "--increasing") == 0) shape.increasing = true;
    else if (given < 6) values[given++] = uint32_t(std::strtoul(argv[i], nullptr, 0));
  }
  if (given < 1) {
    std::fprintf(stderr, "usage: vetaid-perfgen PROCS [MODE [SEED [BLOCK [CROSSING%% [GOTO-OUT]]]]] [--increasing]\n");
    return 2;
  }
  shape.procs = values[0];
  // Only values really given are copied, so the others keep ProgramShape's defaults instead of
  // becoming 0. The mode is no part of the shape and is passed separately.
  if (given > 1) mode = values[1];
  if (given > 2) shape.seed = values[2];
  if (given > 3) shape.blockSize = values[3];
  if (given > 4) shape.crossingPercent = values[4];
  if (given > 5) shape.gotoOutPermille = values[5];
  std::string error;
  vetaid::replay::Script script = vetaid::bench::generate_program(shape, mode, &error);
  // A script without calls is the sign of a refused shape, with the reason in error.
  if (script.calls.empty()) {
    std::fprintf(stderr, "vetaid-perfgen: %s\n", error.c_str());
    return 1;
  }
  std::string text = vetaid::replay::script_text(script);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
