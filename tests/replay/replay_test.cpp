// vetaid-replay's script checks, and whole result documents of the scripts
// under scripts/, replayed through the library (vetaid.dll under Wine, the
// linked analysis natively).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/calls/script.h"
#include "tests/perform/perform_api.h"

namespace vetaid::test {
namespace {

std::string read_file(const std::string& path) {
  // Binary mode keeps line ends as stored, so documents are compared byte for byte on Windows too.
  // A file that cannot be opened reads as "".
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Without the perform graph's exports the document's "graph" is null.
std::string expected_document(const std::string& name) {
  std::string doc = read_file(std::string(REPLAY_SCRIPTS) + "/" + name + ".json");
  if (perform_api().create_perform_graph == nullptr) {
    // The newline and two spaces tie the match to the top-level key. All from there to the end is
    // replaced, which holds only while "graph" is the document's last member; the new tail
    // therefore closes the object itself. A document without the key stays whole.
    size_t at = doc.find("\n  \"graph\": ");
    if (at != std::string::npos) doc = doc.substr(0, at) + "\n  \"graph\": null\n}\n";
  }
  return doc;
}

// The parameter is a bare name: NAME.script is replayed and NAME.json is the document wanted, so a
// new case needs both files under REPLAY_SCRIPTS.
class Documents : public ::testing::TestWithParam<const char*> {};

TEST_P(Documents, MatchWholly) {
  std::string script = read_file(std::string(REPLAY_SCRIPTS) + "/" + GetParam() + ".script");
  // A missing script also reads as empty; stopping here reports that instead of a mismatch between
  // documents.
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(replay_document(script), expected_document(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Scripts, Documents,
                         ::testing::Values("five_procedures_mode0", "five_procedures_mode1", "five_procedures_mode2",
                                           "chain_group", "mode_other", "collection_only", "no_fini"));

// One script that must be refused. A message gives the line number, the line as written with its
// indentation, and the reason; a fault found only when the script ends says "end of script"
// instead.
struct Refusal {
  const char* script;
  const char* error;  // the whole message
};

class Refused : public ::testing::TestWithParam<Refusal> {};

// Only the parser runs here. Calls out of order are refused before any export is reached, so the
// library never sees them.
TEST_P(Refused, NamesTheLine) {
  replay::Script script;
  std::string error;
  EXPECT_FALSE(replay::script_parse(GetParam().script, script, error));
  EXPECT_EQ(error, GetParam().error);
}

constexpr const char* HEAD = "init_pridx 4\ninit_goto_prfm_list\n";

INSTANTIATE_TEST_SUITE_P(
    Scripts, Refused,
    ::testing::Values(
        // malformed lines
        Refusal{"# c\n\n  frobnicate 1\n", "line 3:   frobnicate 1: unknown call"},
        Refusal{"init_pridx\n", "line 1: init_pridx: wrong number of arguments"},
        Refusal{"init_pridx 4 5\n", "line 1: init_pridx 4 5: wrong number of arguments"},
        Refusal{"init_pridx 4x\n", "line 1: init_pridx 4x: not a 32-bit number"},
        Refusal{"init_pridx 0x\n", "line 1: init_pridx 0x: not a 32-bit number"},
        Refusal{"init_pridx -1\n", "line 1: init_pridx -1: not a 32-bit number"},
        Refusal{"init_pridx 4294967296\n", "line 1: init_pridx 4294967296: not a 32-bit number"},
        Refusal{"init_pridx 0x10000\r\n", "line 1: init_pridx 0x10000: the procedure count must be 1 to 65535"},
        // out of the compiler's order
        Refusal{"init_goto_prfm_list\n", "line 1: init_goto_prfm_list: init_goto_prfm_list needs init_pridx first"},
        Refusal{"init_pridx 4\nstart_para 0 0\n",
                "line 2: start_para 0 0: collection calls belong between init_goto_prfm_list and "
                "fini_goto_prfm_list"},
        Refusal{"init_pridx 4\ninit_goto_prfm_list\nstart_para 4 0\n",
                "line 3: start_para 4 0: procedure number not below the procedure count"},
        Refusal{"init_pridx 4\ninit_goto_prfm_list\nadd_perform 1 0x10001\n",
                "line 3: add_perform 1 0x10001: procedure number not below the procedure count"},
        Refusal{"init_pridx 4\ninit_goto_prfm_list\nend_para\n", "line 3: end_para: no paragraph is open"},
        Refusal{"init_pridx 4\ninit_goto_prfm_list\nstart_para 1 0\nend_sect\n", "line 4: end_sect: no section is open"},
        Refusal{"init_pridx 4\ninit_goto_prfm_list\nflag_exitprog\n", "line 3: flag_exitprog: no procedure is current"},
        Refusal{"init_pridx 4\ninit_goto_prfm_list\nstart_para 1 0\nalter_start_proc 1\n",
                "line 4: alter_start_proc 1: alter_start_proc while a procedure is current"},
        Refusal{"init_pridx 4\ninit_goto_prfm_list\nalter_start_proc 1\nadd_perform 1 1\n",
                "line 4: add_perform 1 1: only add_goto and alter_end_proc may follow alter_start_proc"},
        Refusal{"init_pridx 4\ninit_goto_prfm_list\nalter_start_proc 1\n",
                "end of script: alter_start_proc is never ended by alter_end_proc"},
        Refusal{"init_pridx 4\ninit_goto_prfm_list\nentry 0\nanalyse_performs 0\n",
                "line 4: analyse_performs 0: analyse_performs needs fini_goto_prfm_list first"},
        Refusal{"init_pridx 4\ninit_goto_prfm_list\nfini_goto_prfm_list 1\nanalyse_performs 0\n",
                "line 4: analyse_performs 0: analyse_performs needs at least one entry"},
        Refusal{"init_pridx 4\ninit_goto_prfm_list\nfini_goto_prfm_list 0\nentry 0\nanalyse_performs 1\n",
                "line 5: analyse_performs 1: EXTRA of fini_goto_prfm_list is too small for the entry points"},
        Refusal{"init_pridx 4\ninit_goto_prfm_list\nfini_goto_prfm_list 65536\nentry 0\nanalyse_performs 1\n",
                "line 5: analyse_performs 1: the perform count (EXTRA plus pairs) does not fit 16 bits"},
        Refusal{"init_pridx 1\ninit_goto_prfm_list\nfini_goto_prfm_list 2\nentry 0\nentry 0\nanalyse_performs 1\n",
                "line 6: analyse_performs 1: more entry points than procedures"},
        Refusal{"init_pridx 4\ninit_goto_prfm_list\nfini_goto_prfm_list 1\nentry 0\nanalyse_performs 1\nend_seg\n",
                "line 6: end_seg: nothing may follow analyse_performs"},
        Refusal{"init_pridx 4\ninit_goto_prfm_list\nfini_goto_prfm_list 1\nstart_para 0 0\n",
                "line 4: start_para 0 0: collection calls belong between init_goto_prfm_list and "
                "fini_goto_prfm_list"}));

TEST(Scripts, AcceptWhatTheCompilerDoes) {
  // An entry whose pair already exists needs no extra; mapped pairs after
  // collection count against the extra.
  replay::Script script;
  std::string error;
  // The one pair comes from add_perform 0 0, so an EXTRA of 0 is enough for all four entries. HEAD
  // becomes a std::string first because two character pointers cannot be added.
  EXPECT_TRUE(replay::script_parse(std::string(HEAD) +
                                       "start_para 0 0\nadd_perform 0 0\nadd_goto 3\nend_para\nend_seg\n"
                                       "fini_goto_prfm_list 0\nentry 0\nentry 0\nentry 0\nentry 0\nanalyse_performs 2\n",
                                   script, error))
      << error;
  // Repeated entries count separately: four lines of entry 0 give 4, which equals the procedure
  // count and is still accepted.
  EXPECT_EQ(script.entryCount, 4u);
  EXPECT_TRUE(script.analysed);
  EXPECT_FALSE(replay::script_parse(std::string(HEAD) +
                                        "fini_goto_prfm_list 1\nprfm_map 9 9\nentry 0\nanalyse_performs 0\n",
                                    script, error));
  EXPECT_EQ(error, "line 6: analyse_performs 0: EXTRA of fini_goto_prfm_list is too small for the entry points");
}

}  // namespace
}  // namespace vetaid::test
