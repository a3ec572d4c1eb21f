// The rules on small programs, each written to show one rule firing or,
// for the cases where the library's per-group answers would mislead, not
// firing; the per-range facts behind them; suppression comments.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cobol/analysis_api.h"
#include "cli/cobol/facts/drive.h"
#include "cli/cobol/out/report.h"

using namespace vetaid::cobol;

namespace {

vetaid::replay::ReplayApi api() { return test_analysis_api(); }

// A program whose procedure division is `body` (a line per item, in area A
// or B as written): its first line is line 4.
std::string program(const std::vector<std::string>& body) {
  std::string s = "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. T.\n       PROCEDURE DIVISION.\n";
  for (const std::string& l : body) s += "       " + l + "\n";
  return s;
}

struct Analysed {
  ScanResult scan;
  Results res;
  Facts facts;
  std::vector<Finding> findings;
};

Analysed analyse(const std::string& text) {
  Analysed a;
  a.scan = cobol_scan(text, "t.cbl", ScanOptions());
  EXPECT_EQ(a.scan.programs.size(), 1u);
  if (a.scan.programs.empty()) return a;
  std::string error;
  EXPECT_TRUE(drive_program(api(), a.scan, a.scan.programs[0], a.res, nullptr, error)) << error;
  a.facts = facts_compute(a.scan.programs[0], a.res);
  a.findings = findings_compute(a.scan, a.scan.programs[0], a.res, a.facts, RuleSet());
  return a;
}

// "rule@line" per finding, sorted.
std::vector<std::string> summary(const std::vector<Finding>& fs) {
  std::vector<std::string> v;
  for (const Finding& f : fs) v.push_back(std::string(f.rule) + "@" + std::to_string(f.where.line));
  std::sort(v.begin(), v.end());
  return v;
}

uint32_t range_of(const Analysed& a, const std::string& start) {
  const Program& p = a.scan.programs[0];
  for (uint32_t k = 0; k < a.facts.ranges.size(); ++k)
    if (a.facts.ranges[k].used && !a.facts.ranges[k].entry && p.procs[a.facts.ranges[k].start].name == start) return k;
  ADD_FAILURE() << "no range starting at " << start;
  return 0;
}

struct Case {
  const char* what;
  std::vector<std::string> body;
  std::vector<std::string> expected;
};

const std::vector<Case> kCases = {
    {"unreachable paragraph", {"MAIN.", "    STOP RUN.", "DEAD.", "    DISPLAY 'X'."}, {"unreachable-procedure@6"}},
    {"the GO TO leaving the span, not those in paragraphs already outside it",
     {"MAIN.", "    PERFORM A THRU A-EXIT.", "    STOP RUN.", "A.", "    IF X GO TO OUT-P.", "A-EXIT.", "    EXIT.",
      "OUT-P.", "    GO TO OUT-Q.", "OUT-Q.", "    STOP RUN."},
     {"goto-leaves-range@8", "range-can-end-program@5"}},
    {"a paragraph that performs itself",
     {"MAIN.", "    PERFORM LOOP-P.", "    STOP RUN.", "LOOP-P.", "    IF X PERFORM LOOP-P."},
     {"recursive-perform@8"}},
    {"mutual recursion named by its ranges",
     {"MAIN.", "    PERFORM P1.", "    STOP RUN.", "P1.", "    PERFORM P2.", "P2.", "    IF X PERFORM P1."},
     {"recursive-perform@8"}},
    {"a range shared with the main line's fall-through is neither recursive nor able to end the program",
     {"MAIN.", "    PERFORM X-P.", "SHOW.", "    DISPLAY 'S'.", "FINISH.", "    STOP RUN.", "X-P.",
      "    PERFORM SHOW."},
     {"fall-into-performed@6"}},
    {"a range whose end is never reached",
     {"MAIN.", "    PERFORM A THRU A-EXIT.", "    STOP RUN.", "A.", "    GO TO A.", "A-EXIT.", "    EXIT."},
     {"range-never-returns@5", "unreachable-procedure@9"}},
    {"only the range that itself ends the program",
     {"MAIN.", "    PERFORM OUTER.", "    STOP RUN.", "OUTER.", "    PERFORM ABEND-P.", "ABEND-P.", "    STOP RUN."},
     {"range-can-end-program@8"}},
    {"ranges overlapping through a GO TO",
     {"MAIN.", "    PERFORM A THRU A-EXIT.", "    PERFORM B THRU B-EXIT.", "    STOP RUN.", "A.",
      "    IF X GO TO B-EXIT.", "A-EXIT.", "    EXIT.", "B.", "    DISPLAY 'B'.", "B-EXIT.", "    EXIT."},
     // From B-EXIT, the last paragraph, control under A's PERFORM runs off
     // the end of the program.
     {"falls-off-end@14", "goto-leaves-range@9", "overlapping-ranges@6", "range-can-end-program@5"}},
    {"THRU end before start, and a GO TO to that end is no escape",
     {"MAIN.", "    PERFORM B THRU A.", "    STOP RUN.", "A.", "    DISPLAY 'A'.", "B.", "    IF X GO TO A.", "C.",
      "    STOP RUN."},
     {"thru-end-before-start@5"}},
    {"nested active ranges sharing an end, not also an overlap or a fall into",
     {"MAIN.", "    PERFORM E-ALL THRU E-EXIT.", "    STOP RUN.", "E-ALL.", "    PERFORM E-ONE THRU E-EXIT.",
      "E-ONE.", "    DISPLAY 'E'.", "E-EXIT.", "    EXIT."},
     {"shared-range-end@8"}},
    {"the same start with and without THRU",
     {"MAIN.", "    PERFORM A.", "    PERFORM A THRU A-EXIT.", "    STOP RUN.", "A.", "    DISPLAY 'A'.",
      "A-EXIT.", "    EXIT."},
     {"mixed-thru@5"}},
    {"ALTER",
     {"MAIN.", "    ALTER SW TO PROCEED TO P2.", "    PERFORM SW THRU SW-EXIT.", "    STOP RUN.", "SW.",
      "    GO TO P1.", "P1.", "    DISPLAY '1'.", "P2.", "    DISPLAY '2'.", "SW-EXIT.", "    EXIT."},
     {"alter@5"}},
    {"ALTER and the GO TO. it sets",
     {"MAIN.", "    ALTER SW TO PROCEED TO P1.", "    PERFORM SW THRU SW-EXIT.", "    STOP RUN.", "SW.", "    GO TO.",
      "P1.", "    DISPLAY '1'.", "SW-EXIT.", "    EXIT."},
     {"alter@5", "alter@9"}},
    {"falling off the end", {"MAIN.", "    DISPLAY 'M'."}, {"falls-off-end@4"}},
    {"a clean program",
     {"MAIN.", "    PERFORM A THRU A-EXIT.", "    PERFORM B.", "    STOP RUN.", "A.", "    IF X GO TO A-EXIT.",
      "    DISPLAY 'A'.", "A-EXIT.", "    EXIT.", "B.", "    DISPLAY 'B'."},
     {}},
};

}  // namespace

TEST(CobolFindings, OneProgramPerRule) {
  ASSERT_TRUE(vetaid::replay::replay_api_complete(api()));
  for (const Case& c : kCases) {
    Analysed a = analyse(program(c.body));
    EXPECT_EQ(summary(a.findings), c.expected) << c.what;
    for (const Finding& f : a.findings) {
      EXPECT_EQ(f.severity, findings_rule(f.rule)->severity) << c.what;
      EXPECT_FALSE(f.message.empty()) << c.what;
    }
  }
}

// The library answers for the group and the component, as the compiler
// needs; the facts answer for the range.
TEST(CobolFindings, FactsDifferFromTheGroupsAnswers) {
  Analysed a = analyse(program(kCases[4].body));
  uint32_t show = range_of(a, "SHOW");
  EXPECT_EQ(a.res.ranges[show].canExit, 1);
  EXPECT_FALSE(a.facts.ranges[show].canEnd);
  EXPECT_FALSE(a.res.components.empty());
  EXPECT_TRUE(a.facts.cycles.empty());

  Analysed b = analyse(program(kCases[6].body));
  const RangeFacts& outer = b.facts.ranges[range_of(b, "OUTER")];
  EXPECT_TRUE(outer.canEnd);
  EXPECT_EQ(outer.ender, 0xFFFF);
  ASSERT_NE(outer.endsVia, FACT_NONE);
  EXPECT_EQ(b.scan.programs[0].performs[outer.endsVia].line, 8u);

  Analysed c = analyse(program(kCases[3].body));
  ASSERT_EQ(c.facts.cycles.size(), 1u);
  EXPECT_EQ(c.facts.cycles[0].ranges.size(), 2u);
  ASSERT_EQ(c.facts.cycles[0].performs.size(), 2u);
  EXPECT_EQ(c.scan.programs[0].performs[c.facts.cycles[0].performs[0]].line, 8u);
  EXPECT_EQ(c.scan.programs[0].performs[c.facts.cycles[0].performs[1]].line, 10u);
  ASSERT_EQ(c.findings.size(), 1u);
  EXPECT_NE(c.findings[0].message.find("P1 and P2 perform one another"), std::string::npos) << c.findings[0].message;
  ASSERT_EQ(c.findings[0].related.size(), 1u);
  EXPECT_EQ(c.findings[0].related[0].line, 10u);
}

TEST(CobolFindings, SuppressionComments) {
  struct Sup {
    const char* comment;
    size_t left;
  } cases[] = {
      {"*> vetaid-ignore", 0},
      {"*> VETAID-IGNORE: unreachable-procedure", 0},
      {"*> vetaid-ignore: alter, unreachable-procedure", 0},
      {"*> vetaid-ignore: alter", 1},
      {"*> vetaid-ignore: unreachable", 1},
      {"", 1},
  };
  for (const Sup& s : cases) {
    std::string text = program({"MAIN.", "    STOP RUN.", std::string("DEAD. ") + s.comment, "    DISPLAY 'X'."});
    Analysed a = analyse(text);
    // The texts the scanner keeps, as the tool passes them.
    ASSERT_EQ(a.scan.texts.size(), 1u);
    findings_suppress(a.findings, a.scan.texts);
    EXPECT_EQ(a.findings.size(), s.left) << s.comment;
  }
  // In a literal the text is no comment.
  std::string text = program({"MAIN.", "    STOP RUN.", "DEAD.", "    DISPLAY '*> vetaid-ignore'."});
  Analysed a = analyse(text);
  a.findings[0].where.line = 7;
  findings_suppress(a.findings, {text});
  EXPECT_EQ(a.findings.size(), 1u);
}

TEST(CobolFindings, RuleSetAndFailLevels) {
  const RuleInfo& r = *findings_rule("alter");
  RuleSet s;
  EXPECT_TRUE(s.on(r));
  s.disabled = {"alter"};
  EXPECT_FALSE(s.on(r));
  s.enabled = {"alter"};
  EXPECT_TRUE(s.on(r));
  EXPECT_EQ(findings_rule("no-such-rule"), nullptr);
  EXPECT_TRUE(findings_meets(Severity::Error, Severity::Warning));
  EXPECT_FALSE(findings_meets(Severity::Note, Severity::Warning));
}

// A declarative section runs when its USE condition is raised: the report
// names the USE statement, not a PERFORM at the section's header.
TEST(CobolFindings, DeclarativeNamedByItsUse) {
  Analysed a = analyse(program({"DECLARATIVES.", "ERR SECTION.", "    USE AFTER ERROR PROCEDURE ON INPUT.", "ERR-P.",
                                "    DISPLAY 'E'.", "END DECLARATIVES.", "MAIN SECTION.", "M1.", "    STOP RUN."}));
  std::string text = report_text(a.scan, a.scan.programs[0], a.res, a.facts, a.findings);
  EXPECT_NE(text.find(" ERR SECTION  (declarative: USE at line 6)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("PERFORM at line"), std::string::npos) << text;
  EXPECT_EQ(summary(a.findings), std::vector<std::string>{}) << text;
}
