// The COBOL scanner: source formats, the collection calls it makes for a
// program, name resolution, several programs per file, and bad input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cobol/front/front.h"
#include "cli/cobol/front/scanner.h"
#include "cli/cobol/front/words.h"

using namespace vetaid::cobol;

namespace {

// A fixed-format source: each line gets the sequence area and a blank
// indicator, unless it starts with '|', which stands for column 7 (so
// "|*" is a comment line and "|-" a continuation).
std::string fixed(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) {
    if (!l.empty() && l[0] == '|') s += "000100" + l.substr(1);
    else s += "000100 " + l;
    s += "\n";
  }
  return s;
}

// `text` padded with blanks up to column 72, so that what follows it is in
// the identification area (columns 73 on).
std::string to_col72(const std::string& text) { return text + std::string(65 - text.size(), ' '); }

std::string program(const std::string& procedureLines) {
  return "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. T.\n       PROCEDURE DIVISION.\n" + procedureLines;
}

ScanResult scan(const std::string& text, const ScanOptions& opts = ScanOptions()) {
  return cobol_scan(text, "t.cbl", opts);
}

// The call script of the only program, without its comment line.
std::string calls(const std::string& text) {
  ScanResult r = scan(text);
  if (r.programs.size() != 1) return "programs: " + std::to_string(r.programs.size());
  std::string s = cobol_call_script(r, r.programs[0]);
  return s.substr(s.find('\n') + 1);
}

std::vector<std::string> names(const Program& p) {
  std::vector<std::string> v;
  for (uint32_t i = 0; i < p.realProcs; ++i) v.push_back(p.procs[i].name);
  return v;
}

std::string messages(const ScanResult& r) {
  std::string s;
  for (const Diagnostic& d : r.diags)
    s += cobol_where(r, d.file, d.line) + (d.error ? " error: " : d.note ? " note: " : " warning: ") + d.message + "\n";
  return s;
}

}  // namespace

// Sections, paragraphs, labels and the end of the program, with the reach
// argument, segment changes and the trailing procedure the entry range ends at.
TEST(CobolScanner, CallsForSectionsSegmentsAndEntries) {
  std::string src = program(
      "       MAIN SECTION.\n"
      "       M1.\n"
      "           PERFORM P1 THRU P2.\n"
      "           PERFORM S2.\n"
      "           STOP RUN.\n"
      "       M2.\n"
      "           GO TO M1.\n"
      "       S2 SECTION 60.\n"
      "       P1.\n"
      "           IF A = 1 GO TO P2.\n"
      "       P2.\n"
      "           ENTRY \"SUB\".\n"
      "           GO TO P1 P2 DEPENDING ON X.\n");
  EXPECT_EQ(calls(src),
            "init_pridx 9\n"
            "init_goto_prfm_list\n"
            "start_sect 0 0\n"
            "start_para 1 1\n"
            "add_perform 4 5\n"
            "add_perform 3 3\n"
            "flag_exitprog\n"
            "end_para\n"
            "start_para 2 0\n"   // after STOP RUN nothing falls in
            "add_goto 1\n"
            "end_para\n"
            "end_sect\n"
            "end_seg\n"          // segment 0 -> 60
            "start_sect 3 0\n"   // after an unconditional GO TO
            "start_para 4 1\n"
            "add_goto 5\n"
            "end_para\n"
            "start_para 5 1\n"   // the GO TO before was conditional
            "add_label 6 1\n"
            "add_goto 4\n"
            "add_goto 5\n"
            "end_para\n"
            "end_sect\n"
            "start_para 7 1\n"   // GO TO DEPENDING falls through: the end is reached
            "flag_exitprog\n"
            "end_para\n"
            "start_para 8 0\n"
            "end_para\n"
            "end_seg\n"
            "fini_goto_prfm_list 2\n"
            "entry 0\n"
            "entry 6\n"
            "analyse_performs 0\n");
  ScanResult r = scan(src);
  ASSERT_EQ(r.programs.size(), 1u);
  const Program& p = r.programs[0];
  EXPECT_EQ(names(p), (std::vector<std::string>{"MAIN", "M1", "M2", "S2", "P1", "P2", "ENTRY 'SUB'"}));
  EXPECT_EQ(p.procs[0].lastProc, 2);   // the section ends with M2
  EXPECT_EQ(p.procs[5].lastProc, 6);   // P2 ends with its ENTRY label
  EXPECT_EQ(p.procs[3].segment, 60);
  EXPECT_EQ(p.procs[7].kind, ProcKind::Tail);
  EXPECT_EQ(p.rangeCount, 4u);         // P1 THRU P2, S2, and two entry ranges
  EXPECT_TRUE(r.diags.empty()) << messages(r);
}

// Statements before any name form an unnamed paragraph; an inline PERFORM
// makes no range but its statements count, a conditional phrase makes a
// transfer conditional; ALTER targets come in one block per procedure
// after the program; GO TO. is alterable and never falls through.
TEST(CobolScanner, InlinePerformAlterAndUnnamedParagraph) {
  std::string src = program(
      "           PERFORM 3 TIMES\n"
      "               PERFORM X1\n"
      "               GO TO X2\n"
      "           END-PERFORM\n"
      "           READ F AT END GO TO X1 END-READ.\n"
      "           ALTER X1 TO PROCEED TO X3, X1 TO X2.\n"
      "           PERFORM VARYING I FROM 1 BY 1 UNTIL I > 3\n"
      "               DISPLAY I\n"
      "           END-PERFORM.\n"
      "       X1.\n"
      "           GO TO.\n"
      "       X2.\n"
      "           EXIT PROGRAM.\n"
      "       X3.\n"
      "           GOBACK.\n");
  EXPECT_EQ(calls(src),
            "init_pridx 5\n"
            "init_goto_prfm_list\n"
            "start_para 0 0\n"
            "add_perform 1 1\n"
            "add_goto 2\n"
            "add_goto 1\n"
            "end_para\n"
            "start_para 1 1\n"
            "end_para\n"
            "start_para 2 0\n"
            "flag_exitprog\n"
            "end_para\n"
            "start_para 3 0\n"
            "flag_exitprog\n"
            "end_para\n"
            "start_para 4 0\n"
            "flag_exitprog\n"
            "end_para\n"
            "end_seg\n"
            "alter_start_proc 1\n"
            "add_goto 3\n"
            "add_goto 2\n"
            "alter_end_proc\n"
            "fini_goto_prfm_list 1\n"
            "entry 0\n"
            "analyse_performs 0\n");
  ScanResult r = scan(src);
  ASSERT_EQ(r.programs.size(), 1u);
  EXPECT_EQ(r.programs[0].procs[0].name, "");
}

// SORT and MERGE perform their input and output procedures.
TEST(CobolScanner, SortProceduresArePerformed) {
  ScanResult r = scan(program(
      "       MAIN SECTION.\n"
      "           SORT SF ON ASCENDING KEY K INPUT PROCEDURE IS S-IN\n"
      "               OUTPUT PROCEDURE S-OUT THRU S-OUT-EXIT.\n"
      "           MERGE MF ON KEY K USING A B GIVING C.\n"
      "           STOP RUN.\n"
      "       S-IN SECTION.\n"
      "           RELEASE SR.\n"
      "       S-OUT SECTION.\n"
      "           RETURN SF AT END GO TO S-OUT-EXIT.\n"
      "       S-OUT-EXIT SECTION.\n"
      "           EXIT.\n"));
  ASSERT_EQ(r.programs.size(), 1u);
  std::vector<std::pair<int, int>> got;
  for (const PerformRef& pr : r.programs[0].performs) got.push_back({pr.start, pr.end});
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 1}, {2, 3}}));
  EXPECT_TRUE(r.diags.empty()) << messages(r);
}

// Qualified names and the section that an unqualified name is seen from;
// unknown and ambiguous names are recorded with their place, and the
// statement is left out.
TEST(CobolScanner, NameResolution) {
  std::string src = program(
      "       A SECTION.\n"
      "       P.\n"
      "           PERFORM P.\n"
      "           PERFORM P OF B.\n"
      "           PERFORM P IN C.\n"
      "       B SECTION.\n"
      "       P.\n"
      "           GO TO P.\n"
      "       Q.\n"
      "           EXIT.\n"
      "       D SECTION.\n"
      "       R.\n"
      "           PERFORM P.\n"
      "           PERFORM NOWHERE THRU Q.\n"
      "           PERFORM q OF b.\n");
  ScanResult r = scan(src);
  ASSERT_EQ(r.programs.size(), 1u);
  const Program& p = r.programs[0];
  std::vector<std::pair<int, int>> got;
  for (const PerformRef& pr : p.performs) got.push_back({pr.start, pr.end});
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 1}, {3, 3}, {4, 4}}));
  ASSERT_EQ(p.gotos.size(), 1u);
  EXPECT_EQ(p.gotos[0].target, 3);
  // The names that resolve to nothing are the report's findings, not
  // diagnostics.
  EXPECT_EQ(messages(r), "");
  std::vector<std::string> bad;
  for (const UnresolvedRef& u : p.unresolved)
    bad.push_back(std::to_string(u.line) + ":" + std::to_string(u.column) + " " + u.verb + " " + u.name +
                  (u.qual.empty() ? "" : " OF " + u.qual) + (u.ambiguous ? " ambiguous " + std::to_string(u.candidates.size()) : ""));
  EXPECT_EQ(bad, (std::vector<std::string>{"8:20 PERFORM P OF C", "16:20 PERFORM P ambiguous 2", "17:20 PERFORM NOWHERE"}));
}

// Fixed format: comment and debug lines, continued literals and words,
// columns 73 on, floating comments, comment entries, literals that hold
// what looks like statements.
TEST(CobolScanner, FixedFormatLexing) {
  std::string src = fixed({
      "IDENTIFICATION DIVISION.",
      "PROGRAM-ID. LEX.",
      "AUTHOR. O'BRIEN SAYS PROCEDURE DIVISION.",
      "        AND GO TO NOWHERE.",
      "ENVIRONMENT DIVISION.",
      "PROCEDURE DIVISION.",
      "MAIN-PARA.",
      "    DISPLAY \"GO TO NOWHERE. PERFORM NOWHERE\".",
      "    DISPLAY \"A LITERAL THAT GOES ON PAST COLUMN SEVENTY-TWO INTO T",
      "|-    \"HE NEXT LINE. GO TO NOWHERE.\".",
      to_col72("    PERFORM LONG-PA") + "GO TO X.",
      "|-        RAGRAPH-NAME. *> GO TO NOWHERE",
      "|*   GO TO NOWHERE.",
      "|/   GO TO NOWHERE.",
      "|D   GO TO NOWHERE.",
      "    GO TO MAIN-PARA.",
      "LONG-PARAGRAPH-NAME.",
      "    EXIT.",
  });
  ScanResult r = scan(src);
  EXPECT_TRUE(r.diags.empty()) << messages(r);
  ASSERT_EQ(r.programs.size(), 1u);
  const Program& p = r.programs[0];
  EXPECT_EQ(names(p), (std::vector<std::string>{"MAIN-PARA", "LONG-PARAGRAPH-NAME"}));
  ASSERT_EQ(p.performs.size(), 1u);
  EXPECT_EQ(p.performs[0].end, 1);
  EXPECT_EQ(p.performs[0].line, 11u);
  ASSERT_EQ(p.gotos.size(), 1u);
  EXPECT_EQ(p.gotos[0].line, 16u);
  EXPECT_FALSE(p.procs[1].reach);

  // With WITH DEBUGGING MODE, debug lines are source.
  std::string dbg = fixed({
      "IDENTIFICATION DIVISION.",
      "PROGRAM-ID. DBG.",
      "ENVIRONMENT DIVISION.",
      "CONFIGURATION SECTION.",
      "SOURCE-COMPUTER. X WITH DEBUGGING MODE.",
      "PROCEDURE DIVISION.",
      "P0.",
      "|D   PERFORM P1.",
      "P1.",
      "    EXIT.",
  });
  ScanResult d = scan(dbg);
  ASSERT_EQ(d.programs.size(), 1u);
  EXPECT_EQ(d.programs[0].performs.size(), 1u);
}

// Free format by directive, lower case words, several programs in one file
// (nested and consecutive), each analysed on its own.
TEST(CobolScanner, FreeFormatAndSeveralPrograms) {
  std::string src =
      "       >>SOURCE FORMAT IS FREE\n"
      "identification division.\n"
      "program-id. outer.\n"
      "procedure division.\n"
      "main. perform helper. *> PERFORM nowhere\n"
      "  stop run.\n"
      "helper. display 'x'.\n"
      "identification division.\n"
      "program-id. inner.\n"
      "procedure division.\n"
      "helper. goback.\n"
      "end program inner.\n"
      "end program outer.\n"
      "identification division.\n"
      "program-id. \"third\".\n"
      "data division.\n"
      "procedure division using x.\n"
      "  display 1.\n"
      "end program third.\n";
  ScanResult r = scan(src);
  EXPECT_TRUE(r.diags.empty()) << messages(r);
  ASSERT_EQ(r.programs.size(), 3u);
  EXPECT_EQ(r.programs[0].name, "OUTER");
  EXPECT_EQ(names(r.programs[0]), (std::vector<std::string>{"MAIN", "HELPER"}));
  EXPECT_EQ(r.programs[0].performs.size(), 1u);
  EXPECT_EQ(r.programs[1].name, "INNER");
  EXPECT_EQ(names(r.programs[1]), (std::vector<std::string>{"HELPER"}));
  EXPECT_EQ(r.programs[2].name, "THIRD");
  EXPECT_EQ(names(r.programs[2]), (std::vector<std::string>{""}));
}

// Free-format source without its directive is read again as free format,
// with a warning.
TEST(CobolScanner, FreeFormatWithoutDirective) {
  ScanResult r = scan("identification division.\nprogram-id. loose.\nprocedure division.\n"
                      "main. perform sub. stop run.\nsub. exit.\n");
  ASSERT_EQ(r.programs.size(), 1u);
  EXPECT_EQ(names(r.programs[0]), (std::vector<std::string>{"MAIN", "SUB"}));
  EXPECT_EQ(messages(r), "t.cbl warning: no program in fixed format; read as free format\n");
}

// Free-format code read as fixed loses what stands past column 72: said
// once, with --free, when several lines run on across the margin; the
// identification area's tags, comments and a single such line say nothing.
TEST(CobolScanner, CodePastColumn72) {
  const std::string pad(60, ' ');
  std::string body = "       MAIN.\n";
  for (int i = 0; i < 3; ++i) body += "           DISPLAY 'A'" + pad.substr(0, 39) + "DISPLAY 'LONG TEXT'.\n";
  ScanResult r = scan(program(body + "           STOP RUN.\n"));
  EXPECT_EQ(messages(r), "t.cbl:5 warning: 3 lines hold code past column 72, which fixed format ignores; "
                         "if this is free-format source, give --free\n");
  std::string tags = "       MAIN.\n";
  for (int i = 0; i < 3; ++i) tags += "           DISPLAY 'A'." + pad.substr(0, 39) + "   CHG0001\n";
  tags += "      *" + std::string(70, '-') + " a remark\n";
  EXPECT_EQ(messages(scan(program(tags + "           STOP RUN.\n"))), "");
}

// Names read back from their headers and the line of the wide-code
// warning count the file's own lines, whatever the reading does between
// them: a copy member's lines, CRLF line ends, a tab, comment and
// continuation lines, and no line end after the last line.
TEST(CobolScanner, LinesReadBackFromTheFile) {
  std::string dir = testing::TempDir();
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  {
    std::ofstream m(dir + "STEPS.cpy", std::ios::binary);
    m << fixed({"    DISPLAY 'A'.", "    DISPLAY 'B'.", "    DISPLAY 'C'."});
  }
  ScanOptions opts;
  opts.copyDirs.push_back(dir);
  const std::string pad(39, ' ');
  std::string wide;
  for (int i = 0; i < 3; ++i) wide += "           DISPLAY 'A'" + pad + "DISPLAY 'LONG TEXT'.\r\n";
  std::string src = "       IDENTIFICATION DIVISION.\r\n       PROGRAM-ID. T.\r\n       PROCEDURE DIVISION.\r\n"
                    "       Main-Para.\r\n"
                    "           COPY STEPS.\r\n"
                    "      * a comment\r\n"
                    "\t   DISPLAY 'X'.\r\n"
                    "           DISPLAY 'LONG\r\n"
                    "      -    'ER'.\r\n"
                    "       Sub-Para.\r\n" +
                    wide + "           STOP RUN.";
  ScanResult r = scan(src, opts);
  ASSERT_EQ(r.programs.size(), 1u);
  const Program& p = r.programs[0];
  ASSERT_EQ(names(p), (std::vector<std::string>{"MAIN-PARA", "SUB-PARA"}));
  EXPECT_EQ(p.procs[0].spelt, "Main-Para");
  EXPECT_EQ(p.procs[1].line, 10u);
  EXPECT_EQ(p.procs[1].spelt, "Sub-Para");
  EXPECT_EQ(messages(r), "t.cbl:11 warning: 3 lines hold code past column 72, which fixed format ignores; "
                         "if this is free-format source, give --free\n");
}

// Declarative sections are entered only by the runtime and analysed as if
// performed from the program's first procedure; the program starts after
// END DECLARATIVES.
TEST(CobolScanner, Declaratives) {
  std::string src = program(
      "       DECLARATIVES.\n"
      "       ERR SECTION.\n"
      "           USE AFTER STANDARD ERROR PROCEDURE ON F.\n"
      "       ERR-1.\n"
      "           DISPLAY 1.\n"
      "       ERR2 SECTION.\n"
      "           USE AFTER EXCEPTION PROCEDURE ON G.\n"
      "       END DECLARATIVES.\n"
      "       MAIN SECTION.\n"
      "       M.\n"
      "           STOP RUN.\n");
  EXPECT_EQ(calls(src),
            "init_pridx 6\n"
            "init_goto_prfm_list\n"
            "start_sect 0 0\n"
            "start_para 1 1\n"
            "end_para\n"
            "end_sect\n"
            "start_sect 2 0\n"
            "end_sect\n"
            "start_sect 3 0\n"
            "add_perform 0 0\n"
            "add_perform 2 2\n"
            "start_para 4 1\n"
            "flag_exitprog\n"
            "end_para\n"
            "end_sect\n"
            "start_para 5 0\n"
            "flag_exitprog\n"
            "end_para\n"
            "end_seg\n"
            "fini_goto_prfm_list 1\n"
            "entry 3\n"
            "analyse_performs 0\n");
}

// COPY members are found beside the file and in the copy folders, with
// REPLACING applied; a member the procedure division needs and cannot have
// stops that program.
TEST(CobolScanner, CopyMembers) {
  std::string dir = testing::TempDir();
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  {
    std::ofstream m(dir + "PARAS.cpy", std::ios::binary);
    m << fixed({"XX-PARA.", "    PERFORM XX-PARA-EXIT.", "XX-PARA-EXIT.", "    EXIT."});
  }
  ScanOptions opts;
  opts.copyDirs.push_back(dir);
  std::string src = program(
      "       MAIN.\n"
      "           PERFORM CALC THRU CALC-EXIT.\n"
      "           STOP RUN.\n"
      "           COPY PARAS REPLACING ==XX-PARA== BY ==CALC==\n"
      "                                ==XX-PARA-EXIT== BY ==CALC-EXIT==.\n");
  ScanResult r = scan(src, opts);
  EXPECT_TRUE(r.diags.empty()) << messages(r);
  ASSERT_EQ(r.programs.size(), 1u);
  const Program& p = r.programs[0];
  EXPECT_EQ(names(p), (std::vector<std::string>{"MAIN", "CALC", "CALC-EXIT"}));
  EXPECT_EQ(p.procs[1].file, 1);
  EXPECT_EQ(p.procs[1].line, 1u);
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_NE(r.files[1].find("PARAS.cpy"), std::string::npos);

  ScanResult missing = scan(program("       MAIN.\n           COPY NOSUCH.\n"), opts);
  ASSERT_EQ(missing.programs.size(), 1u);
  EXPECT_TRUE(missing.programs[0].error);
  EXPECT_EQ(messages(missing), "t.cbl:5 error: copy member NOSUCH not found; searched ./, " + opts.copyDirs[0] +
                                   " (add its folder with -I DIR)\n");
}

// REPLACE holds for the text after it, periods in pseudo-text included,
// until REPLACE OFF.
TEST(CobolScanner, ReplaceStatement) {
  ScanResult r = scan(program(
      "       P1.\n"
      "       REPLACE ==JUMP== BY ==GO TO== ==NAME-ONE.== BY ==P2.==.\n"
      "           JUMP P2.\n"
      "       NAME-ONE.\n"
      "           EXIT.\n"
      "       REPLACE OFF.\n"
      "       P3.\n"
      "           JUMP P2.\n"));
  EXPECT_TRUE(r.diags.empty()) << messages(r);
  ASSERT_EQ(r.programs.size(), 1u);
  const Program& p = r.programs[0];
  EXPECT_EQ(names(p), (std::vector<std::string>{"P1", "P2", "P3"}));
  ASSERT_EQ(p.gotos.size(), 1u);
  EXPECT_EQ(p.gotos[0].from, 0);
  EXPECT_EQ(p.gotos[0].target, 1);
}

// Input that is not a complete COBOL program: a one-line error naming the
// file and, where there is one, the line; no calls.
TEST(CobolScanner, BadInput) {
  struct Case {
    std::string text;
    std::string message;
    bool fatal;
  };
  const Case cases[] = {
      {"", "t.cbl error: empty file: no COBOL program\n", true},
      {std::string("IDENT\0IFICATION", 14) + "\n", "t.cbl:1 error: not a COBOL source file (binary data)\n", true},
      {"hello, world\nthis is prose.\n", "t.cbl error: not a COBOL source\n", true},
      // Prose that happens to say "procedure division" and "copy" is no
      // program either: one line, none of what reading it as COBOL said.
      {"# Notes\n\nThe procedure division of a program may copy members.\nCopy them. See the\nnotes below.\n",
       "t.cbl error: not a COBOL source\n", true},
      // COBOL allows a program without one: nothing to analyse, no fault.
      {"       IDENTIFICATION DIVISION.\n       PROGRAM-ID. X.\n       DATA DIVISION.\n",
       "t.cbl:1 note: program X has no PROCEDURE DIVISION: nothing to analyse\n", false},
      // ... even when a comment names one: it keeps its name and format.
      {"000100 IDENTIFICATION DIVISION.\n000200 PROGRAM-ID. X.\n000300* NO PROCEDURE DIVISION HERE.\n",
       "t.cbl:1 note: program X has no PROCEDURE DIVISION: nothing to analyse\n", false},
      // COBOL without a program: a copy member, noted, not a fault.
      {"       01  ABEND-PARMS.\n           05  ABEND-CODE  PIC X(4).\n           05  ABEND-TEXT  PIC X(50).\n",
       "t.cbl note: no IDENTIFICATION or PROCEDURE DIVISION: a copy member, not analysed on its own\n", false},
      {program("       P1.\n           DISPLAY 'X'\n           GO TO P1\n"),
       "t.cbl:6 error: truncated program: the file ends inside a sentence (no final period)\n", false},
      {program("       DECLARATIVES.\n       D SECTION.\n           USE AFTER ERROR PROCEDURE F.\n"),
       "t.cbl:6 error: truncated program: the file ends inside the DECLARATIVES\n", false},
      {"       IDENTIFICATION DIVISION.\n       PROGRAM-ID. X.\n       PROCEDURE DIVISION USING",
       "t.cbl:3 error: truncated program: the file ends inside the PROCEDURE DIVISION header\n", false},
  };
  for (const Case& c : cases) {
    ScanResult r = scan(c.text);
    EXPECT_EQ(messages(r), c.message);
    EXPECT_EQ(r.fatal, c.fatal) << c.message;
    for (const Program& p : r.programs) {
      EXPECT_TRUE(p.error) << c.message;
      EXPECT_TRUE(p.calls.empty()) << c.message;
    }
  }
}

// The 16-bit limits: 65,535 procedures (the trailing one included) and
// 65,023 perform ranges (the entry ranges included).
TEST(CobolScanner, Limits) {
  auto paragraphs = [](uint32_t n, bool performEach) {
    std::string s = program("");
    char b[96];
    for (uint32_t i = 0; i < n; ++i) {
      if (performEach) std::snprintf(b, sizeof b, "       P%u.\n           PERFORM P%u.\n", i, i);
      else std::snprintf(b, sizeof b, "       P%u.\n           EXIT.\n", i);
      s += b;
    }
    return s;
  };
  ScanResult fits = scan(paragraphs(65534, false));
  ASSERT_EQ(fits.programs.size(), 1u);
  EXPECT_FALSE(fits.programs[0].error);
  EXPECT_EQ(fits.programs[0].calls.front().a, 65535u);

  ScanResult over = scan(paragraphs(65535, false));
  ASSERT_EQ(over.programs.size(), 1u);
  EXPECT_TRUE(over.programs[0].error);
  EXPECT_EQ(messages(over), "t.cbl:3 error: program T has more than 65,535 procedures\n");

  ScanResult ranges = scan(paragraphs(65023, true));
  ASSERT_EQ(ranges.programs.size(), 1u);
  EXPECT_TRUE(ranges.programs[0].error);
  EXPECT_EQ(messages(ranges), "t.cbl:3 error: program T has more than 65,023 PERFORM ranges\n");
  EXPECT_FALSE(scan(paragraphs(65022, true)).programs[0].error);
}

// The places reports point at: the verb of each PERFORM, SORT, GO TO and
// ALTER (not the line the procedure name happens to stand on), the column
// of each procedure header, the USE statement of a declarative, and the
// text of every file read.
TEST(CobolScanner, LocationsOfVerbsHeadersAndUseStatements) {
  std::string src = fixed({
      "IDENTIFICATION DIVISION.",          // 1
      "PROGRAM-ID. T.",                    // 2
      "PROCEDURE DIVISION.",               // 3
      "DECLARATIVES.",                     // 4
      "D1 SECTION.",                       // 5
      "    USE AFTER ERROR PROCEDURE F1.", // 6
      "END DECLARATIVES.",                 // 7
      "MAIN SECTION.",                     // 8
      "  M1.",                             // 9
      "    PERFORM",                       // 10
      "      P1.",                         // 11
      "    SORT SF ON ASCENDING KEY K",    // 12
      "      INPUT PROCEDURE P1",          // 13
      "      GIVING F2.",                  // 14
      "    ALTER P2 TO",                   // 15
      "      PROCEED TO P1.",              // 16
      "    GO",                            // 17
      "      TO P2.",                      // 18
      "P1.",                               // 19
      "    EXIT.",                         // 20
      "P2.",                               // 21
      "    GO TO.",                        // 22
  });
  ScanResult r = scan(src);
  ASSERT_EQ(r.programs.size(), 1u);
  const Program& p = r.programs[0];
  struct Want { uint32_t line; uint16_t column; PerformVia via; };
  std::vector<Want> want = {{6, 12, PerformVia::Declarative}, {10, 12, PerformVia::Statement},
                            {12, 12, PerformVia::Sort}};
  ASSERT_EQ(p.performs.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(p.performs[i].line, want[i].line) << i;
    EXPECT_EQ(p.performs[i].column, want[i].column) << i;
    EXPECT_EQ(p.performs[i].via, want[i].via) << i;
  }
  ASSERT_EQ(p.gotos.size(), 2u);
  EXPECT_EQ(p.gotos[0].line, 17u);     // GO on one line, its target on the next
  EXPECT_EQ(p.gotos[0].column, 12);
  EXPECT_TRUE(p.gotos[1].altered);
  EXPECT_EQ(p.gotos[1].line, 15u);
  EXPECT_EQ(p.procs[0].useLine, 6u);
  EXPECT_EQ(p.procs[0].useColumn, 12);
  EXPECT_EQ(p.procs[2].name, "M1");
  EXPECT_EQ(p.procs[2].column, 10);
  EXPECT_EQ(p.procs[3].column, 8);
  ASSERT_EQ(r.texts.size(), r.files.size());
  EXPECT_EQ(r.texts[0], src);
}

// ---- The recogniser's vocabulary -------------------------------------------

namespace {

using vetaid::cobol::front::classify;
using vetaid::cobol::front::Kw;
using vetaid::cobol::front::kVocabulary;
using vetaid::cobol::front::kVocabularyTable;

// Every word of the vocabulary is found with its own class, whichever slot
// of the table it ended in, also with stale bytes after it (as in a
// token's text); words it does not hold, near misses included, are not.
TEST(CobolVocabulary, EveryWordAndNoOther) {
  for (const auto& w : kVocabulary) {
    auto c = classify(w.text);
    EXPECT_EQ(int(c.kw), int(w.kw)) << w.text;
    EXPECT_EQ(c.flags, w.flags) << w.text;
    char text[64];
    std::memset(text, 'X', sizeof text);
    std::memcpy(text, w.text.data(), w.text.size());
    EXPECT_EQ(kVocabularyTable.find_padded(text, w.text.size()).flags, w.flags) << w.text;
  }
  auto known = [](std::string_view s) {
    for (const auto& w : kVocabulary)
      if (w.text == s) return true;
    return false;
  };
  for (const auto& w : kVocabulary) {
    std::string s(w.text);
    for (std::string miss : {s + "X", s.substr(0, s.size() - 1), s.substr(1), "X" + s.substr(1),
                             s.substr(0, s.size() - 1) + "Y", std::string(s.size(), 'Q')}) {
      if (known(miss)) continue;
      EXPECT_EQ(int(classify(miss).kw), int(Kw::None)) << miss;
    }
  }
  for (std::string_view other : {"", "read", "WORKING-STORAGES", "0123456789ABCDEFGHIJ", "PROCESS-RECORD"})
    EXPECT_EQ(int(classify(other).kw), int(Kw::None)) << other;
}

// The names a program's records hold outlive the tokens they were read
// from: enough long names to fill several blocks of their store, each
// resolved (or reported unresolved) only when the program ends, many
// tokens later, with its qualifier and its section.
TEST(CobolScanner, LongNamesKeptUntilTheProgramEnds) {
  auto name = [](const char* stem, int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s-%04d-LONGER-THAN-SSO", stem, i);
    return std::string(buf);
  };
  const int n = 200;
  std::string src = "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. T.\n       PROCEDURE DIVISION.\n";
  for (int i = 0; i < n; ++i) {
    src += "       " + name("S", i) + " SECTION.\n       " + name("P", i) + ".\n";
    // Back to the previous section's paragraph by its qualified name, and
    // to a name that no procedure has.
    int back = i == 0 ? 0 : i - 1;
    src += "           PERFORM " + name("P", back) + " OF " + name("S", back) + "\n";
    src += "           GO TO " + name("X", i) + ".\n";
  }
  ScanResult r = scan(src);
  ASSERT_EQ(r.programs.size(), 1u);
  const Program& p = r.programs[0];
  ASSERT_EQ(p.performs.size(), size_t(n));
  for (int i = 0; i < n; ++i) {
    uint16_t target = p.performs[i].start;
    ASSERT_LT(target, p.procs.size());
    EXPECT_EQ(p.procs[target].name, name("P", i == 0 ? 0 : i - 1)) << i;
  }
  ASSERT_EQ(p.unresolved.size(), size_t(n));
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(p.unresolved[i].name, name("X", i)) << i;
    EXPECT_EQ(p.unresolved[i].verb, "GO TO") << i;
  }
}

}  // namespace

// ---- The lexer's token path: where its fast paths meet the general ones ----

namespace {

// Every token the lexer gives for `text` (COPY and REPLACE applied), a
// source line to a line: "LINE: K:TEXT@COL" with K the kind (Word,
// Number, Literal, Period, Other) and A after a token in area A; then the
// diagnostics and the line of binary data, if any.
std::string lexed(const std::string& text, SourceFormat fmt) {
  using namespace vetaid::cobol::front;
  ScanResult res;
  res.files.push_back("t.cbl");
  res.texts.emplace_back(text);
  ScanOptions opts;
  Lexer lx(res, opts, Diags{&res.diags});
  lx.push_file(text, 0, fmt);
  std::string out;
  uint32_t line = 0;
  for (;;) {
    const Token& t = lx.next();
    if (t.kind == Tk::End) break;
    if (t.line != line) {
      if (line) out += "\n";
      line = t.line;
      out += std::to_string(line) + ":";
    }
    out += std::string(" ") + "EWNLPO"[int(t.kind)] + ":" + std::string(t.sv()) + "@" + std::to_string(t.col) +
           (t.areaA ? "A" : "");
  }
  out += "\n";
  for (const Diagnostic& d : res.diags) out += "! " + std::to_string(d.line) + " " + d.message + "\n";
  if (uint32_t b = lx.binary_line()) out += "binary at " + std::to_string(b) + "\n";
  return out;
}

struct LexCase {
  const char* what;
  std::string text;
  SourceFormat format;
  const char* tokens;
};

void expect_lexed(const std::vector<LexCase>& cases) {
  for (const LexCase& c : cases) EXPECT_EQ(lexed(c.text, c.format), c.tokens) << c.what;
}

}  // namespace

// Words and numbers: where one ends (the end of the program text at
// column 72, a continuation line, the longest word kept), numbers with a
// decimal point and words that start with digits, words that keep their
// case (a COPY member's name).
TEST(CobolLexerSeams, Words) {
  expect_lexed({
      {"fixed: ends at column 72, at the text's end, continued",
       fixed({
           to_col72("MOVE lower-Case-1 TO B") + "SEQ00010",
           to_col72("    PERFORM LONG-PA"),
           "|-        RAGRAPH-NAME",
           "    DISPLAY WORD-AT-END",
           "    ADD 3.14 TO X1 1,5 2;3.",
           "    MOVE -1 TO _X, 0A. MOVE A.B",
           "    COPY MyMember.",
           to_col72("    MOVE 12"),
           "|-        34 TO X.",
       }),
       SourceFormat::Fixed,
       "1: W:MOVE@8A W:LOWER-CASE-1@13 W:TO@26 W:B@29\n"
       "2: W:PERFORM@12 W:LONG-PARAGRAPH-NAME@20\n"
       "4: W:DISPLAY@12 W:WORD-AT-END@20\n"
       "5: W:ADD@12 N:3.14@16 W:TO@21 W:X1@24 N:1,5@27 N:2@31 N:3@33 P:.@34\n"
       "6: W:MOVE@12 W:-1@17 W:TO@20 W:_X@23 W:0A@27 P:.@29 W:MOVE@31 W:A@36 O:.@37 W:B@38\n"
       "8: W:MOVE@12 N:1234@17\n"
       "9: W:TO@19 W:X@22 P:.@23\n"
       "! 7 copy member MyMember not found (outside the PROCEDURE DIVISION)"
       "; searched ./ (add its folder with -I DIR)\n"},
      {"EXEC ... END-EXEC: REPLACE there is a word",
       fixed({
           "    EXEC SQL SELECT REPLACE(A) END-EXEC.",
           "    EXECUTE REPLACE END-EXEC REPLACE ==X== BY ==Y==.",
           "    MOVE X TO COPYX REPLACED EXECS.",
       }),
       SourceFormat::Fixed,
       "1: W:EXEC@12 W:SQL@17 W:SELECT@21 W:REPLACE@28 O:(@35 W:A@36 O:)@37 W:END-EXEC@39 P:.@47\n"
       "2: W:EXECUTE@12 W:REPLACE@20 W:END-EXEC@28\n"
       "3: W:MOVE@12 W:Y@17 W:TO@19 W:COPYX@22 W:REPLACED@28 W:EXECS@37 P:.@42\n"},
      {"free: a word too long to keep, words at a line's end",
       "move " + std::string(70, 'a') + "b to c\nperform x\ndisplay 12.5\n  copy \"Lit.cpy\". copy Mem of Lib.\n",
       SourceFormat::Free,
       "1: W:MOVE@1 W:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA@6 W:TO@78 W:C@81\n"
       "2: W:PERFORM@1 W:X@9\n"
       "3: W:DISPLAY@1 N:12.5@9\n"
       "! 4 copy member Lit.cpy not found (outside the PROCEDURE DIVISION)"
       "; searched ./ (add its folder with -I DIR)\n"
       "! 4 copy member Mem not found (outside the PROCEDURE DIVISION); searched ./ (add its folder with -I DIR)\n"},
  });
}

// Lines: line ends at every offset of a machine word, CRLF, tabs, comment
// and debug lines, directives and what only looks like one, inactive
// conditional text, literals and comments that end a line.
TEST(CobolLexerSeams, Lines) {
  std::string ends;
  for (int n = 1; n <= 9; ++n) ends += "000100 " + std::string(size_t(n), 'X') + (n % 2 ? "\r\n" : "\n");
  expect_lexed({
      {"line ends at every offset, CRLF", ends, SourceFormat::Fixed,
       "1: W:X@8A\n"
       "2: W:XX@8A\n"
       "3: W:XXX@8A\n"
       "4: W:XXXX@8A\n"
       "5: W:XXXXX@8A\n"
       "6: W:XXXXXX@8A\n"
       "7: W:XXXXXXX@8A\n"
       "8: W:XXXXXXXX@8A\n"
       "9: W:XXXXXXXXX@8A\n"},
      {"tabs, comments, debug lines",
       "000100\tMOVE A TO B.\n\t\tDISPLAY\tX\n000300*COMMENT LINE\n000400/PAGE\n000500D    DISPLAY D-LINE\n"
       "000600 MOVE 'IT''S' TO X. MOVE \"OPEN\n000700-    \"CLOSED\" TO Y. *> NOTE\n000800     IF A=B OR C==D\n",
       SourceFormat::Fixed,
       "1: W:MOVE@9A W:A@14 W:TO@16 W:B@19 P:.@20\n"
       "2: W:DISPLAY@17 W:X@25\n"
       "6: W:MOVE@8A L:IT''S@13 W:TO@21 W:X@24 P:.@25 W:MOVE@27 L:OPEN@32\n"
       "7: W:TO@21 W:Y@24 P:.@25\n"
       "8: W:IF@12 W:A@15 O:=@16 W:B@17 W:OR@19 W:C@22 O:==@23 W:D@25\n"},
      {"directives and look-alikes",
       fixed({
           "   >>DEFINE X AS 1",
           ">>IF X = 1",
           "    DISPLAY ONE",
           "  >>ELSE",
           "    DISPLAY TWO",
           ">>END-IF",
           "|$SET SOURCEFORMAT(FIXED)",
           "    $ NOT-A-DIRECTIVE",
           "    > 5 GREATER",
           "    >>D DISPLAY DEBUG",
       }),
       SourceFormat::Fixed,
       "3: W:DISPLAY@12 W:ONE@20\n"
       "8: O:$@12 W:NOT-A-DIRECTIVE@14\n"
       "9: O:>@12 N:5@14 W:GREATER@16\n"},
      {"free format: directives, a debug line, a format switch",
       "  >>IF Y DEFINED\ndisplay no\n>>END-IF\n>>D display dbg\n$ x\n>>SOURCE FIXED\n000100 MOVE A TO B.\n",
       SourceFormat::Free,
       "7: W:MOVE@8A W:A@13 W:TO@15 W:B@18 P:.@19\n"},
      {"binary data", "000100 MOVE A TO B.\n000200 MOVE\x01 C TO D.\n000300 MOVE E TO F.\n", SourceFormat::Fixed,
       "1: W:MOVE@8A W:A@13 W:TO@15 W:B@18 P:.@19\n"
       "binary at 2\n"},
  });
}

// Partial replacement (REPLACE LEADING, TRAILING and ==:TAG:==): matches
// in any case, at a line's start and in the last bytes of its text, and
// the lines after REPLACE OFF left alone.
TEST(CobolLexerSeams, PartialReplacement) {
  expect_lexed({
      {"fixed",
       fixed({
           "    REPLACE LEADING ==WS-== BY ==LS-==",
           "            TRAILING ==-IN== BY ==-OUT==.",
           "WS-A. MOVE ws-a TO WS-B-IN X-WS-C.",
           to_col72("    MOVE A TO B-IN") + "WS-SEQ",
           to_col72("    MOVE A TO WS-") + "X",
           "    REPLACE ==:TAG:== BY ==PFX==.",
           "    MOVE :TAG:-A TO B-:tag: :TAG",
           "    REPLACE OFF.",
           "    MOVE :TAG:-A TO WS-A.",
       }),
       SourceFormat::Fixed,
       "3: W:LS-A@8A P:.@12 W:MOVE@14 W:LS-A@19 W:TO@24 W:LS-B-OUT@27 W:X-WS-C@36 P:.@42\n"
       "4: W:MOVE@12 W:A@17 W:TO@19 W:B-OUT@22\n"
       "5: W:MOVE@12 W:A@17 W:TO@19 W:LS-@22\n"
       "7: W:MOVE@12 W:PFX-A@17 W:TO@23 W:B-PFX@26 O::@32 W:TAG@33\n"
       "9: W:MOVE@12 O::@17 W:TAG@18 O::@21 W:-A@22 W:TO@25 W:WS-A@28 P:.@32\n"},
      {"free",
       "replace leading ==ab== by ==xy==.\nmove ab-1 to cab ab\nab.\n", SourceFormat::Free,
       "2: W:MOVE@1 W:XY-1@6 W:TO@11 W:CAB@14 W:XY@18\n"
       "3: W:XY@1 P:.@3\n"},
  });
}

// ---- The token path: the common word's loop and the preprocessor's turn ----

// Words of every length a round of the common word's loop can end at,
// around the longest word kept, ended by each kind of byte that can end
// one, and ending at column 72 with the sequence area after them: each
// comes out whole (cut at the longest kept), in upper case, and the token
// after it starts where it should.
TEST(CobolTokenPath, WordLengths) {
  const std::string letters = "aB3-x_Yz9";
  auto word = [&](size_t n) {
    std::string w;
    for (size_t i = 0; i < n; ++i) w += letters[i % letters.size()];
    return w;
  };
  auto upper = [](std::string w) {
    for (char& c : w)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
    return w.substr(0, 63);
  };
  for (size_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 61, 62, 63, 64, 65, 66, 67}) {
    const std::string w = word(n), up = upper(w), at = std::to_string(n + 4);
    EXPECT_EQ(lexed("X " + w + " Y\n" + w + ". " + w + "(" + w + "\n", SourceFormat::Free),
              "1: W:X@1 W:" + up + "@3 W:Y@" + at + "\n2: W:" + up + "@1 P:.@" + std::to_string(n + 1) + " W:" + up +
                  "@" + std::to_string(n + 3) + " O:(@" + std::to_string(2 * n + 3) + " W:" + up + "@" + std::to_string(2 * n + 4) + "\n")
        << "free, " << n << " bytes";
    if (n > 9) continue;
    // The word's last byte in column 72, the sequence area right after it.
    EXPECT_EQ(lexed(fixed({to_col72(std::string(65 - n, ' ') + w) + "SEQ00010"}), SourceFormat::Fixed),
              "1: W:" + up + "@" + std::to_string(73 - n) + "\n")
        << "fixed, " << n << " bytes to column 72";
  }
}

// Where the preprocessor takes the tokens over from the raw path and hands
// them back: a REPLACE that starts and one that ends in the middle of a
// line, a member with REPLACING and the text after it, which its
// REPLACING does not change.
TEST(CobolTokenPath, PreprocessorTakesOverAndHandsBack) {
  std::string dir = testing::TempDir();
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  {
    std::ofstream m(dir + "TOKPATH.cpy", std::ios::binary);
    m << "move a to b.\n";
  }
  // Free format, so that the member's folder fits on its line.
  const std::string copy = "copy \"" + dir + "TOKPATH.cpy\" replacing ==b== by ==y==. move a to b.";
  auto at = [&](size_t col) { return std::to_string(col + copy.size() - 13); };
  EXPECT_EQ(lexed("move a to b replace ==a== by ==z==. move a to b\nmove a replace off. move a\n" + copy + "\n",
                  SourceFormat::Free),
            "1: W:MOVE@1 W:A@6 W:TO@8 W:B@11 W:MOVE@37 W:Z@42 W:TO@44 W:B@47\n"
            "2: W:MOVE@1 W:Z@6 W:MOVE@21 W:A@26\n"
            "1: W:MOVE@1 W:A@6 W:TO@8 W:Y@11 P:.@12\n"
            "3: W:MOVE@" + at(2) + " W:A@" + at(7) + " W:TO@" + at(9) + " W:B@" + at(12) + " P:.@" + at(13) + "\n");
}

// A member's name keeps its case, and is read by the general word path:
// one that ends its line and goes on on a continuation line, one whose
// continuation line holds no text.
TEST(CobolTokenPath, NameThatKeepsItsCaseAtALineEnd) {
  EXPECT_EQ(lexed(fixed({to_col72("    COPY MemBer"), "|-    Name.", to_col72("    COPY Other"), "|-", "    . MOVE A TO B."}),
                  SourceFormat::Fixed),
            "5: W:MOVE@14 W:A@19 W:TO@21 W:B@24 P:.@25\n"
            "! 1 copy member MemBerName not found (outside the PROCEDURE DIVISION)"
            "; searched ./ (add its folder with -I DIR)\n"
            "! 3 copy member Other not found (outside the PROCEDURE DIVISION); searched ./ (add its folder with -I DIR)\n");
}

// A COPY statement that the end of the file cuts off, after a last line
// that holds no program text and is longer than the tab-expanded line
// before it: that line's text is gone, and nothing more is read from it.
TEST(CobolTokenPath, CopyStatementCutOffByTheEndOfTheFile) {
  EXPECT_EQ(lexed("000100\tCOPY MEMB;\n000200*\t" + std::string(300, 'X') + "\n", SourceFormat::Fixed),
            "\n! 1 copy member MEMB not found (outside the PROCEDURE DIVISION); searched ./ (add its folder with -I DIR)\n");
}

// The byte searches of a line, portable and SSE2 (the latter is the
// portable one again on a processor without it), against a byte loop:
// every length of text up to past 72, a byte of each kind that matters at
// every place, and every place to start from, so that each vector seam
// (a line end inside the last 16 bytes, in the last vector, a byte before
// the start in the same vector, a byte of 0x80 or more, which is no
// control character) is crossed.
TEST(CobolLineSearch, FormsAgreeWithAByteLoop) {
  using namespace vetaid::cobol::front;
  const char kinds[] = {'\n', '\t', '\0', '\x01', '\r', '\x1f', '\x1a', '\x80', '\xff', ' '};
  struct Ends {
    size_t end;
    bool tabs, binary;
    bool operator==(const Ends&) const = default;
  };
  auto loop_end = [](std::string_view t, size_t from) {
    Ends e{t.size(), false, false};
    for (size_t i = from; i < t.size(); ++i) {
      if (t[i] == '\n') return Ends{i, e.tabs, e.binary};
      e.tabs |= t[i] == '\t';
      e.binary |= binary_byte(static_cast<unsigned char>(t[i]));
    }
    return e;
  };
  auto run_end = [](LineEndFn f, std::string_view t, size_t from) {
    LineBytes seen;
    size_t end = f(t.data(), from, t.size(), seen);
    return Ends{end, seen.tabs, seen.binary};
  };
  for (size_t n : {1, 2, 7, 15, 16, 17, 31, 32, 33, 40, 47, 48, 49, 72, 73, 80}) {
    for (size_t k = 0; k < n; ++k) {
      for (char c : kinds) {
        // Text bytes, the byte of this kind at k, and a later line end
        // three bytes on where there is room.
        std::string t(n, 'X');
        t[k] = c;
        if (k + 3 < n) t[k + 3] = '\n';
        for (size_t from = 0; from < n; ++from) {
          const Ends want = loop_end(t, from);
          ASSERT_EQ(run_end(line_end_portable, t, from), want) << "portable, size " << n << " byte " << k << " from " << from << " kind " << int(c);
          ASSERT_EQ(run_end(line_end_sse2, t, from), want) << "sse2, size " << n << " byte " << k << " from " << from << " kind " << int(c);
        }
        // The trim and the first-byte search on the same lines, with
        // spaces for the other bytes.
        std::string pad(n, ' ');
        pad[k] = c;
        size_t trimmed = c == ' ' ? 0 : k + 1;
        EXPECT_EQ(trim_portable(pad.data(), n), trimmed) << n << " " << k;
        EXPECT_EQ(trim_sse2(pad.data(), n), trimmed) << n << " " << k;
        for (size_t from : {size_t(0), k, k + 1}) {
          size_t found = from <= k ? k : n;
          if (c != ' ') continue;
          pad[k] = 'q';
          EXPECT_EQ(find_either_portable(pad.data(), from, n, 'Q', 'q'), found) << n << " " << k << " " << from;
          EXPECT_EQ(find_either_sse2(pad.data(), from, n, 'Q', 'q'), found) << n << " " << k << " " << from;
          pad[k] = ' ';
        }
      }
    }
  }
}

// The lines around the vector seams as the scanner reads them: the last
// line inside the last 16 bytes of the text without a line end, a CRLF
// line of exactly 72 bytes and lines of code that cross the margin by
// one byte, a tab and a NUL at a vector's edge.
TEST(CobolLineSearch, LinesAtTheSeams) {
  expect_lexed({
      {"last line in the last 16 bytes, no line end", "000100 MOVE A TO B.\n000200 GO X", SourceFormat::Fixed,
       "1: W:MOVE@8A W:A@13 W:TO@15 W:B@18 P:.@19\n"
       "2: W:GO@8A W:X@11A\n"},
      {"a tab as the 16th byte of its line, a NUL as the 17th",
       std::string("000100 MOVE A T\tB.\n000200 MOVE C TO\0D.\n", 39), SourceFormat::Fixed,
       "1: W:MOVE@8A W:A@13 W:T@15 W:B@17 P:.@18\n"
       "binary at 2\n"},
  });
  // 72 bytes and a CR do not reach past the margin; one byte past it
  // that runs on from the text does.
  const std::string at72 = "           DISPLAY 'A'" + std::string(48, ' ') + "XX";
  ASSERT_EQ(at72.size(), 72u);
  std::string lines72, lines73;
  for (int i = 0; i < 3; ++i) {
    lines72 += at72 + "\r\n";
    lines73 += at72 + ".\r\n";
  }
  EXPECT_EQ(messages(scan(program("       MAIN.\r\n" + lines72 + "           STOP RUN.\r\n"))), "");
  EXPECT_EQ(messages(scan(program("       MAIN.\r\n" + lines73 + "           STOP RUN.\r\n"))),
            "t.cbl:5 warning: 3 lines hold code past column 72, which fixed format ignores; "
            "if this is free-format source, give --free\n");
}

// The lines with code past column 72 are counted as the lexer reads them,
// and over the rest of the file where it stopped before the end: the two
// give the same count and first line however far the reading went.
TEST(CobolLineSearch, WideLinesWhereverTheReadingStops) {
  using namespace vetaid::cobol::front;
  // DISPLAY runs across the margin, from column 69.
  const std::string wide = "000100     DISPLAY 'A'" + std::string(46, ' ') + "DISPLAY 'B'.\r\n";
  const std::string text = fixed({"    DISPLAY 'X'."}) + wide + wide + fixed({"    DISPLAY 'Y'."}) + wide;
  for (size_t tokens : {0, 1, 4, 6, 100}) {
    ScanResult res;
    ScanOptions opts;
    Lexer lx(res, opts, Diags{&res.diags});
    lx.push_file(text, 0, SourceFormat::Fixed);
    for (size_t i = 0; i < tokens && lx.next().kind != Tk::End; ++i) {
    }
    WideLines w = lx.wide_lines();
    EXPECT_EQ(w.count, 3u) << tokens;
    EXPECT_EQ(w.first, 2u) << tokens;
  }
}
