// The COBOL that real programs are written in: copy-member search as a
// compiler does it, directives and reference formats, the statements that
// were misread (EXIT PERFORM CYCLE, REPLACE in SQL, partial-word
// replacement, the scope of paragraphs before the first section), the
// procedures a transaction monitor or precompiled SQL transfers to, and
// the places declaratives are entered from. Each small program states the
// calls or procedures it must give.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cobol/front/scanner.h"

using namespace vetaid::cobol;

namespace {

std::string program(const std::string& procedureLines, const std::string& before = "") {
  return "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. T.\n" + before + "       PROCEDURE DIVISION.\n" +
         procedureLines;
}

std::string messages(const ScanResult& r) {
  std::string s;
  for (const Diagnostic& d : r.diags)
    s += cobol_where(r, d.file, d.line) + (d.error ? " error: " : d.note ? " note: " : " warning: ") + d.message + "\n";
  return s;
}

std::vector<std::string> names(const Program& p) {
  std::vector<std::string> v;
  for (uint32_t i = 0; i < p.realProcs; ++i) v.push_back(p.procs[i].name);
  return v;
}

// The calls of the procedure numbered `proc` (from its start_* call up to
// the next procedure's), one per line.
std::string calls_of(const Program& p, uint32_t proc) {
  std::string s;
  bool in = false;
  for (const Call& c : p.calls) {
    bool start = c.op == CallOp::start_sect || c.op == CallOp::start_para || c.op == CallOp::add_label;
    if (start) in = c.a == proc;
    else if (c.op == CallOp::end_para || c.op == CallOp::end_sect || c.op == CallOp::end_seg) continue;
    if (!in || start) continue;
    s += std::string(cobol_call_name(c.op)) + (cobol_call_arity(c.op) >= 1 ? " " + std::to_string(c.a) : "") +
         (cobol_call_arity(c.op) >= 2 ? " " + std::to_string(c.b) : "") + "\n";
  }
  return s;
}

const Program& only(const ScanResult& r) {
  static const Program none{};
  EXPECT_EQ(r.programs.size(), 1u) << messages(r);
  return r.programs.empty() ? none : r.programs[0];
}

void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

// Each COPY form finds its member: the name's case as written, then upper
// and lower; the extensions in order and those added; a literal's folder
// relative to the including file, then the copy folders; OF lib.
TEST(CobolDialect, CopyMemberSearch) {
  namespace fs = std::filesystem;
  fs::path root = fs::path(testing::TempDir()) / "cobol-copy-search";
  fs::remove_all(root);
  const std::string para = "       FOUND-PARA.\n           EXIT.\n";
  write(root / "src" / "StudentRec.cpy", para);
  write(root / "src" / "sub" / "inc.cpy", para);
  write(root / "lib" / "UPPER.CBL", para);
  write(root / "lib" / "lower.cob", para);
  write(root / "lib" / "ext.inc", para);
  write(root / "lib" / "MYLIB" / "MEM.cpy", para);
  write(root / "lib" / "MEM.cpy", "       WRONG-PARA.\n           EXIT.\n");
  struct Case {
    std::string copy, found;   // the statement; the end of the member's path
  };
  const Case cases[] = {
      {"COPY StudentRec.", "src/StudentRec.cpy"},
      {"COPY \"sub/inc.cpy\".", "src/sub/inc.cpy"},
      {"COPY upper.", "lib/UPPER.CBL"},
      {"COPY LOWER.", "lib/lower.cob"},
      {"COPY ext.", "lib/ext.inc"},
      {"COPY MEM OF MYLIB.", "lib/MYLIB/MEM.cpy"},
      {"COPY MEM IN NOLIB.", "lib/MEM.cpy"},     // no such library: the plain member
  };
  ScanOptions opts;
  opts.copyDirs = {(root / "lib").string()};
  opts.copyExts = {".inc"};
  for (const Case& c : cases) {
    std::string src = program("       MAIN.\n           PERFORM FOUND-PARA.\n           STOP RUN.\n       " + c.copy +
                              "\n");
    if (c.copy.find("NOLIB") != std::string::npos) {
      src = program("       MAIN.\n           PERFORM WRONG-PARA.\n           STOP RUN.\n       " + c.copy + "\n");
    }
    ScanResult r = cobol_scan(src, (root / "src" / "main.cbl").string(), opts);
    EXPECT_EQ(messages(r), "") << c.copy;
    ASSERT_EQ(r.files.size(), 2u) << c.copy;
    std::string f = fs::path(r.files[1]).generic_string();
    EXPECT_EQ(f.substr(f.size() - std::min(f.size(), c.found.size())), c.found) << c.copy;
  }
  // Outside the procedure division a missing member is a note, once per
  // file (the tool gathers a run's notes); inside, an error for the program.
  CopyCache cache;
  opts.cache = &cache;
  std::string outside = program("       MAIN.\n           STOP RUN.\n",
                                "       DATA DIVISION.\n       WORKING-STORAGE SECTION.\n       COPY DFHAID.\n");
  ScanResult first = cobol_scan(outside, "a.cbl", opts), second = cobol_scan(outside, "b.cbl", opts);
  ASSERT_EQ(first.diags.size(), 1u);
  EXPECT_TRUE(first.diags[0].note);
  EXPECT_EQ(first.diags[0].member, "DFHAID");
  ASSERT_EQ(second.diags.size(), 1u) << messages(second);
  EXPECT_TRUE(second.diags[0].note);
  opts.strictCopy = true;
  opts.cache = nullptr;
  ScanResult strict = cobol_scan(outside, "a.cbl", opts);
  ASSERT_EQ(strict.diags.size(), 1u);
  EXPECT_FALSE(strict.diags[0].note);
  EXPECT_FALSE(strict.diags[0].error);
  fs::remove_all(root);
}

// One copy cache for a run: each file still finds the member of its own
// folder first, a name with dots finds its member, and a member missing
// for one file is missing for the next, with its note each time.
TEST(CobolDialect, CopyLookupsSharedByARun) {
  namespace fs = std::filesystem;
  fs::path root = fs::path(testing::TempDir()) / "cobol-copy-shared";
  fs::remove_all(root);
  write(root / "a" / "REC.cpy", "       A-PARA.\n           EXIT.\n");
  write(root / "b" / "REC.cpy", "       B-PARA.\n           EXIT.\n");
  write(root / "lib" / "X.Y.cpy", "       XY-PARA.\n           EXIT.\n");
  CopyCache cache;
  ScanOptions opts;
  opts.copyDirs = {(root / "lib").string()};
  opts.cache = &cache;
  const std::string body = "       MAIN.\n           STOP RUN.\n       COPY REC.\n       COPY 'X.Y'.\n";
  const std::string missing = "       DATA DIVISION.\n       WORKING-STORAGE SECTION.\n       COPY NOWHERE.\n";
  for (int round = 0; round < 2; ++round) {
    for (const char* dir : {"a", "b"}) {
      ScanResult r = cobol_scan(program(body, missing), (root / dir / "main.cbl").string(), opts);
      ASSERT_EQ(r.programs.size(), 1u) << messages(r);
      EXPECT_EQ(names(r.programs[0]), (std::vector<std::string>{"MAIN", std::string(1, char(toupper(dir[0]))) + "-PARA",
                                                               "XY-PARA"}))
          << dir << " round " << round;
      ASSERT_EQ(r.diags.size(), 1u) << messages(r);
      EXPECT_EQ(r.diags[0].member, "NOWHERE");
    }
  }
  fs::remove_all(root);
}

// Directives with any spacing and case, the three reference formats, and
// conditional text: each source must give exactly these procedures.
TEST(CobolDialect, DirectivesAndFormats) {
  auto to72 = [](const std::string& t) { return t + std::string(72 - t.size(), ' '); };
  const std::string past72 = std::string(62, ' ') + "LONG-NAME-PARA.\n";  // from column 70 to 84
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> procs;
    std::vector<std::pair<std::string, std::string>> defines;
  };
  const std::vector<Case> cases = {
      {"blanks after >>", "       >> source format is free\nidentification division.\nprogram-id. t.\n"
                          "procedure division.\nfree-para.\n    stop run.\n",
       {"FREE-PARA"}, {}},
      {"$ SET with blanks", "      $ SET SOURCEFORMAT\"FREE\"\nIDENTIFICATION DIVISION.\nPROGRAM-ID. T.\n"
                            "PROCEDURE DIVISION.\nP.\n    STOP RUN.\n",
       {"P"}, {}},
      {"variable format keeps text past column 72",
       "       >>SOURCE FORMAT IS VARIABLE\n" + program(past72 + "           STOP RUN.\n"),
       {"LONG-NAME-PARA"}, {}},
      {"fixed format cuts at column 72", program("       MAIN.\n" + to72("           STOP RUN.") + "IGNORED.\n"),
       {"MAIN"}, {}},
      {">>DEFINE and >>IF/>>ELSE",
       program("       >>DEFINE MODE AS 2\n       >>IF MODE = 1\n       ONE.\n       >>ELSE\n       TWO.\n"
               "       >>END-IF\n           STOP RUN.\n"),
       {"TWO"}, {}},
      {"-D with >>ELIF and nesting",
       program("      >>if LEVEL < 3\n       LOW.\n      >>elif LEVEL >= 5\n       HIGH.\n"
               "      >>  IF EXTRA IS DEFINED\n       EXTRA-PARA.\n      >>  END-IF\n"
               "      >>else\n       MID.\n      >>end-if\n           STOP RUN.\n"),
       {"HIGH", "EXTRA-PARA"}, {{"level", "7"}, {"EXTRA", ""}}},
      {"NOT DEFINED and other directives skipped",
       program("      >>TURN EC-ALL CHECKING ON\n      >>IF NOPE IS NOT DEFINED\n       YES.\n      >>END-IF\n"
               "           STOP RUN.\n"),
       {"YES"}, {}},
  };
  for (const Case& c : cases) {
    ScanOptions opts;
    opts.defines = c.defines;
    ScanResult r = cobol_scan(c.text, "t.cbl", opts);
    EXPECT_EQ(messages(r), "") << c.what;
    EXPECT_EQ(names(only(r)), c.procs) << c.what;
  }
}

// Statements once misread: EXIT PERFORM CYCLE named a procedure CYCLE;
// REPLACE in EXEC SQL swallowed END-EXEC; ==:TAG:== missed procedure
// names; a name both before the first section and in a section was
// ambiguous from the paragraphs before it.
TEST(CobolDialect, StatementsReadAsMeant) {
  ScanResult exitCycle = cobol_scan(program("       MAIN.\n           PERFORM UNTIL X > 3\n"
                                            "               EXIT PERFORM CYCLE\n           END-PERFORM\n"
                                            "           EXIT PERFORM.\n           STOP RUN.\n"),
                                    "t.cbl", ScanOptions());
  EXPECT_EQ(messages(exitCycle), "");
  EXPECT_TRUE(only(exitCycle).performs.empty());

  ScanResult sql = cobol_scan(program("       MAIN.\n           EXEC SQL SELECT REPLACE(NAME, 'A', 'B')\n"
                                      "               INTO :WS-NAME FROM T END-EXEC.\n           PERFORM DONE.\n"
                                      "       DONE.\n           STOP RUN.\n"),
                              "t.cbl", ScanOptions());
  EXPECT_EQ(messages(sql), "");
  EXPECT_EQ(only(sql).performs.size(), 1u);

  ScanResult tagged = cobol_scan(program("       REPLACE ==:P:== BY ==CALC==.\n       :P:-MAIN.\n"
                                         "           PERFORM :P:-STEP.\n           STOP RUN.\n       :P:-STEP.\n"
                                         "           EXIT.\n"),
                                 "t.cbl", ScanOptions());
  EXPECT_EQ(messages(tagged), "");
  EXPECT_EQ(names(only(tagged)), (std::vector<std::string>{"CALC-MAIN", "CALC-STEP"}));
  EXPECT_EQ(only(tagged).performs.size(), 1u);

  ScanResult scoped = cobol_scan(program("       INIT.\n           PERFORM WORK.\n           STOP RUN.\n"
                                         "       WORK.\n           EXIT.\n       S1 SECTION.\n       WORK.\n"
                                         "           PERFORM WORK.\n"),
                                 "t.cbl", ScanOptions());
  EXPECT_EQ(messages(scoped), "");
  const Program& p = only(scoped);
  ASSERT_EQ(p.performs.size(), 2u);
  EXPECT_EQ(p.performs[0].start, 1);   // INIT's WORK: the one before the section
  EXPECT_EQ(p.performs[1].start, 3);   // S1's WORK: its own
}

// COPY REPLACING with partial-word pseudo-text reaches the member's
// procedure names.
TEST(CobolDialect, PartialReplacingInCopyMember) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(testing::TempDir()) / "cobol-partial";
  write(dir / "STEPS.cpy", "       :X:-STEP.\n           PERFORM :X:-DONE.\n       :X:-DONE.\n           EXIT.\n");
  ScanResult r = cobol_scan(program("       MAIN.\n           PERFORM PAY-STEP.\n           STOP RUN.\n"
                                    "       COPY STEPS REPLACING ==:X:== BY ==PAY==.\n"),
                            (dir / "m.cbl").string(), ScanOptions());
  EXPECT_EQ(messages(r), "");
  EXPECT_EQ(names(only(r)), (std::vector<std::string>{"MAIN", "PAY-STEP", "PAY-DONE"}));
  fs::remove_all(dir);
}

// Handlers: HANDLE CONDITION holds for every later CICS command, HANDLE
// AID for RECEIVE alone (NOHANDLE and RESP raise no condition), WHENEVER GO
// TO for every later SQL statement until changed. Each becomes a GO TO from
// the procedure of the statement that can raise it, which says what it is.
// HANDLE ABEND LABEL is one GO TO from the HANDLE, and its label a point
// that an abend anywhere enters.
TEST(CobolDialect, HandlersAndWheneverBecomeGotos) {
  ScanResult r = cobol_scan(program(
      "       MAIN.\n"                                                         // 0
      "           EXEC CICS HANDLE ABEND LABEL(ABEND-RTN) END-EXEC\n"
      "           EXEC CICS HANDLE AID PF3(QUIT-RTN) END-EXEC\n"
      "           EXEC SQL WHENEVER SQLERROR GO TO SQL-ERR END-EXEC.\n"
      "       SEND-MAP.\n"                                                     // 1
      "           EXEC CICS SEND MAP('M1') END-EXEC\n"
      "           EXEC CICS HANDLE CONDITION MAPFAIL(QUIT-RTN) END-EXEC\n"
      "           EXEC CICS SEND MAP('M1') RESP(WS-RESP) END-EXEC.\n"
      "       GET-MAP.\n"                                                      // 2
      "           EXEC CICS RECEIVE MAP('M1') END-EXEC.\n"
      "       READ-ROW.\n"                                                     // 3
      "           EXEC SQL SELECT A INTO :A FROM T END-EXEC\n"
      "           EXEC SQL WHENEVER SQLERROR CONTINUE END-EXEC\n"
      "           EXEC SQL SELECT B INTO :B FROM T END-EXEC\n"
      "           EXEC CICS RETURN END-EXEC.\n"
      "       ABEND-RTN.\n           EXEC CICS RETURN END-EXEC.\n"          // 4
      "       QUIT-RTN.\n           EXEC CICS RETURN END-EXEC.\n"           // 5
      "       SQL-ERR.\n           EXEC CICS RETURN END-EXEC.\n"),         // 6
      "t.cbl", ScanOptions());
  EXPECT_EQ(messages(r), "");
  const Program& p = only(r);
  EXPECT_EQ(calls_of(p, 0), "add_goto 4\n");
  EXPECT_EQ(calls_of(p, 1), "");
  EXPECT_EQ(calls_of(p, 2), "add_goto 5\nadd_goto 5\n");
  EXPECT_EQ(calls_of(p, 3), "add_goto 6\nadd_goto 5\nflag_exitprog\n");
  EXPECT_EQ(p.handlerEntries, std::vector<uint16_t>{4});
  std::vector<std::string> got;
  for (const GotoRef& g : p.gotos) got.push_back(g.command + "@" + std::to_string(g.line) + "<" + std::to_string(g.handlerLine));
  EXPECT_EQ(got, (std::vector<std::string>{"CICS HANDLE ABEND@5<5", "CICS RECEIVE@13<10", "CICS RECEIVE@13<6",
                                           "SQL SELECT@15<7", "CICS RETURN@18<10", "CICS RETURN@20<10",
                                           "CICS RETURN@22<10", "CICS RETURN@24<10"}));
  // No handler's transfer ends the path it stands on.
  for (const FlowStep& st : p.flow) {
    if (st.op == FlowOp::Goto && p.gotos[st.ref].via != GotoVia::Statement) {
      EXPECT_FALSE(st.outer);
    }
  }
}

// Constructs read as the language means them, each in a small program:
// what the procedure list, the flow and the names left unresolved show.
TEST(CobolDialect, ConstructsOfOtherDialects) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> procs;  // of the first program
    size_t programs, unresolved;
  } cases[] = {
      {"PERFORM UNTIL EXIT whose first statement is a PERFORM",
       program("       MAIN.\n           PERFORM UNTIL EXIT\n               PERFORM P1\n"
               "           END-PERFORM.\n       P1.\n           DISPLAY 'X'.\n"),
       {"MAIN", "P1"}, 1, 0},
      {"PERFORM FUNCTION ... TIMES and PERFORM item(sub) TIMES count a loop",
       program("       MAIN.\n           PERFORM FUNCTION MIN(A B) TIMES DISPLAY 'X' END-PERFORM\n"
               "           PERFORM ITEM-N (SUB) TIMES DISPLAY 'Y' END-PERFORM\n           STOP RUN.\n"),
       {"MAIN"}, 1, 0},
      {"a data name in area A continuing a STRING",
       program("       MAIN.\n           STRING A DELIMITED BY SIZE INTO\n       WS-NAME.\n           STOP RUN.\n"),
       {"MAIN"}, 1, 0},
      {"FUNCTION-ID after END FUNCTION starts a unit",
       "       IDENTIFICATION DIVISION.\n       FUNCTION-ID. F1.\n       PROCEDURE DIVISION.\n       A1.\n"
       "           GOBACK.\n       END FUNCTION F1.\n       FUNCTION-ID. F2.\n       PROCEDURE DIVISION.\n"
       "       B1.\n           GOBACK.\n       END FUNCTION F2.\n",
       {"A1"}, 2, 0},
      {"GO TO ENTRY and ENTRY FOR GO TO, no GO TO. of ALTER",
       program("       MAIN.\n           GO TO ENTRY 'E1' 'E2' DEPENDING ON X.\n           STOP RUN.\n"
               "       P1.\n           ENTRY FOR GO TO 'E1'.\n           STOP RUN.\n"),
       {"MAIN", "P1", "ENTRY FOR GO TO 'E1'"}, 1, 0},
      {"a GO TO DEPENDING target that no paragraph has is recorded, not dropped",
       program("       MAIN.\n           GO TO P1 P2 DEPENDING ON X\n       P1.\n           STOP RUN.\n"),
       {"MAIN", "P1"}, 1, 1},
  };
  for (const Case& c : cases) {
    ScanResult r = cobol_scan(c.text, "t.cbl", ScanOptions());
    EXPECT_EQ(r.programs.size(), c.programs) << c.what << "\n" << messages(r);
    if (r.programs.empty()) continue;
    EXPECT_EQ(names(r.programs[0]), c.procs) << c.what;
    EXPECT_EQ(r.programs[0].unresolved.size(), c.unresolved) << c.what;
    EXPECT_TRUE(r.programs[0].bareGotos.empty()) << c.what;
  }
  // The endless loop lets nothing past it; an XCTL that gives its failure
  // back does.
  ScanResult loop = cobol_scan(program("       MAIN.\n           PERFORM FOREVER DISPLAY 'X' END-PERFORM.\n"
                                       "       P1.\n           EXEC CICS XCTL PROGRAM('X') NOHANDLE END-EXEC.\n"
                                       "       P2.\n           EXEC CICS XCTL PROGRAM('X') END-EXEC.\n"
                                       "       P3.\n           STOP RUN.\n"),
                               "t.cbl", ScanOptions());
  const Program& lp = only(loop);
  ASSERT_EQ(lp.realProcs, 4u);
  EXPECT_FALSE(lp.procs[0].falls);
  EXPECT_TRUE(lp.procs[1].falls);
  EXPECT_FALSE(lp.procs[2].falls);
  // Text of another language or division in the procedure division: the
  // program is refused, not read as procedures named after it.
  for (const char* foreign : {"       DECLARE PROCEDURE X.\n           DISPLAY 'Y'.\n       END-DECLARE.\n",
                              "       WORKING-STORAGE SECTION.\n       01 A PIC X.\n"}) {
    ScanResult bad = cobol_scan(program(std::string("       MAIN.\n           DISPLAY 'M'.\n") + foreign), "t.cbl",
                                ScanOptions());
    const Program& bp = only(bad);
    EXPECT_TRUE(bp.error) << foreign;
    EXPECT_NE(messages(bad).find("t.cbl:6 error: program T: not understood at line 6"), std::string::npos) << messages(bad);
  }
}

// Declaratives are performed from where the runtime enters them: error
// sections from the input-output statements on the files they cover (by
// name, by open mode, WRITE through its record), debugging sections from
// the procedures they name, in debugging mode only.
TEST(CobolDialect, DeclarativesEnteredWhereRaised) {
  const std::string files =
      "       ENVIRONMENT DIVISION.\n       DATA DIVISION.\n       FILE SECTION.\n"
      "       FD IN-FILE.\n       01 IN-REC PIC X.\n       FD OUT-FILE.\n       01 OUT-REC PIC X.\n"
      "       FD LOG-FILE.\n       01 LOG-REC PIC X.\n";
  ScanResult r = cobol_scan(program(
      "       DECLARATIVES.\n"
      "       IN-ERR SECTION.\n           USE AFTER ERROR PROCEDURE ON IN-FILE.\n"     // 0
      "       IN-ERR-P.\n           STOP RUN.\n"                                         // 1
      "       OUT-ERR SECTION.\n           USE AFTER STANDARD EXCEPTION PROCEDURE OUTPUT.\n"  // 2
      "       OUT-ERR-P.\n           EXIT.\n"                                            // 3
      "       END DECLARATIVES.\n"
      "       MAIN SECTION.\n"                                                         // 4
      "       M1.\n           PERFORM OPEN-IN.\n           PERFORM PUT-OUT.\n"           // 5
      "           PERFORM NO-IO.\n           STOP RUN.\n"
      "       OPEN-IN.\n           OPEN INPUT IN-FILE OUTPUT OUT-FILE LOG-FILE.\n"     // 6
      "       PUT-OUT.\n           WRITE OUT-REC.\n           READ IN-FILE.\n"         // 7
      "       NO-IO.\n           DISPLAY 'X'.\n",                                      // 8
      files), "t.cbl", ScanOptions());
  EXPECT_EQ(messages(r), "");
  const Program& p = only(r);
  EXPECT_EQ(calls_of(p, 4), "");   // no longer from the start
  EXPECT_EQ(calls_of(p, 6), "add_perform 0 0\nadd_perform 2 2\n");
  EXPECT_EQ(calls_of(p, 7), "add_perform 2 2\nadd_perform 0 0\n");
  EXPECT_EQ(calls_of(p, 8), "");
  for (const PerformRef& pr : p.performs)
    EXPECT_EQ(pr.via, pr.start == 0 || pr.start == 2 ? PerformVia::Declarative : PerformVia::Statement);

  const std::string debugging =
      "       ENVIRONMENT DIVISION.\n       CONFIGURATION SECTION.\n"
      "       SOURCE-COMPUTER. X WITH DEBUGGING MODE.\n";
  const std::string decl =
      "       DECLARATIVES.\n       DBG SECTION.\n           USE FOR DEBUGGING ON B.\n"
      "       DBG-P.\n           EXIT.\n       ALLDBG SECTION.\n           USE FOR DEBUGGING ON ALL PROCEDURES.\n"
      "       END DECLARATIVES.\n       A.\n           PERFORM B.\n           STOP RUN.\n       B.\n           EXIT.\n";
  ScanResult on = cobol_scan(program(decl, debugging), "t.cbl", ScanOptions());
  const Program& d = only(on);
  EXPECT_EQ(calls_of(d, 3), "add_perform 2 2\nadd_perform 4 4\nflag_exitprog\n");
  EXPECT_EQ(calls_of(d, 4), "add_perform 0 0\nadd_perform 2 2\n");
  ScanResult off = cobol_scan(program(decl), "t.cbl", ScanOptions());
  EXPECT_EQ(calls_of(only(off), 3), "add_perform 4 4\nflag_exitprog\n");
  EXPECT_EQ(calls_of(only(off), 4), "");
}
