// The programs of the differential and long runs: for a seed and an index,
// one call script, reproducible everywhere (natively and under Wine).
// Three in four are byte-driven programs (fuzz/analysis/program_bytes.h) of
// 16 to 1,500 bytes; the others are the analysis benchmark's synthetic
// programs with a varied shape, of 40 to 4,000 procedures.
#pragma once

#include <cstdint>
#include <string>

namespace vetaid::test {

// The script of program `index` of the mix made from `seed`. Throws nothing
// but std::bad_alloc.
std::string mixed_program_text(uint64_t seed, uint32_t index);

}  // namespace vetaid::test
