// What vetaid-cobol read back from vetaid.dll for one program, and the
// outputs made from it (the readable report, the one-line summary, Graphviz
// DOT, the extra keys of the JSON document). Portable: the driver fills the
// record through the exports; the formatting needs no Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vetaid.h"
#include "cli/cobol/front/scanner.h"

namespace vetaid::cobol {

struct ProcResult {
  uint16_t flags = 0;           // PF_* bits (vetaid.h)
  uint32_t labelNo = 0;
  uint16_t exitNo = 0;
  std::vector<uint16_t> performList;
};

struct RangeResult {
  bool hasPair = false;         // some PERFORM or entry point has this number
  uint16_t start = 0, end = 0;  // its pair
  bool processed = false;       // an entry point reaches it
  bool isNull = true;           // mode 0 procList is null
  std::vector<uint16_t> procList;   // mode 0 (a group leader: the whole group)
  std::vector<uint16_t> body;       // its own procedures (mode-1 run)
  uint16_t rangeNo = 0, memberCount = 0, start_idx = 0, end_idx = 0;
  std::vector<uint32_t> labels;     // a group leader's label slice
  uint32_t label = 0;               // a range in no group: its label number
  int canExit = -1;                 // goback byte of its node: 0, 1; -1 unknown
};

struct Component {
  uint32_t node;
  std::vector<uint32_t> members;    // member chain order
};

struct Results {
  uint32_t result = 0;              // of analyse_performs (mode 0)
  uint32_t performCount = 0;        // of fini_goto_prfm_list
  std::vector<uint16_t> entryPerform;   // performNo per entry record
  std::vector<uint8_t> entryIsolated;
  std::vector<ProcResult> procs;
  std::vector<RangeResult> ranges;  // per perform number
  std::vector<uint16_t> performSet;
  bool hasGraph = false;
  uint32_t graphEntry = 0, graphSize = 0;
  std::vector<uint8_t> goback;
  std::vector<Component> components;
  std::vector<std::pair<uint32_t, uint32_t>> edges;   // range performs range
};

}  // namespace vetaid::cobol
