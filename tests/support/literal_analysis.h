// A slow, literal rendering of analyse_performs, the one the reference test
// and the analysis fuzz target check the library against: its own
// dense-order sets, both subtraction scans, the full subtraction of the
// processed ranges after every visit and every group scan run in full. The
// library takes shortcuts through all of these (iset_add_list_minus, the
// replayed group scans); on every program both must write the same numbers.
// Plain C++ (the standard library and the flag names of perform/proctable.h,
// nothing linked), so that it builds into the Windows tests, the native ones
// and the fuzz target alike.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vetaid::literal {

using Items = std::vector<uint16_t>;

// A procedure as collected, before the analysis.
struct LiteralProc {
  Items gotos, performs;
  uint16_t lastProc;  // becomes exitNo
  uint16_t flags;
  uint32_t labelNo = 0;
};

struct LiteralRange {
  std::optional<Items> procList;
  uint32_t labels = 0;  // a label number (not for leaders)
  Items slice;          // a leader's labels
  bool leader = false;
  uint16_t rangeNo = 0, memberCount = 0, start_idx = 0, end_idx = 0;
};

struct LiteralResult {
  std::vector<LiteralProc> procs;
  std::vector<LiteralRange> ranges;
  Items performSet, performNo;
  std::vector<uint8_t> isolated;
  uint32_t result = 0;
  uint16_t exitCount = 0;
};

// The analysis of `procs` with perform numbers `keys` (perform k is the
// pair keys[k], start << 16 | end), `rangeCount` perform numbers in all,
// entry points starting at `starts`, in `mode`. Throws nothing but
// std::bad_alloc.
LiteralResult literal_analysis(std::vector<LiteralProc> procs, std::vector<uint32_t> keys, uint32_t rangeCount,
                               const Items& starts, int32_t mode);

}  // namespace vetaid::literal
