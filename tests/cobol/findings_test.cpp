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
  // The seven blanks put an item's first character in column 8, the start of area A. An item that
  // begins with four blanks of its own starts in column 12, in area B, so the indentation in the
  // tables below decides whether a line can be a paragraph name.
  for (const std::string& l : body) s += "       " + l + "\n";
  return s;
}

// One program taken through the whole chain. The scan is kept beside the rest because the results
// speak in indices: a range's start is looked up in the scan's procs and an endsVia in its
// performs, so the facts can be read only together with the scan they came from.
struct Analysed {
  ScanResult scan;
  Results res;
  Facts facts;
  std::vector<Finding> findings;
};

// Scan, drive, facts and findings run in this order, each fed by what came before. A scan that
// gives no program is recorded as a failure and returns early, with the later fields left as
// constructed. A failed drive is recorded too, but the facts are still computed from what res then
// holds.
Analysed analyse(const std::string& text, const RuleSet& rules = RuleSet()) {
  Analysed a;
  a.scan = cobol_scan(text, "t.cbl", ScanOptions());
  EXPECT_EQ(a.scan.programs.size(), 1u);
  if (a.scan.programs.empty()) return a;
  std::string error;
  EXPECT_TRUE(drive_program(api(), a.scan, a.scan.programs[0], a.res, nullptr, error)) << error;
  a.facts = facts_compute(a.scan.programs[0], a.res);
  a.findings = findings_compute(a.scan, a.scan.programs[0], a.res, a.facts, rules);
  return a;
}

// "rule@line" per finding, sorted.
std::vector<std::string> summary(const std::vector<Finding>& fs) {
  std::vector<std::string> v;
  for (const Finding& f : fs) v.push_back(std::string(f.rule) + "@" + std::to_string(f.where.line));
  // The order is that of text, not of line numbers, and an expected list has to follow it:
  // goto-leaves-range@10 stands before goto-leaves-range@5, because '1' sorts before '5'.
  std::sort(v.begin(), v.end());
  return v;
}

// Gives the number of the first range in use that starts at the named procedure. If the same start
// is performed both with and without THRU, the lower number wins, whichever end it has. When
// nothing matches, the failure is recorded and 0 returned, so the caller's later checks may then
// speak of another range.
uint32_t range_of(const Analysed& a, const std::string& start) {
  const Program& p = a.scan.programs[0];
  // The program start's own range is passed over. It begins at a procedure like the others, and a
  // lookup by that procedure's name would otherwise find it in place of a range made by a PERFORM.
  for (uint32_t k = 0; k < a.facts.ranges.size(); ++k)
    if (a.facts.ranges[k].used && !a.facts.ranges[k].entry && p.procs[a.facts.ranges[k].start].name == start) return k;
  ADD_FAILURE() << "no range starting at " << start;
  return 0;
}

// Lines in expected are those of the whole source: the n-th item of body is on line n + 3, so
// DEAD. in the first case, the third item, is reported at 6. The list has to hold every finding
// the program draws, in the text order of summary, and an empty list means that none may appear.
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
     {"goto-leaves-range@8"}},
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
     // The EXIT paragraph is missed because the body cannot fall into it:
     // the range's finding says so, it has none of its own.
     {"range-never-returns@5"}},
    {"an ending range is no finding by default",
     {"MAIN.", "    PERFORM OUTER.", "    STOP RUN.", "OUTER.", "    PERFORM ABEND-P.", "ABEND-P.", "    STOP RUN."},
     {}},
    {"ranges overlapping through a GO TO",
     {"MAIN.", "    PERFORM A THRU A-EXIT.", "    PERFORM B THRU B-EXIT.", "    STOP RUN.", "A.",
      "    IF X GO TO B-EXIT.", "A-EXIT.", "    EXIT.", "B.", "    DISPLAY 'B'.", "B-EXIT.", "    EXIT."},
     // From B-EXIT, the last paragraph, control under A's PERFORM runs off
     // the end of the program: the same fault as the GO TO, said once.
     {"goto-leaves-range@9", "overlapping-ranges@6"}},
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
    {"a misspelt PERFORM: the error, and the paragraph it missed names it",
     {"MAIN.", "    PERFORM PRINT-TOTAL.", "    STOP RUN.", "PRINT-TOTALS.", "    DISPLAY 'T'."},
     {"unknown-procedure@5", "unreachable-procedure@7"}},
    {"a name two sections define",
     {"MAIN SECTION.", "M1.", "    PERFORM P.", "    STOP RUN.", "S1 SECTION.", "P.", "    DISPLAY '1'.",
      "S2 SECTION.", "P.", "    DISPLAY '2'."},
     {"ambiguous-procedure@6", "unreachable-procedure@9"}},
    {"ALTER of a paragraph that is more than a GO TO",
     {"MAIN.", "    ALTER P1 TO PROCEED TO P3.", "    PERFORM P1.", "    STOP RUN.", "P1.", "    DISPLAY 'A'.",
      "    GO TO P2.", "P2.", "    DISPLAY 'B'.", "P3.", "    DISPLAY 'C'."},
     {"alter@5", "goto-leaves-range@10", "goto-leaves-range@5", "unalterable-paragraph@5"}},
    // It returns there (no range-never-returns); it does share D1-A with
    // the section's own range.
    {"a THRU from one declarative section into the next ends at the first one's end",
     {"DECLARATIVES.", "D1 SECTION.", "    USE AFTER ERROR PROCEDURE ON INPUT.", "D1-A.", "    DISPLAY 'A'.",
      "D2 SECTION.", "    USE AFTER ERROR PROCEDURE ON OUTPUT.", "D2-A.", "    PERFORM D1-A THRU D2-A.",
      "END DECLARATIVES.", "MAIN SECTION.", "M1.", "    STOP RUN."},
     {"overlapping-ranges@12"}},
    {"an EVALUATE without WHEN OTHER goes on when no WHEN holds",
     {"MAIN.", "    PERFORM P1.", "    EVALUATE X", "      WHEN 1 GO TO DONE-P", "    END-EVALUATE.", "P1.",
      "    DISPLAY 'P'.", "DONE-P.", "    STOP RUN."},
     {"fall-into-performed@9"}},
    {"consecutive dead paragraphs are one finding",
     {"MAIN.", "    STOP RUN.", "OLD-P.", "    DISPLAY 'O'.", "OLD-P-EXIT.", "    EXIT.", "LIVE-P.", "    DISPLAY 'L'."},
     {"unreachable-procedure@6"}},
    {"a clean program",
     {"MAIN.", "    PERFORM A THRU A-EXIT.", "    PERFORM B.", "    STOP RUN.", "A.", "    IF X GO TO A-EXIT.",
      "    DISPLAY 'A'.", "A-EXIT.", "    EXIT.", "B.", "    DISPLAY 'B'."},
     {}},
    {"a GO TO leaving a paragraph of a SORT's input procedure for the section's end: the escape, not a fall into "
     "the output procedure or off the end, which the SORT's return at that end never lets happen",
     {"MAIN SECTION.", "M1.", "    SORT SF ON ASCENDING KEY K INPUT PROCEDURE IS IN-P OUTPUT PROCEDURE IS OUT-P.",
      "    STOP RUN.", "IN-P SECTION.", "I1.", "    PERFORM READ-ONE.", "    GO TO I-EXIT.", "READ-ONE.",
      "    READ F AT END GO TO I-EXIT.", "I-EXIT.", "    EXIT.", "OUT-P SECTION.", "O1.", "    DISPLAY 'O'."},
     {"goto-leaves-range@13", "overlapping-ranges@10"}},
};

// Textbook shapes that run as written: none may draw a finding.
struct Shape {
  // Also the key by which shape finds an entry. The first entry that begins with the given words
  // is taken, so the opening words have to differ from those of the entries before it wherever a
  // test looks one up.
  const char* what;
  std::vector<std::string> body;
};

// There is no expected list here because the answer is the same for each entry: no finding and no
// message from the scanner. Several entries guard one way of reading control flow, such as which
// statement an END-CALL closes, or whether an EVALUATE with WHEN OTHER can go on. Misreading it
// would show up as a finding.
const std::vector<Shape> kClean = {
    {"the batch shape: init, loop, terminate THRU exits, STOP RUN in the last",
     {"0000-MAIN.", "    PERFORM 1000-INIT THRU 1000-EXIT", "    PERFORM 2000-PROC THRU 2000-EXIT UNTIL EOF-SW = 'Y'",
      "    PERFORM 9000-TERM THRU 9000-EXIT.", "1000-INIT.", "    DISPLAY 'INIT'.", "1000-EXIT.", "    EXIT.",
      "2000-PROC.", "    MOVE 'Y' TO EOF-SW.", "2000-EXIT.", "    EXIT.", "9000-TERM.", "    DISPLAY 'END'",
      "    STOP RUN.", "9000-EXIT.", "    EXIT."}},
    {"the same with sections",
     {"0000-MAIN SECTION.", "    PERFORM 1000-INIT", "    PERFORM 2000-PROC UNTIL EOF-SW = 'Y'",
      "    PERFORM 9000-TERM.", "1000-INIT SECTION.", "    DISPLAY 'INIT'.", "1000-EXIT.", "    EXIT.",
      "2000-PROC SECTION.", "    MOVE 'Y' TO EOF-SW.", "2000-EXIT.", "    EXIT.", "9000-TERM SECTION.",
      "    DISPLAY 'END'", "    GOBACK.", "9000-EXIT.", "    EXIT."}},
    {"the same ending with GOBACK",
     {"0000-MAIN.", "    PERFORM 1000-INIT THRU 1000-EXIT", "    PERFORM 9000-TERM THRU 9000-EXIT.", "1000-INIT.",
      "    DISPLAY 'INIT'.", "1000-EXIT.", "    EXIT.", "9000-TERM.", "    GOBACK.", "9000-EXIT.", "    EXIT."}},
    {"READ ... AT END GO TO the exit",
     {"MAIN.", "    PERFORM READ-P THRU READ-EXIT UNTIL EOF-SW = 'Y'.", "    STOP RUN.", "READ-P.",
      "    READ IN-FILE AT END MOVE 'Y' TO EOF-SW GO TO READ-EXIT.", "    DISPLAY 'R'.", "READ-EXIT.",
      "    EXIT."}},
    {"an END-CALL inside AT END closes the CALL, not the phrase",
     {"MAIN.", "    PERFORM READ-P.", "    STOP RUN.", "READ-P.", "    READ IN-FILE AT END",
      "        CALL 'LOG' END-CALL", "        STOP RUN", "    END-READ", "    PERFORM SHOW-P.", "SHOW-P.",
      "    DISPLAY 'S'."}},
    {"NOT INVALID KEY after a DISPLAY in INVALID KEY belongs to the READ",
     {"MAIN.", "    READ IN-FILE KEY IS K", "        INVALID KEY DISPLAY 'E'", "        NOT INVALID KEY PERFORM P1",
      "    END-READ", "    STOP RUN.", "P1.", "    DISPLAY 'P'."}},
    {"EXIT PARAGRAPH lets a paragraph that ends in GO TO return",
     {"MAIN.", "    PERFORM P1.", "    STOP RUN.", "P1.", "    IF X = 1 EXIT PARAGRAPH END-IF.", "    GO TO P1."}},
    {"EXIT SECTION returns from the section",
     {"MAIN SECTION.", "M1.", "    PERFORM S1.", "    STOP RUN.", "S1 SECTION.", "S1-A.",
      "    IF X = 1 EXIT SECTION END-IF.", "    GO TO S1-A."}},
    {"PERFORM UNTIL EXIT whose first statement is a PERFORM, left by EXIT PERFORM",
     {"MAIN.", "    PERFORM UNTIL EXIT", "        PERFORM READ-ONE", "        IF EOF-SW = 'Y' EXIT PERFORM END-IF",
      "    END-PERFORM", "    STOP RUN.", "READ-ONE.", "    DISPLAY 'R'."}},
    {"an endless inline loop lets nothing past it",
     {"MAIN.", "    PERFORM FOREVER", "        PERFORM WORK-P", "    END-PERFORM.", "WORK-P.", "    DISPLAY 'W'."}},
    {"counts that are not procedure names",
     {"MAIN.", "    PERFORM FUNCTION MIN(A B) TIMES", "        DISPLAY 'X'", "    END-PERFORM",
      "    PERFORM ITEM-N(SUB) TIMES", "        DISPLAY 'Y'", "    END-PERFORM", "    STOP RUN."}},
    {"GO TO DEPENDING, which falls through when no target is chosen",
     {"MAIN.", "    PERFORM DISPATCH THRU DISPATCH-EXIT.", "    STOP RUN.", "DISPATCH.",
      "    GO TO C1 C2 DEPENDING ON X.", "    GO TO DISPATCH-EXIT.", "C1.", "    DISPLAY '1'.",
      "    GO TO DISPATCH-EXIT.", "C2.", "    DISPLAY '2'.", "DISPATCH-EXIT.", "    EXIT."}},
    {"EXIT PROGRAM from a performed paragraph, the main line going on",
     {"MAIN.", "    PERFORM CHECK-P.", "    DISPLAY 'AFTER'.", "    PERFORM LAST-P.", "    STOP RUN.", "CHECK-P.",
      "    IF X = 1", "        EXIT PROGRAM", "    END-IF.", "    EXIT PROGRAM.", "LAST-P.", "    DISPLAY 'L'."}},
    {"a data name alone in area A continuing a STRING",
     {"MAIN.", "    STRING A DELIMITED BY SIZE INTO", "WS-NAME.", "    STOP RUN."}},
    {"IF and ELSE that both end the path: no fall into the next paragraph",
     {"MAIN.", "    PERFORM P1.", "    IF X = 1", "        PERFORM ABEND-P", "    ELSE", "        GO TO DONE-P",
      "    END-IF.", "P1.", "    DISPLAY 'P'.", "ABEND-P.", "    STOP RUN.", "DONE-P.", "    STOP RUN."}},
    {"an inline PERFORM run once whose body stops the run: nothing falls past it",
     {"MAIN.", "    PERFORM P1", "    PERFORM", "        DISPLAY 'A'", "        STOP RUN", "    END-PERFORM.", "P1.",
      "    DISPLAY 'P'."}},
    {"an inline PERFORM run once that an EXIT PERFORM may leave goes on",
     {"MAIN.", "    PERFORM", "        IF X = 1 EXIT PERFORM END-IF", "        STOP RUN", "    END-PERFORM",
      "    PERFORM P1", "    STOP RUN.", "P1.", "    DISPLAY 'P'."}},
    {"an EVALUATE whose every branch, WHEN OTHER too, ends the path",
     {"MAIN.", "    PERFORM P1.", "    EVALUATE X", "      WHEN 1 GO TO DONE-P", "      WHEN OTHER STOP RUN",
      "    END-EVALUATE.", "P1.", "    DISPLAY 'P'.", "DONE-P.", "    STOP RUN."}},
};

// The shape whose description starts with `what`.
const Shape& shape(const std::string& what) {
  // rfind with position 0 can match at the beginning and nowhere else, which makes it a prefix
  // test.
  for (const Shape& c : kClean)
    if (std::string(c.what).rfind(what, 0) == 0) return c;
  // The failure is recorded and the first entry handed back, because the function returns a
  // reference and needs an existing object to refer to.
  ADD_FAILURE() << "no shape " << what;
  return kClean[0];
}

}  // namespace

TEST(CobolFindings, TextbookShapesDrawNone) {
  for (const Shape& c : kClean) {
    Analysed a = analyse(program(c.body));
    std::vector<std::string> lines;
    // The findings are compared as full output lines instead of being counted, so that a failure
    // prints the rule, place and message that should not be there.
    for (const Finding& f : a.findings) lines.push_back(findings_gcc_line(a.scan, f));
    EXPECT_EQ(lines, std::vector<std::string>{}) << c.what;
    // The message after << is put together only when the check fails, which is when diags has a
    // first element, so reading diags[0] is in order even though the list is normally empty.
    EXPECT_TRUE(a.scan.diags.empty()) << c.what << ": " << a.scan.diags[0].message;
  }
}

// What the model says of the ranges of the batch shape: the program start
// holds 0000-MAIN alone, the terminating range cannot return, and EXIT
// PROGRAM can return to a caller without ending the path.
TEST(CobolFindings, ThePerformThatNeverReturnsEndsThePath) {
  Analysed a = analyse(program(shape("the batch shape").body));
  const Program& p = a.scan.programs[0];
  // entryPerform gives, for each entry point, the number of the range that stands for starting the
  // program there; a program without further entries has its start at 0.
  uint32_t entry = a.res.entryPerform[0];
  // 0000-MAIN has no STOP RUN of its own and 1000-INIT follows it in the text. The start still
  // owns one procedure, because its last PERFORM runs 9000-TERM, whose STOP RUN keeps control from
  // coming back. If that PERFORM were taken to return, the main line would fall into 1000-INIT and
  // fallInto would not be empty.
  ASSERT_EQ(a.facts.ranges[entry].own.size(), 1u);
  EXPECT_EQ(p.procs[a.facts.ranges[entry].own[0]].name, "0000-MAIN");
  EXPECT_FALSE(a.facts.ranges[range_of(a, "9000-TERM")].returns);
  EXPECT_TRUE(a.facts.ranges[range_of(a, "1000-INIT")].returns);
  EXPECT_TRUE(a.facts.fallInto.empty());

  Analysed b = analyse(program(shape("EXIT PROGRAM from a performed paragraph").body));
  const RangeFacts& check = b.facts.ranges[range_of(b, "CHECK-P")];
  // Both answers hold together. EXIT PROGRAM leaves a program that was called, but has no effect
  // in one that was not, so CHECK-P may end the program and may equally run to its end and return
  // to the statement after its PERFORM.
  EXPECT_TRUE(check.returns);
  EXPECT_TRUE(check.canEnd);
  RuleSet on;
  // This rule is off unless asked for, as the case of an ending range in kCases shows by expecting
  // nothing. The same source is analysed once more with the rule enabled, and its finding has to
  // be the sole one.
  on.enabled = {"range-can-end-program"};
  Analysed c = analyse(program(shape("EXIT PROGRAM from a performed paragraph").body), on);
  ASSERT_EQ(c.findings.size(), 1u);
  // At the statement that leaves, the PERFORM as related location.
  EXPECT_EQ(c.findings[0].where.line, 11u);
  EXPECT_NE(c.findings[0].message.find("can return to the caller, when the program is called"), std::string::npos)
      << c.findings[0].message;
  ASSERT_EQ(c.findings[0].related.size(), 1u);
  EXPECT_EQ(c.findings[0].related[0].line, 5u);
}

TEST(CobolFindings, UnknownNamesAreFindingsWithAFix) {
  Analysed a = analyse(program({"MAIN.", "    PERFORM PRINT-TOTAL.", "    STOP RUN.", "PRINT-TOTALS.", "    DISPLAY 'T'."}));
  ASSERT_EQ(a.findings.size(), 2u);
  const Finding& u = a.findings[0];
  EXPECT_STREQ(u.rule, "unknown-procedure");
  EXPECT_EQ(u.severity, Severity::Error);
  // Eleven blanks come first, seven from program and four from the item. PERFORM then fills
  // columns 12 to 18 and a blank column 19, so the name begins in column 20, where both the
  // finding and its fix have to point.
  EXPECT_EQ(u.where.column, 20u);
  EXPECT_NE(u.message.find("did you mean PRINT-TOTALS?"), std::string::npos) << u.message;
  ASSERT_EQ(u.fixes.size(), 1u);
  EXPECT_EQ(u.fixes[0].where.line, 5u);
  EXPECT_EQ(u.fixes[0].where.column, 20u);
  // The length is that of the text to be replaced, PRINT-TOTAL with 11 characters, and not that of
  // the 12-character replacement. A length taken from the new name would swallow the period after
  // the old one.
  EXPECT_EQ(u.fixes[0].length, 11u);
  EXPECT_EQ(u.fixes[0].replacement, "PRINT-TOTALS");
  const Finding& dead = a.findings[1];
  EXPECT_STREQ(dead.rule, "unreachable-procedure");
  // The dead paragraph points back to the PERFORM that probably meant it, so a reader who starts
  // from either finding is led to the same line.
  ASSERT_EQ(dead.related.size(), 1u);
  EXPECT_EQ(dead.related[0].line, 5u);
  // The debugging line is named as the reason.
  Analysed d = analyse(program({"MAIN."}) + "      D    PERFORM SHOW-STATE.\n" +
                       "           STOP RUN.\n       SHOW-STATE.\n           DISPLAY 'S'.\n");
  ASSERT_EQ(d.findings.size(), 1u);
  EXPECT_NE(d.findings[0].message.find("only performed from a debugging line (line 5)"), std::string::npos)
      << d.findings[0].message;
  // No near name: no guess.
  Analysed b = analyse(program({"MAIN.", "    GO TO NOWHERE-AT-ALL.", "P1.", "    STOP RUN."}));
  // The number of findings is left open, since P1 may draw some as well. The unknown name has to
  // come first and must carry neither a suggestion nor a fix.
  ASSERT_FALSE(b.findings.empty());
  EXPECT_STREQ(b.findings[0].rule, "unknown-procedure");
  EXPECT_TRUE(b.findings[0].fixes.empty());
  EXPECT_EQ(b.findings[0].message.find("did you mean"), std::string::npos);
}

// A contained program ends at its implicit EXIT PROGRAM.
TEST(CobolFindings, NoFallingOffTheEndOfAContainedProgram) {
  // INNER is contained because it starts before END PROGRAM OUTER. The text is scanned and driven
  // here by hand, since analyse expects a single program and looks at the first one, while this
  // test is about the second.
  std::string text =
      "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. OUTER.\n       PROCEDURE DIVISION.\n"
      "       MAIN.\n           CALL 'INNER'\n           STOP RUN.\n"
      "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. INNER.\n       PROCEDURE DIVISION.\n"
      "       I1.\n           DISPLAY 'I'.\n       END PROGRAM INNER.\n       END PROGRAM OUTER.\n";
  ScanResult scan = cobol_scan(text, "t.cbl", ScanOptions());
  ASSERT_EQ(scan.programs.size(), 2u);
  EXPECT_FALSE(scan.programs[0].nested);
  EXPECT_TRUE(scan.programs[1].nested);
  Results res;
  std::string error;
  ASSERT_TRUE(drive_program(api(), scan, scan.programs[1], res, nullptr, error)) << error;
  Facts facts = facts_compute(scan.programs[1], res);
  // The fact and the finding part here. Control does run off the end of I1, and the facts say so
  // for a contained program too; it is findings_compute that draws nothing from it. Clearing the
  // fact for such programs would break this check even though the findings stayed the same.
  EXPECT_TRUE(facts.fallsOffEnd);
  EXPECT_TRUE(findings_compute(scan, scan.programs[1], res, facts, RuleSet()).empty());
}

TEST(CobolFindings, OneProgramPerRule) {
  // Checked once before the loop, so that an incomplete set of functions ends the test here and
  // does not show up as a failure in each case.
  ASSERT_TRUE(vetaid::replay::replay_api_complete(api()));
  for (const Case& c : kCases) {
    Analysed a = analyse(program(c.body));
    EXPECT_EQ(summary(a.findings), c.expected) << c.what;
    for (const Finding& f : a.findings) {
      // The severity of a finding has to be the one in the rule table. findings_rule gives a null
      // pointer for an unknown name, so this line also relies on each finding naming a rule that
      // the table has.
      EXPECT_EQ(f.severity, findings_rule(f.rule)->severity) << c.what;
      EXPECT_FALSE(f.message.empty()) << c.what;
    }
  }
}

// The library answers for the group and the component, as the compiler
// needs; the facts answer for the range.
TEST(CobolFindings, FactsDifferFromTheGroupsAnswers) {
  Analysed a = analyse(program(kCases[4].body));
  // The program start falls from MAIN through SHOW into FINISH, and X-P performs SHOW as well, so
  // SHOW belongs to two ranges. The STOP RUN is in FINISH, which the performed range never
  // reaches. The library's canExit is nevertheless 1, while canEnd is false.
  uint32_t show = range_of(a, "SHOW");
  EXPECT_EQ(a.res.ranges[show].canExit, 1);
  EXPECT_FALSE(a.facts.ranges[show].canEnd);
  // The same sharing gives the library a component, since the start performs X-P and X-P performs
  // a paragraph the start also runs. No range is performed again while it is still active, so the
  // facts have no cycle, and no recursion may be reported.
  EXPECT_FALSE(a.res.components.empty());
  EXPECT_TRUE(a.facts.cycles.empty());

  Analysed b = analyse(program(kCases[6].body));
  const RangeFacts& outer = b.facts.ranges[range_of(b, "OUTER")];
  EXPECT_TRUE(outer.canEnd);
  EXPECT_EQ(outer.ender, 0xFFFF);
  // Checked with ASSERT_NE because the value is used as an index into performs just below.
  ASSERT_NE(outer.endsVia, FACT_NONE);
  EXPECT_EQ(b.scan.programs[0].performs[outer.endsVia].line, 8u);

  Analysed c = analyse(program(kCases[3].body));
  ASSERT_EQ(c.facts.cycles.size(), 1u);
  EXPECT_EQ(c.facts.cycles[0].ranges.size(), 2u);
  ASSERT_EQ(c.facts.cycles[0].performs.size(), 2u);
  EXPECT_EQ(c.scan.programs[0].performs[c.facts.cycles[0].performs[0]].line, 8u);
  EXPECT_EQ(c.scan.programs[0].performs[c.facts.cycles[0].performs[1]].line, 10u);
  // One finding for the whole cycle, placed at the first of its performs, with the other as the
  // related location.
  ASSERT_EQ(c.findings.size(), 1u);
  EXPECT_NE(c.findings[0].message.find("P1 and P2 perform one another"), std::string::npos) << c.findings[0].message;
  ASSERT_EQ(c.findings[0].related.size(), 1u);
  EXPECT_EQ(c.findings[0].related[0].line, 10u);
}

TEST(CobolFindings, SuppressionComments) {
  // The comment is put on the line of DEAD., where the one finding of this program stands, and
  // left is how many findings remain. Case does not matter and several rules may be listed, but a
  // name has to be whole: unreachable does not stand for unreachable-procedure. The entry without
  // a comment shows that the finding is there to be suppressed.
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
  // The default is tried first, then the disabled list, which turns the rule off. The entry in
  // disabled stays when enabled is set below, so the last check shows that enabled wins when a
  // rule is named in both.
  s.disabled = {"alter"};
  EXPECT_FALSE(s.on(r));
  s.enabled = {"alter"};
  EXPECT_TRUE(s.on(r));
  EXPECT_EQ(findings_rule("no-such-rule"), nullptr);
  // The first argument is the severity of a finding and the second the level asked for. An error
  // meets the level of a warning, a note does not.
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
  // The program has no PERFORM at all, so the words may not occur anywhere in the report. Finding
  // them would mean that the entry made for the declarative was printed as if it were a statement.
  EXPECT_EQ(text.find("PERFORM at line"), std::string::npos) << text;
  // ERR is performed by no statement, yet neither it nor ERR-P may be called unreachable, because
  // the USE condition is a way in.
  EXPECT_EQ(summary(a.findings), std::vector<std::string>{}) << text;
}

// A GO TO that leaves its range into a long run of paragraphs: the range's
// paths are followed for FACT_PAST_LIMIT procedures past its span, and
// what lies further on still counts as reached (no unreachable finding,
// the PERFORM found there still uses its range).
TEST(CobolFindings, PathsLeavingASpanAreFollowedAsFarAsTheLimit) {
  std::vector<std::string> body = {"MAIN.", "    PERFORM A THRU A-EXIT.", "    STOP RUN.", "A.", "    GO TO B1.",
                                   "A-EXIT.", "    EXIT."};
  // The run is 100 paragraphs longer than the limit, which puts FAR and its PERFORM Q well beyond
  // the point where following A's paths stops. Taking the length from the constant keeps this true
  // if the limit is changed.
  const uint32_t run = FACT_PAST_LIMIT + 100;
  for (uint32_t i = 1; i <= run; ++i) body.insert(body.end(), {"B" + std::to_string(i) + ".", "    DISPLAY 'B'."});
  body.insert(body.end(), {"FAR.", "    PERFORM Q.", "    STOP RUN.", "Q.", "    DISPLAY 'Q'."});
  Analysed a = analyse(program(body));
  const RangeFacts& r = a.facts.ranges[range_of(a, "A")];
  EXPECT_TRUE(r.cut);
  // In the source the path ends at the STOP RUN in FAR and never comes back to A-EXIT. That lies
  // beyond the cut, so the range is taken to return, and no finding claims that it cannot.
  EXPECT_TRUE(r.returns);
  // An upper bound for whatever the span holds: its two procedures, A and A-EXIT, and at most
  // FACT_PAST_LIMIT beyond them. The exact size is one less, since the GO TO passes A-EXIT by, and
  // is checked further down.
  EXPECT_LE(r.own.size(), 2 + FACT_PAST_LIMIT);
  // Q is performed from FAR alone, past the cut. If the paragraphs there were not counted as
  // reached, this range would be unused and the whole tail reported as dead.
  EXPECT_TRUE(a.facts.ranges[range_of(a, "Q")].used);
  // Only A-EXIT, which the GO TO skips (and its EXIT is no finding).
  ASSERT_EQ(a.facts.unreachable.size(), 1u);
  EXPECT_EQ(a.scan.programs[0].procs[a.facts.unreachable[0]].name, "A-EXIT");
  EXPECT_EQ(summary(a.findings), std::vector<std::string>{"goto-leaves-range@8"});
  std::string text = report_text(a.scan, a.scan.programs[0], a.res, a.facts, a.findings);
  // A and the first FACT_PAST_LIMIT of the run; 32 of those listed.
  EXPECT_EQ(r.own.size(), 1 + FACT_PAST_LIMIT);
  EXPECT_NE(text.find("and " + std::to_string(FACT_PAST_LIMIT - 32) + " more*"), std::string::npos);
  // The report has to tell its reader that the list of procedures is incomplete, because own stops
  // at the limit while the program's paths do not.
  EXPECT_NE(text.find("its paths run on past its span"), std::string::npos);

  // A range whose paths end within the limit is followed in full.
  body.erase(body.begin() + 7, body.begin() + 7 + 2 * (run - 10));
  Analysed b = analyse(program(body));
  EXPECT_FALSE(b.facts.ranges[range_of(b, "A")].cut);
}
