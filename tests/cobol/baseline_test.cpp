// Fingerprints and baselines: what a fingerprint is made of and what it
// ignores, occurrence numbers, reading a baseline (and refusing what is
// not one), and the SARIF of fixes and of findings a baseline holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cobol/facts/baseline.h"
#include "cli/cobol/facts/fingerprint.h"
#include "cli/cobol/out/report.h"

using namespace vetaid::cobol;
using Json = nlohmann::json;

namespace {

const char* const kBody =
    "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. FP.\n       PROCEDURE DIVISION.\n"
    "       A-PARA.\n           PERFORM B-PARA\n           PERFORM B-PARA\n           STOP RUN.\n"
    "       B-PARA.\n           PERFORM B-PARA.\n";

// The findings, their prints assigned, of a program scanned as `path`:
// one at each PERFORM B-PARA (the two in A-PARA on identical statements)
// and one at B-PARA's header.
std::vector<Finding> printed(const std::string& text, const std::string& path) {
  ScanResult scan = cobol_scan(text, path, ScanOptions());
  EXPECT_EQ(scan.programs.size(), 1u);
  std::vector<Finding> fs;
  // The tests index the returned list by this order: 0 and 1 are the PERFORMs in A-PARA, 2 the one
  // in B-PARA, and 3 the header finding added after the loop.
  const Program& prog = scan.programs[0];
  for (const PerformRef& p : prog.performs) {
    Finding f;
    f.rule = "mixed-thru";
    f.where = Location{p.file, p.line, p.column, {}};
    fs.push_back(f);
  }
  Finding h;
  h.rule = "unreachable-procedure";
  h.where = Location{prog.procs[1].file, prog.procs[1].line, prog.procs[1].column, {}};
  fs.push_back(h);
  // Assigned once the list is complete, because the occurrence number tells apart equal findings
  // within the one list.
  fingerprint_assign(scan, prog, fs);
  return fs;
}

// Keeps the fingerprints alone, in order, so that two scans can be compared although their lines
// and paths differ.
std::vector<std::string> prints(const std::vector<Finding>& fs) {
  std::vector<std::string> v;
  for (const Finding& f : fs) v.push_back(f.fingerprint);
  return v;
}

TEST(Fingerprint, StatementText) {
  std::string seq = "000100     PeRfOrM  b-para   THRU C.";
  // Padding to 72 puts CHANGED1 in columns 73 to 80; without it the text would directly follow the
  // statement and count as part of it. The six digits and five blanks in front place the verb in
  // column 12.
  seq.resize(72, ' ');
  seq += "CHANGED1";
  struct {
    std::string line;
    uint32_t column;
    const char* want;
  } cases[] = {
      {"           perform  B-Para THRU c.", 12, "PERFORMB-PARATHRUC."},
      {seq, 12, "PERFORMB-PARATHRUC."},                        // columns 73 and on left out
      {seq, 0, "PERFORMB-PARATHRUC."},                         // and the sequence area
      {"           PERFORM X.  *> vetaid-ignore: mixed-thru", 12, "PERFORMX."},
      {"           DISPLAY \"a *> b\".", 12, "DISPLAY\"a*>b\"."},   // a literal keeps its case and `*>`
      {"\tPERFORM X.", 9, "PERFORMX."},                        // tabs expanded as the scanner counts
      {std::string(80, ' ') + "PERFORM X.", 81, "PERFORMX."},  // free format past column 72
  };
  // Each case is a one-line source, so the line number is 1. In the tab case the tab fills columns
  // 1 to 8, which puts PERFORM in column 9.
  for (const auto& c : cases) EXPECT_EQ(fingerprint_statement(c.line + "\n", 1, c.column), c.want) << c.line;
  // A line number past the end of the text gives an empty statement.
  EXPECT_EQ(fingerprint_statement("A\nB\n", 3, 1), "");
}

TEST(Fingerprint, StableAcrossLinesAbovePathsAndOccurrences) {
  std::vector<Finding> base = printed(kBody, "a/prog.cbl");
  ASSERT_EQ(base.size(), 4u);
  std::string above;
  for (int i = 0; i < 20; ++i) above += "      * a comment line\n";
  EXPECT_EQ(prints(printed(above + kBody, "elsewhere/renamed.cob")), prints(base));
  // Identical statements of one rule in one procedure: an occurrence each.
  EXPECT_EQ(base[0].fingerprint.substr(0, 17), base[1].fingerprint.substr(0, 17));
  // A print is 16 characters, a colon and the occurrence number, so the number starts at offset
  // 17.
  EXPECT_EQ(base[0].fingerprint.substr(17), "1");
  EXPECT_EQ(base[1].fingerprint.substr(17), "2");
  // The same statement in another procedure, and another PROGRAM-ID.
  EXPECT_NE(base[2].fingerprint.substr(0, 16), base[0].fingerprint.substr(0, 16));
  std::string other = kBody;
  // The new name has the same length, so every line and column stays put and only the PROGRAM-ID
  // can change the print.
  other.replace(other.find("FP."), 3, "FQ.");
  EXPECT_NE(printed(other, "a/prog.cbl")[3].fingerprint, base[3].fingerprint);
}

TEST(Baseline, MaskNumbersNotNames) {
  // Digits that are part of a name, as in 100-EXIT, must survive the mask, or messages about
  // different procedures would compare equal.
  EXPECT_EQ(baseline_mask("performed at line 120 and THRU 100-EXIT (lines 7, 9)"),
            "performed at line # and THRU 100-EXIT (lines #, #)");
  EXPECT_EQ(baseline_mask("MEMBER.cpy:12 in PARA-2"), "MEMBER.cpy:# in PARA-2");
}

// The results are pasted in unescaped, so they must be JSON objects separated by commas.
std::string log_with(const std::string& results) {
  return R"({"version": "2.1.0", "runs": [{"tool": {"driver": {"name": "vetaid-cobol"}}, "results": [)" + results + "]}]}";
}

TEST(Baseline, ReadsStatesAndRefuses) {
  Baseline b;
  std::string error;
  ASSERT_TRUE(baseline_parse(log_with(R"({"ruleId": "alter", "message": {"text": "at line 5."},
      "partialFingerprints": {"vetaidFingerprint/v1": "aa:1"}},
    {"ruleId": "alter", "message": {"text": "x"}, "baselineState": "absent",
      "partialFingerprints": {"vetaidFingerprint/v1": "gone:1"}})"),
                             "b.sarif", b, error))
      << error;
  EXPECT_EQ(baseline_state(b, "aa:1", "at line 25"), BaselineState::Unchanged);
  // The print matches but the wording differs beyond its numbers, which makes the finding updated
  // rather than new.
  EXPECT_EQ(baseline_state(b, "aa:1", "at procedure 25"), BaselineState::Updated);
  // The occurrence number is part of the key: aa:1 does not stand in for aa:2.
  EXPECT_EQ(baseline_state(b, "aa:2", "at line 5"), BaselineState::New);
  EXPECT_EQ(baseline_state(b, "gone:1", "x"), BaselineState::New);   // absent there: not a finding of it
  struct {
    std::string text;
    const char* says;
  } refused[] = {
      {"{not json", "not JSON"},
      {R"({"version": "2.1.0"})", "no runs"},
      {log_with(R"({"ruleId": "alter", "message": {"text": "m"}})"), "result 1 has no vetaidFingerprint/v1"},
      {log_with(R"({"ruleId": "alter", "partialFingerprints": {"vetaidFingerprint/v2": "a:1"}})"),
       "version 2 (vetaidFingerprint/v2)"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(baseline_parse(r.text, "b.sarif", b, error)) << r.text;
    // With a start position of 0, rfind can match only at the beginning, so this checks the
    // prefix.
    EXPECT_EQ(error.rfind("b.sarif: not a baseline: ", 0), 0u) << error;
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
  }
}

TEST(Sarif, FixesFingerprintsAndBaselineStates) {
  ScanResult scan;
  scan.files = {"p.cbl"};
  Finding f;
  f.rule = "alter";
  f.where = Location{0, 5, 20, {}};
  f.message = "GO TO INIT-PARX at line 5";
  f.fingerprint = "0123456789abcdef:1";
  // The 9 is the length of INIT-PARX, the text to be replaced.
  f.fixes.push_back(Fix{Location{0, 5, 20, "Change INIT-PARX to INIT-PARA"}, 9, "INIT-PARA"});
  SarifLog log;
  log.root = "/src/";
  report_sarif_add(log, scan, {f});
  Json r = Json::parse(log.results.at(0));
  EXPECT_EQ(r["partialFingerprints"]["vetaidFingerprint/v1"], "0123456789abcdef:1");
  const Json& fix = r["fixes"].at(0);
  EXPECT_EQ(fix["description"]["text"], "Change INIT-PARX to INIT-PARA.");
  const Json& change = fix["artifactChanges"].at(0);
  EXPECT_EQ(change["artifactLocation"]["uri"], "p.cbl");
  // The end column is exclusive: 20 + 9 = 29. The whole object is compared, so an additional
  // member would fail too.
  EXPECT_EQ(change["replacements"][0]["deletedRegion"], Json({{"startLine", 5}, {"startColumn", 20}, {"endColumn", 29}}));
  EXPECT_EQ(change["replacements"][0]["insertedContent"]["text"], "INIT-PARA");

  Baseline b;
  std::string error;
  ASSERT_TRUE(baseline_parse(log_with(R"({"ruleId": "alter", "message": {"text": "GO TO INIT-PARX at line 2."},
      "partialFingerprints": {"vetaidFingerprint/v1": "0123456789abcdef:1"}},
    {"ruleId": "falls-off-end", "ruleIndex": 99, "message": {"text": "gone"},
      "partialFingerprints": {"vetaidFingerprint/v1": "fedcba9876543210:1"}})"),
                             "b.sarif", b, error));
  // Works on the log in place: it marks the result already there and appends the baseline's
  // falls-off-end result, which no current finding matches, hence two results.
  report_sarif_baseline(log, b);
  ASSERT_EQ(log.results.size(), 2u);
  EXPECT_EQ(Json::parse(log.results[0])["baselineState"], "unchanged");
  Json absent = Json::parse(log.results[1]);
  EXPECT_EQ(absent["baselineState"], "absent");
  const auto& rules = findings_rules();
  // The baseline's ruleIndex of 99 belongs to another log's rule table. The index written must
  // lead to the same rule id in the current table.
  ASSERT_TRUE(absent.contains("ruleIndex"));
  EXPECT_STREQ(rules.at(absent["ruleIndex"].get<size_t>()).id, "falls-off-end");
}

}  // namespace
