// The program mix; see program_mix.h.
#include "tests/differential/program_mix.h"

#include <vector>

#include "bench/perform-analysis/program_gen.h"
#include "fuzz/analysis/program_bytes.h"

namespace vetaid::test {

std::string mixed_program_text(uint64_t seed, uint32_t index) {
  fuzzing::SeededBytes rnd(seed * 1000003u + index);
  // Each draw joins two bytes into 0 to 65,535 before taking the remainder. All draws share one
  // stream, so adding or reordering one changes the later values for the same seed.
  auto below = [&](uint32_t n) { return ((uint32_t(rnd.next()) << 8) | rnd.next()) % n; };
  if (index % 4 != 3) {
    std::vector<uint8_t> bytes(16 + below(1485));
    for (uint8_t& b : bytes) b = rnd.next();
    return replay::script_text(fuzzing::program_from_bytes(bytes.data(), bytes.size()));
  }
  static const uint32_t sizes[] = {40, 120, 400, 1500};
  bench::ProgramShape shape;
  // Remainder 19 by 20 implies remainder 3 by 4, so one in five of the synthetic programs has
  // 4,000 procedures, index 19 being the first.
  shape.procs = index % 20 == 19 ? 4000 : sizes[below(4)];
  shape.sectionParas = 4 + below(27);
  shape.blockSize = 1 + below(4);
  shape.labelPercent = below(16);
  shape.extraPerforms = 50 + below(151);
  shape.crossingPercent = below(11);
  shape.gotoOutPermille = below(31);
  shape.alterPermille = below(21);
  shape.seed = seed * 7919u + index;
  return replay::script_text(bench::generate_program(shape, below(3)));
}

}  // namespace vetaid::test
