// Export calls in any order and with any numbers stay inside the library's
// tables: random call sequences (procedure numbers beyond the table, 0xFFFF,
// calls before, after and between the phases, analyses of odd record
// tables, queries of missing records) run under the sanitizers natively and
// through vetaid.dll under Wine, and every release leaves nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/perform/perform_api.h"

namespace vetaid::test {
namespace {

TEST(OutOfOrder, RandomCallSequencesStayInsideTheTables) {
  const replay::ReplayApi& a = perform_api();
  uint64_t seed = 7;
  auto R = [&seed](uint32_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(seed >> 33) % n;
  };
  auto num = [&]() -> uint32_t {
    switch (R(5)) {
      case 0: return R(4);
      case 1: return R(12);
      case 2: return 0xFFFF;
      case 3: return 0x10000 + R(3);
      default: return R(40);
    }
  };
  for (int round = 0; round < 2000; ++round) {
    for (uint32_t c = 0, n = R(60); c < n; ++c) {
      switch (R(20)) {
        case 0: a.perform_analysis_fini(); a.init_pridx(num()); break;
        case 1: a.init_goto_prfm_list(); break;
        case 2: a.start_sect(num(), R(2)); break;
        case 3: a.start_para(num(), R(2)); break;
        case 4: a.add_label(num(), R(2)); break;
        case 5: a.end_para(); break;
        case 6: a.end_sect(); break;
        case 7: a.end_seg(); break;
        case 8: a.add_goto(num()); break;
        case 9: a.add_perform(num(), num()); break;
        case 10: a.flag_exitprog(); break;
        case 11: a.alter_start_proc(num()); break;
        case 12: a.alter_end_proc(); break;
        case 13: a.fini_goto_prfm_list(R(4)); break;
        case 14: a.prfm_map(num(), num()); break;
        case 15: {
          uint32_t count = R(4);
          std::vector<unsigned char> records(count * ENTRY_RECORD_SIZE + 1, 0);
          for (uint32_t i = 0; i < count; ++i) {
            uint16_t s = uint16_t(num());
            std::memcpy(&records[i * ENTRY_RECORD_SIZE + ENTRY_START_PROC], &s, 2);
          }
          uint16_t exitCount;
          a.analyse_performs(records.data(), count, int32_t(R(4)), R(2) ? &exitCount : nullptr);
          break;
        }
        case 16: {
          unsigned char area[16];
          a.get_perform_info(num(), area);
          a.get_proct_info(num(), area);
          a.get_perform_count(num());
          a.get_perform_range(num(), num());
          a.get_perform_label(num(), num());
          break;
        }
        case 17: a.perform_set_choose_one_deleting(); break;
        case 18: if (R(3) == 0) a.perform_analysis_fini(); break;
        default: tables(); break;
      }
    }
    a.perform_analysis_fini();
    Tables t = tables();
    ASSERT_EQ(t.procTable, nullptr);
    ASSERT_EQ(t.rangeTable, nullptr);
    ASSERT_EQ(t.performSet, nullptr);
  }
}

}  // namespace
}  // namespace vetaid::test
