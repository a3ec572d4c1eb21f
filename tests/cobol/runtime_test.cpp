// The report against a real COBOL runtime: NIST programs compiled and run
// by GnuCOBOL with its statement trace. Every procedure the run enters
// must be one the report calls reachable, and when the run ends inside a
// performed range (a PERFORM, or a declarative the runtime entered) that
// range must be one the report says can end the program. The report's own
// model of control flow is held to the run too: no procedure it calls
// unreachable is entered, and no PERFORM it says never returns is seen
// returning (control back in the performing procedure, on a statement
// rather than a paragraph's entry, as the range's frame goes). The perform stack
// is rebuilt from the trace: a PERFORM statement the scan knows pushes its
// range, entering a declarative section pushes that section, and leaving
// a range's procedures pops it (a GO TO out of a range pops it too, which
// can only leave fewer ranges to check). Skips without cobc or the corpus;
// a sample of the programs keeps it short.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cobol/facts/drive.h"
#include "cli/cobol/facts/facts.h"
#include "cli/cobol/facts/results.h"
#include "cli/calls/native_api.h"

using namespace vetaid::cobol;
namespace fs = std::filesystem;

namespace {

std::string corpus_dir() {
  const char* d = std::getenv("VETAID_CORPUS");
  return d ? d : "";
}

struct TraceLine {
  bool proc;          // a Paragraph: or Section: line (else a statement)
  std::string what;   // the procedure's name, or the statement's verb
  uint32_t line;
};

// The events of a GnuCOBOL trace file of one program.
std::vector<TraceLine> read_trace(const std::string& path) {
  std::vector<TraceLine> v;
  std::ifstream in(path);
  std::string ln;
  while (std::getline(in, ln)) {
    size_t l = ln.rfind("Line:");
    if (ln.compare(0, 11, "Program-Id:") != 0 || l == std::string::npos) continue;
    TraceLine e;
    e.line = uint32_t(std::strtoul(ln.c_str() + l + 5, nullptr, 10));
    std::string body = ln.substr(12, l - 12);
    size_t sec = body.find("Section:"), par = body.find("Paragraph:"), ent = body.find("Entry:");
    if (ent != std::string::npos) continue;
    e.proc = sec != std::string::npos || par != std::string::npos;
    size_t from = sec != std::string::npos ? sec + 8 : par != std::string::npos ? par + 10 : 0;
    std::istringstream words(body.substr(from));
    if (!e.proc) words >> e.what;   // skip the program name
    words >> e.what;
    if (!e.proc) {
      std::string more;
      if (words >> more && more == "RUN") e.what += " RUN";
    }
    v.push_back(e);
  }
  return v;
}

// The procedure holding source line `line` of the scanned file.
int proc_at(const Program& p, uint32_t line) {
  int hit = -1;
  for (uint32_t i = 0; i < p.realProcs; ++i)
    if (p.procs[i].file == 0 && p.procs[i].line <= line) hit = int(i);
  return hit;
}

int range_of(const Results& res, uint16_t s, uint16_t e) {
  for (size_t k = 0; k < res.ranges.size(); ++k)
    if (res.ranges[k].hasPair && res.ranges[k].start == s && res.ranges[k].end == e) return int(k);
  return -1;
}

struct Frame {
  uint16_t start, end;
  int from = -1;   // the performing procedure
  int range = -1;  // its range, when a PERFORM statement pushed it
};

// Checks one traced run against the report. Returns the number of
// procedures entered.
int check_run(const std::string& rel, const Program& prog, const Results& res, const Facts& facts,
              const std::vector<TraceLine>& trace, int& insideRange, int* returned = nullptr) {
  std::vector<Frame> stack;
  int entered = 0;
  int cur = -1;
  bool pending = false;
  Frame next{};
  for (const TraceLine& e : trace) {
    int p = proc_at(prog, e.line);
    if (p < 0) continue;
    if (e.proc) {
      ++entered;
      const Procedure& pr = prog.procs[p];
      bool unreached = !(res.procs[p].flags & PF_REACHED) &&
                       !(pr.kind == ProcKind::Section && !pr.statements);
      EXPECT_FALSE(unreached) << rel << ": the run enters " << pr.name << " (line " << e.line
                              << "), which the report calls unreachable";
      EXPECT_FALSE(std::binary_search(facts.unreachable.begin(), facts.unreachable.end(), uint16_t(p)))
          << rel << ": the run enters " << pr.name << " (line " << e.line << "), which the findings call unreachable";
      if (pending && p == next.start) stack.push_back(next);
      else if (pr.declarative && pr.kind == ProcKind::Section) stack.push_back(Frame{uint16_t(p), pr.lastProc});
    }
    pending = false;
    while (!stack.empty() && (p < stack.back().start || p > stack.back().end)) {
      const Frame& f = stack.back();
      if (!e.proc && p == f.from && f.range >= 0) {
        if (returned) ++*returned;
        EXPECT_TRUE(facts.ranges[f.range].returns)
            << rel << ": the PERFORM of " << prog.procs[f.start].name << " returns at line " << e.line
            << ", and the report says it never returns";
      }
      stack.pop_back();
    }
    cur = p;
    if (!e.proc && e.what == "PERFORM") {
      for (const PerformRef& r : prog.performs)
        if (r.file == 0 && r.line == e.line && r.via != PerformVia::Declarative && r.from == p) {
          pending = true;
          next = Frame{r.start, prog.procs[r.end].lastProc == 0xFFFF ? r.end : prog.procs[r.end].lastProc};
          next.end = std::max(next.end, r.end);
          next.from = p;
          next.range = range_of(res, r.start, r.end);
          break;
        }
    }
  }
  // The run ended inside every frame left: each one's range must be able
  // to end the program.
  for (const Frame& f : stack) {
    for (const PerformRef& r : prog.performs) {
      if (r.start != f.start) continue;
      int k = range_of(res, r.start, r.end);
      if (k < 0 || (r.end != f.end && prog.procs[r.end].lastProc != f.end)) continue;
      ++insideRange;
      EXPECT_EQ(res.ranges[k].canExit, 1)
          << rel << ": the run ends in " << prog.procs[cur].name << " inside the range of "
          << prog.procs[r.start].name << " THRU " << prog.procs[r.end].name
          << ", which the report says cannot end the program";
      break;
    }
  }
  return entered;
}

}  // namespace

TEST(CobolRuntime, TracedNistRunsAgreeWithTheReport) {
  if (std::system("command -v cobc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no cobc";
  std::ifstream manifest(corpus_dir() + "/MANIFEST.tsv");
  if (!manifest) GTEST_SKIP() << "no corpus at " << corpus_dir();
  fs::path work = fs::temp_directory_path() / ("vetaid-runtime-" + std::to_string(::getpid()));
  fs::create_directories(work);
  vetaid::replay::ReplayApi api = vetaid::replay::replay_native_api();
  std::string row;
  std::getline(manifest, row);
  int runs = 0, n = 0, inside = 0, returns = 0;
  while (std::getline(manifest, row) && runs < 24) {
    std::string rel = row.substr(0, row.find('\t'));
    if (rel.compare(0, 5, "nist/") != 0 || rel.find("/copy/") != std::string::npos) continue;
    // Programs that stand alone (not the CALLed ones of IC, nor the
    // communication and report writer modules), every third one.
    std::string mod = rel.substr(5, 2);
    if (mod == "IC" || mod == "OB" || mod == "RW" || mod == "CM" || mod == "EX" || (n++ % 3) != 0) continue;
    std::string path = corpus_dir() + "/" + rel;
    std::string text;
    ASSERT_TRUE(cobol_read_file(path, text));
    ScanOptions opts;
    opts.copyDirs = {corpus_dir() + "/nist/copy"};
    ScanResult scan = cobol_scan(text, path, opts);
    if (scan.programs.size() != 1 || scan.files.size() != 1 || scan.programs[0].error) continue;
    fs::path dir = work / rel.substr(5, rel.size() - 9);
    fs::create_directories(dir);
    std::string exe = (dir / "prog").string(), trace = (dir / "trace.txt").string();
    std::string compile = "cobc -x -ftraceall -std=cobol85 -I '" + corpus_dir() + "/nist/copy' -o '" + exe + "' '" +
                          path + "' >/dev/null 2>&1";
    if (std::system(compile.c_str()) != 0) continue;
    std::string run = "cd '" + dir.string() + "' && COB_SET_TRACE=Y COB_SET_DEBUG=Y COB_TRACE_FILE='" + trace +
                      "' timeout -k 2 10 ./prog </dev/null >/dev/null 2>&1";
    if (std::system(run.c_str()) != 0) continue;
    const Program& prog = scan.programs[0];
    Results res;
    std::string error;
    ASSERT_TRUE(drive_program(api, scan, prog, res, nullptr, error)) << rel << ": " << error;
    Facts facts = facts_compute(prog, res);
    EXPECT_GT(check_run(rel, prog, res, facts, read_trace(trace), inside, &returns), 0) << rel;
    ++runs;
  }
  fs::remove_all(work);
  std::printf("%d traced runs, %d ending inside a performed range, %d PERFORMs seen returning\n", runs, inside,
              returns);
  EXPECT_GT(runs, 5);
  EXPECT_GT(returns, 100);
}

namespace {

// A program written here, scanned, analysed, compiled with the trace and
// run in its own folder.
struct SmallRun {
  ScanResult scan;
  Results res;
  Facts facts;
  std::vector<TraceLine> events;
};

void traced_small_program(const std::string& name, const std::string& src, SmallRun& out) {
  fs::path dir = fs::temp_directory_path() / ("vetaid-" + name + "-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string path = (dir / (name + ".cbl")).string();
  std::ofstream(path, std::ios::binary) << src;
  out.scan = cobol_scan(src, path, ScanOptions());
  ASSERT_EQ(out.scan.programs.size(), 1u);
  const Program& prog = out.scan.programs[0];
  std::string error;
  ASSERT_TRUE(drive_program(vetaid::replay::replay_native_api(), out.scan, prog, out.res, nullptr, error)) << error;
  out.facts = facts_compute(prog, out.res);
  std::string exe = (dir / "prog").string(), trace = (dir / "trace.txt").string();
  ASSERT_EQ(std::system(("cobc -x -ftraceall -o '" + exe + "' '" + path + "' >/dev/null 2>&1").c_str()), 0);
  std::system(("cd '" + dir.string() + "' && COB_SET_TRACE=Y COB_TRACE_FILE='" + trace +
               "' timeout -k 2 10 ./prog </dev/null >/dev/null 2>&1").c_str());
  out.events = read_trace(trace);
  fs::remove_all(dir);
}

}  // namespace

// A program written here: a performed paragraph opens a file that is not
// there, and the USE AFTER ERROR section stops the run. The run ends
// inside both the declarative and the PERFORM of the paragraph.
TEST(CobolRuntime, UseProcedureEndingTheRun) {
  if (std::system("command -v cobc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no cobc";
  const std::string src =
      "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. USEEND.\n"
      "       ENVIRONMENT DIVISION.\n       INPUT-OUTPUT SECTION.\n       FILE-CONTROL.\n"
      "           SELECT IN-FILE ASSIGN TO 'no-such-file.dat'\n"
      "               ORGANIZATION IS LINE SEQUENTIAL FILE STATUS IS WS-ST.\n"
      "       DATA DIVISION.\n       FILE SECTION.\n       FD IN-FILE.\n       01 IN-REC PIC X(10).\n"
      "       WORKING-STORAGE SECTION.\n       01 WS-ST PIC XX.\n"
      "       PROCEDURE DIVISION.\n       DECLARATIVES.\n       IN-ERR SECTION.\n"
      "           USE AFTER ERROR PROCEDURE ON IN-FILE.\n       IN-ERR-P.\n           STOP RUN.\n"
      "       END DECLARATIVES.\n       MAIN SECTION.\n       M1.\n           PERFORM OPEN-IN.\n"
      "           DISPLAY 'NOT REACHED'.\n           STOP RUN.\n       OPEN-IN.\n"
      "           OPEN INPUT IN-FILE.\n";
  SmallRun r;
  traced_small_program("useend", src, r);
  if (HasFatalFailure()) return;
  int inside = 0;
  check_run("useend.cbl", r.scan.programs[0], r.res, r.facts, r.events, inside);
  EXPECT_EQ(inside, 2);   // the declarative and the PERFORM OPEN-IN
  ASSERT_FALSE(r.events.empty());
  EXPECT_EQ(r.events.back().what, "STOP RUN");
  EXPECT_EQ(r.events.back().line, 19u);
}

// A program written here: a performed paragraph ends with EXIT PROGRAM, and
// the program is not CALLed, so the run goes on after the PERFORM. The
// report must say the PERFORM can return and the paragraph after it is
// reached; the run shows both.
TEST(CobolRuntime, ExitProgramFromAPerformedParagraphGoesOn) {
  if (std::system("command -v cobc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no cobc";
  const std::string src =
      "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. EXITGOES.\n       PROCEDURE DIVISION.\n"
      "       MAIN.\n           PERFORM CHECK-P.\n           DISPLAY 'AFTER'.\n           PERFORM LAST-P.\n"
      "           STOP RUN.\n       CHECK-P.\n           DISPLAY 'CHECK'.\n           EXIT PROGRAM.\n"
      "       LAST-P.\n           DISPLAY 'LAST'.\n";
  SmallRun r;
  traced_small_program("exitgoes", src, r);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(r.facts.unreachable.empty());
  int inside = 0, returned = 0;
  check_run("exitgoes.cbl", r.scan.programs[0], r.res, r.facts, r.events, inside, &returned);
  EXPECT_EQ(returned, 2);   // CHECK-P and LAST-P
  ASSERT_FALSE(r.events.empty());
  EXPECT_EQ(r.events.back().what, "STOP RUN");
}
