// The scan driven through the analysis exports, as vetaid-cobol drives them:
// the bundled example's report, and every corpus program in the compiler's
// calling order and analysed without a fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cobol/analysis_api.h"
#include "cli/cobol/facts/drive.h"
#include "cli/cobol/out/report.h"

using namespace vetaid::cobol;

namespace {

// The bundled example and the golden texts are found below this root, which the build has to
// define as a string.
const std::string kSource = VETAID_COBOL_SOURCE;

vetaid::replay::ReplayApi api() { return test_analysis_api(); }

// A file that cannot be read is recorded as a failure but does not stop the test, so the caller
// goes on with whatever text was filled in.
std::string read(const std::string& path) {
  std::string t;
  EXPECT_TRUE(cobol_read_file(path, t)) << path;
  return t;
}

// Without the variable the result is empty, the manifest is then looked for at /MANIFEST.tsv, and
// the corpus tests are skipped when it cannot be opened.
std::string corpus_dir() {
  const char* d = std::getenv("VETAID_CORPUS");
  return d ? d : "";
}

}  // namespace

TEST(CobolDrive, BundledExampleReport) {
  vetaid::replay::ReplayApi a = api();
  ASSERT_TRUE(vetaid::replay::replay_api_complete(a));
  std::string text = read(kSource + "/cli/cobol/examples/payroll-demo.cbl");
  ScanResult scan = cobol_scan(text, "bundled:payroll-demo.cbl", ScanOptions());
  ASSERT_EQ(scan.programs.size(), 1u);
  Results res;
  std::string error;
  // The facts, the findings and the report are all worked out from res, so a failed drive has to
  // end the test here.
  ASSERT_TRUE(drive_program(a, scan, scan.programs[0], res, nullptr, error)) << error;
  Facts facts = facts_compute(scan.programs[0], res);
  std::vector<Finding> found = findings_compute(scan, scan.programs[0], res, facts, RuleSet());
  EXPECT_EQ(report_text(scan, scan.programs[0], res, facts, found),
            read(kSource + "/tests/cobol/expected/payroll-demo.txt"));
}

TEST(CobolDrive, EveryCorpusProgram) {
  std::ifstream manifest(corpus_dir() + "/MANIFEST.tsv");
  if (!manifest) GTEST_SKIP() << "no corpus at " << corpus_dir();
  vetaid::replay::ReplayApi a = api();
  ScanOptions opts;
  opts.copyDirs = {corpus_dir() + "/nist/copy", corpus_dir() + "/carddemo/cpy"};
  CopyCache cache;
  opts.cache = &cache;
  std::string row;
  // The first row holds the column names and is read to be dropped.
  std::getline(manifest, row);
  int programs = 0;
  while (std::getline(manifest, row)) {
    std::string rel = row.substr(0, row.find('\t'));
    // The length test has to come first: for a name shorter than four characters, size() - 4 would
    // wrap round and compare would throw.
    if (rel.size() < 4 || rel.compare(rel.size() - 4, 4, ".cbl") != 0) continue;
    std::string path = corpus_dir() + "/" + rel;
    std::string text = read(path);
    ScanResult scan = cobol_scan(text, path, opts);
    for (const Program& prog : scan.programs) {
      std::string error;
      // A wrong calling order is recorded and the program is still analysed, whereas a failed
      // drive ends the test, because everything after it reads res.
      EXPECT_TRUE(drive_check_calls(scan, prog, error)) << rel << " " << prog.name << ": " << error;
      Results res;
      ASSERT_TRUE(drive_program(a, scan, prog, res, nullptr, error)) << rel << ": " << error;
      ++programs;
      // Each entry point has its own range number, and the number is checked against the ranges
      // before it is used as an index.
      ASSERT_EQ(res.entryPerform.size(), prog.entries.size());
      for (uint16_t k : res.entryPerform) {
        ASSERT_LT(k, res.ranges.size()) << rel;
        EXPECT_TRUE(res.ranges[k].processed) << rel;
      }
      for (size_t k = 0; k < res.ranges.size(); ++k) {
        // A range that was processed must have an answer other than -1 for canExit; one that was
        // not processed is left out of the check.
        if (res.ranges[k].processed) {
          EXPECT_NE(res.ranges[k].canExit, -1) << rel << " range " << k;
        }
      }
      // The outputs, for the sanitizers' sake.
      Facts facts = facts_compute(prog, res);
      std::vector<Finding> found = findings_compute(scan, prog, res, facts, RuleSet());
      EXPECT_FALSE(report_text(scan, prog, res, facts, found).empty());
      EXPECT_FALSE(report_dot(scan, prog, res, facts).empty());
      EXPECT_FALSE(report_json_extra(scan, prog, res, facts, found).empty());
      SarifLog log;
      report_sarif_add(log, scan, found);
    }
  }
  // A floor on the count, so that a manifest whose rows were mostly passed over cannot let the
  // loop succeed with little tested.
  EXPECT_GT(programs, 300);
}

// Five corpus programs whose findings were checked by hand against the
// source (each golden file says how); their gcc lines, with the paths
// relative to the corpus, must stay as they are.
TEST(CobolDrive, CorpusFindingsCheckedByHand) {
  if (!std::ifstream(corpus_dir() + "/MANIFEST.tsv")) GTEST_SKIP() << "no corpus at " << corpus_dir();
  vetaid::replay::ReplayApi a = api();
  ScanOptions opts;
  opts.copyDirs = {corpus_dir() + "/nist/copy", corpus_dir() + "/carddemo/cpy"};
  for (const char* name : {"improper-goto", "CORPT00C", "COPAUA0C", "RL113A", "SG202A"}) {
    std::istringstream golden(read(kSource + "/tests/cobol/expected/corpus/" + name + ".txt"));
    std::string rel, expected;
    for (std::string l; std::getline(golden, l);) {
      // The marker is eight characters long, hence substr(8). Other lines starting with # are
      // notes and are dropped; an empty line counts as expected text, and is tested for before
      // l[0] is looked at.
      if (l.rfind("# file: ", 0) == 0) rel = l.substr(8);
      else if (l.empty() || l[0] != '#') expected += l + "\n";
    }
    ASSERT_FALSE(rel.empty()) << name;
    const std::string path = corpus_dir() + "/" + rel;
    std::string text = read(path);
    ScanResult scan = cobol_scan(text, path, opts);
    std::string got;
    for (const Program& prog : scan.programs) {
      Results res;
      std::string error;
      ASSERT_TRUE(drive_program(a, scan, prog, res, nullptr, error)) << rel << ": " << error;
      Facts facts = facts_compute(prog, res);
      std::vector<Finding> found = findings_compute(scan, prog, res, facts, RuleSet());
      // Suppression comments in the corpus sources are applied before the lines are made, so a
      // golden file lists what is left after them.
      findings_suppress(found, scan.texts);
      // Each line begins with the path given to the scan, so cutting the folder's length plus one
      // for the slash leaves the path relative to the corpus.
      for (const Finding& f : found) got += findings_gcc_line(scan, f).substr(corpus_dir().size() + 1) + "\n";
    }
    EXPECT_EQ(got, expected) << rel;
  }
}
