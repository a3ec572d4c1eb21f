// vetaid-cobol.exe run as a user runs it: the report of the bundled
// example against its committed text, the JSON document against what
// vetaid-replay makes of the same calls, DOT, and bad input among good.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct Outcome {
  DWORD status = 0xFFFFFFFF;
  std::string out, err;
};

// Binary mode keeps carriage returns as they are in the file. A file that cannot be opened reads
// as an empty string, so a wrong path shows up as a failed comparison and not as an error here.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Output with LF line ends (vetaid-replay writes in text mode: CR LF).
std::string lf(std::string s) {
  // Drops each carriage return, not just one before a line feed: "a\r\nb" becomes "a\nb".
  std::string o;
  for (char c : s)
    if (c != '\r') o += c;
  return o;
}

// Binary mode writes the bytes unchanged, so NUL bytes and the mix of line ends a test asks for
// reach the tool. The stream closes on return, before the child process is started.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string temp_dir() {
  char buf[MAX_PATH];
  // The path Windows gives ends in a backslash, so callers append a file name directly.
  GetTempPathA(MAX_PATH, buf);
  return buf;
}

// Runs `cmdline` from the test's directory with its standard output and
// error in files. Cannot fail (a program that does not start gives status
// 0xFFFFFFFF).
Outcome run_tool(const std::string& cmdline) {
  // The counter separates runs within this process and the process id separates test processes
  // running at the same time, so no two runs share output files.
  static int n = 0;
  std::string base = temp_dir() + "vetaid_cobol_run" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(n++);
  // TRUE makes the handles inheritable. The child can write to them only with this and the inherit
  // argument of CreateProcessA both set.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileA((base + ".out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileA((base + ".err").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  Outcome r;
  // CreateProcessA takes a non-const buffer, hence the copy of the command line.
  std::string cl = cmdline;
  // With no application name given, Windows takes the program from the first word of the command
  // line and looks first in the folder of the running test executable, then in the current folder
  // and later along PATH.
  if (CreateProcessA(nullptr, cl.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    // A child still running after 60 seconds gives the status STILL_ACTIVE (259), which is none of
    // the 0, 1 and 2 that the tests expect.
    WaitForSingleObject(pi.hProcess, 60000);
    GetExitCodeProcess(pi.hProcess, &r.status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // These handles do not share delete access, so the DeleteFileA calls below would fail while they
  // are open.
  CloseHandle(out);
  CloseHandle(err);
  r.out = lf(read_file(base + ".out"));
  r.err = lf(read_file(base + ".err"));
  DeleteFileA((base + ".out").c_str());
  DeleteFileA((base + ".err").c_str());
  return r;
}

// Folder of the committed reports, set by the build as a macro. Some tests also climb three levels
// from it to reach the example's source.
const std::string kExpected = VETAID_COBOL_EXPECTED;

}  // namespace

TEST(CobolTool, BundledExampleReport) {
  Outcome r = run_tool("vetaid-cobol.exe");
  EXPECT_EQ(r.status, 0u) << r.err;
  EXPECT_EQ(r.err, "");
  // Only the tool's output has its line ends normalised, so the committed report must be stored
  // with plain LF.
  EXPECT_EQ(r.out, read_file(kExpected + "/payroll-demo.txt"));
}

// The document is the replay tool's, for the very calls that --calls
// prints, followed by the names, the per-range facts and the findings.
TEST(CobolTool, JsonIsTheReplayDocumentOfTheCallScript) {
  Outcome calls = run_tool("vetaid-cobol.exe --calls");
  ASSERT_EQ(calls.status, 0u) << calls.err;
  std::string script = temp_dir() + "vetaid_cobol_calls.txt";
  write_file(script, calls.out);
  Outcome replay = run_tool("vetaid-replay.exe " + script);
  DeleteFileA(script.c_str());
  ASSERT_EQ(replay.status, 0u) << replay.err;
  Outcome json = run_tool("vetaid-cobol.exe --json");
  ASSERT_EQ(json.status, 0u) << json.err;

  // Replay's document ends with "}\n"; ours goes on with more keys there.
  ASSERT_GT(replay.out.size(), 2u);
  std::string head = replay.out.substr(0, replay.out.size() - 2);
  ASSERT_EQ(json.out.compare(0, head.size(), head), 0) << json.out;
  nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["program"], "PAYROLL-DEMO");
  EXPECT_EQ(doc["procNames"][5]["name"], "READ-EMPLOYEE");
  EXPECT_EQ(doc["procNames"][5]["flags"], nlohmann::json({"PFMBEG", "TRICKLE_OUT", "REACHED"}));
  const nlohmann::json& r2 = doc["rangeNames"][2];
  EXPECT_EQ(r2["name"], "READ-EMPLOYEE THRU CHECK-EMPLOYEE");
  EXPECT_EQ(r2["start"], 5);
  EXPECT_EQ(r2["end"], 6);
  EXPECT_EQ(r2["lines"], nlohmann::json({17}));
  EXPECT_EQ(doc["components"], nlohmann::json::parse(R"([{"node": 16, "members": [4, 12]}])"));
  EXPECT_EQ(doc["flagNames"]["32"], "REACHED");
  // CHECK-EMPLOYEE shares a group with a range that can end the program;
  // on its own it cannot.
  EXPECT_EQ(doc["rangeFacts"][3]["canEnd"], false);
  EXPECT_EQ(doc["rangeFacts"][2]["canEnd"], true);
  EXPECT_EQ(doc["cycles"], nlohmann::json::parse(R"([{"ranges": [4, 12], "lines": [48, 51]}])"));
  ASSERT_EQ(doc["findings"].size(), 11u);
  const nlohmann::json& f = doc["findings"][7];
  EXPECT_EQ(f["rule"], "recursive-perform");
  EXPECT_EQ(f["severity"], "error");
  EXPECT_EQ(f["line"], 48);
  ASSERT_EQ(f["related"].size(), 1u);
  EXPECT_EQ(f["related"][0]["line"], 51);
  EXPECT_EQ(json.out.substr(json.out.size() - 2), "}\n");
}

// --format gcc prints the findings alone; the rules can be switched off and
// --fail-on decides the exit status.
TEST(CobolTool, GccFormatRulesAndFailOn) {
  Outcome all = run_tool("vetaid-cobol.exe --format gcc");
  // The example has findings of severity error, yet the status is 0: without --fail-on, findings
  // do not affect it.
  EXPECT_EQ(all.status, 0u) << all.err;
  std::string report = read_file(kExpected + "/payroll-demo.txt");
  // 10 is the length of the marker "\nFindings\n". The comparison runs to the end of the report,
  // so the findings must stay its last section.
  EXPECT_EQ(all.out, report.substr(report.find("\nFindings\n") + 10));
  Outcome some = run_tool("vetaid-cobol.exe --format gcc --disable alter --disable unreachable-procedure");
  EXPECT_EQ(some.out.find("[alter]"), std::string::npos);
  EXPECT_EQ(some.out.find("[unreachable-procedure]"), std::string::npos);
  EXPECT_NE(some.out.find("[recursive-perform]"), std::string::npos);
  // A later --enable cancels an earlier --disable of the same rule, which gives the default output
  // again.
  Outcome back = run_tool("vetaid-cobol.exe --format gcc --disable alter --enable alter");
  EXPECT_EQ(back.out, all.out);
  // Status 1 means that a finding reached the threshold, 2 that the command line was wrong. In the
  // third case the three disabled rules account for all the example's errors, so nothing reaches
  // the threshold and the status is 0.
  struct Case {
    const char* args;
    DWORD status;
  } cases[] = {
      {"--fail-on error", 1},
      {"--fail-on note", 1},
      {"--fail-on error --disable recursive-perform --disable thru-end-before-start --disable shared-range-end", 0},
      {"--fail-on bogus", 2},
      {"--disable no-such-rule", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(run_tool(std::string("vetaid-cobol.exe --format gcc ") + c.args).status, c.status) << c.args;
}

TEST(CobolTool, DotHasClustersAndAnEdgePerPerform) {
  Outcome r = run_tool("vetaid-cobol.exe --dot");
  ASSERT_EQ(r.status, 0u) << r.err;
  // 24 is the length of the expected opening, so this is a test of the prefix alone.
  EXPECT_EQ(r.out.compare(0, 24, "digraph \"PAYROLL-DEMO\" {"), 0);
  EXPECT_NE(r.out.find("rankdir=LR;"), std::string::npos);
  EXPECT_NE(r.out.find("subgraph cluster_recursive_0 {"), std::string::npos);
  EXPECT_NE(r.out.find("subgraph cluster_group_2 {"), std::string::npos);
  // Every range has its node, those in groups too.
  for (int k = 0; k <= 14; ++k) EXPECT_NE(r.out.find("  r" + std::to_string(k) + " [label="), std::string::npos) << k;
  // The doubled backslash puts a backslash and an n in the DOT text, where they stand for a line
  // break inside the label.
  EXPECT_NE(r.out.find("r2 [label=\"#2 READ-EMPLOYEE (38)\\nTHRU CHECK-EMPLOYEE (42)\", peripheries=2"), std::string::npos);
  // The PERFORM at line 44 stands in both ranges holding CHECK-EMPLOYEE:
  // an edge from each to the range performed.
  EXPECT_NE(r.out.find("r2 -> r11 [label=\"44\"];"), std::string::npos);
  EXPECT_NE(r.out.find("r3 -> r11 [label=\"44\"];"), std::string::npos);
  EXPECT_NE(r.out.find("r4 -> r12 [label=\"48\"];"), std::string::npos);
  // A GO TO is drawn dashed and ends at a procedure node (p), where a PERFORM edge ends at a range
  // node (r).
  EXPECT_NE(r.out.find("r2 -> p19 [style=dashed, label=\"GO TO 41\"];"), std::string::npos);
  EXPECT_NE(r.out.find("unreachable [shape=note"), std::string::npos);
}

// Each bad file gets a one-line error naming it and exit status 2; the good
// file among them is still analysed.
TEST(CobolTool, BadFilesAmongGoodOnes) {
  std::string dir = temp_dir();
  std::string good = dir + "vetaid_good.cbl", garbage = dir + "vetaid_garbage.bin", cut = dir + "vetaid_cut.cbl",
              prose = dir + "vetaid_prose.txt", missing = dir + "vetaid_missing.cbl";
  write_file(good, read_file(kExpected + "/../../../cli/cobol/examples/payroll-demo.cbl"));
  write_file(garbage, std::string("\x7f" "ELF\x01\x01\x01\0\0\0", 10));
  write_file(cut, "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. CUT.\n       PROCEDURE DIVISION.\n"
                  "       P1.\n           PERFORM P2\n");
  write_file(prose, "Dear reader,\nthis is not a program.\n");
  DeleteFileA(missing.c_str());
  Outcome r = run_tool("vetaid-cobol.exe " + good + " " + garbage + " " + cut + " " + prose + " " + missing);
  for (const std::string* f : {&garbage, &cut, &prose, &missing}) DeleteFileA(f->c_str());
  DeleteFileA(good.c_str());
  EXPECT_EQ(r.status, 2u);
  // The good file's line is followed by its findings, in gcc form.
  std::istringstream lines(r.out);
  std::vector<std::string> l;
  size_t findings = 0;
  for (std::string x; std::getline(lines, x);) {
    if (x.rfind(good + ":", 0) == 0 && x.find(": PAYROLL-DEMO: ") == std::string::npos) ++findings;
    else l.push_back(x);
  }
  EXPECT_EQ(findings, 11u);
  ASSERT_EQ(l.size(), 7u) << r.out;
  EXPECT_EQ(l[0].rfind(good + ": 3 errors, 8 warnings: PAYROLL-DEMO: 23 procedures, 15 PERFORM ranges", 0), 0u)
      << l[0];
  EXPECT_EQ(l[1], garbage + ": error: line 1: not a COBOL source file (binary data)");
  EXPECT_EQ(l[2], cut + ": error: line 5: truncated program: the file ends inside a sentence (no final period)");
  EXPECT_EQ(l[3], prose + ": error: not a COBOL source");
  EXPECT_EQ(l[4], missing + ": error: no such file");
  EXPECT_EQ(l[5], "summary: 5 files: 0 without findings, 1 with findings (3 errors, 8 warnings); "
                  "4 could not be analysed");
  EXPECT_EQ(l[6].rfind("  1 program, 23 procedures,", 0), 0u) << l[6];
  EXPECT_NE(r.err.find(cut + ":5: error: truncated program"), std::string::npos) << r.err;
}

// An unknown name is an error finding (the compiler rejects the program):
// in the findings, counted by --fail-on; the analysis goes on.
TEST(CobolTool, UnknownNamesAreErrorsAndTheAnalysisGoesOn) {
  std::string path = temp_dir() + "vetaid_unknown.cbl";
  write_file(path, "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. U.\n       PROCEDURE DIVISION.\n"
                   "       P1.\n           PERFORM NOWHERE.\n           PERFORM P2.\n           STOP RUN.\n"
                   "       P2.\n           EXIT.\n");
  Outcome r = run_tool("vetaid-cobol.exe " + path);
  Outcome g = run_tool("vetaid-cobol.exe --format gcc --fail-on error " + path);
  DeleteFileA(path.c_str());
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("#0 P2  (PERFORM at line 6)"), std::string::npos) << r.out;
  EXPECT_EQ(g.status, 1u);
  EXPECT_EQ(g.out, path + ":5:20: error: PERFORM NOWHERE: no procedure of that name [unknown-procedure]\n");
}

// A wrong command line gets one line naming the fault, exit status 2 and no
// output; --help and --version go to standard output.
TEST(CobolTool, CommandLine) {
  struct Case {
    const char* args;
    // Holds only the first line of the message; the loop adds the "Try" line that follows each of
    // them.
    const char* message;
  } cases[] = {
      {"-I", "vetaid-cobol: option -I needs an argument (DIR)\n"},
      {"--jobs", "vetaid-cobol: option --jobs needs an argument (N)\n"},
      {"-I Z:/no/such/folder", "vetaid-cobol: -I: no such folder: Z:/no/such/folder\n"},
      {"--json --dot", "vetaid-cobol: conflicting options --json and --dot\n"},
      {"--free --fixed", "vetaid-cobol: conflicting options --free and --fixed\n"},
      {"--jobs 0", "vetaid-cobol: --jobs: not a number of jobs from 1 to 1024: 0\n"},
      {"--json=yes", "vetaid-cobol: option --json takes no argument\n"},
      {"--frobnicate", "vetaid-cobol: unknown option --frobnicate\n"},
      {"--lsp --json", "vetaid-cobol: conflicting options --lsp and --json\n"},
      {"--lsp x.cbl", "vetaid-cobol: --lsp takes no FILE: the editor sends the documents\n"},
      {"--lsp", "vetaid-cobol: --lsp needs the native vetaid-cobol\n"},   // this is the Windows program
  };
  for (const Case& c : cases) {
    Outcome r = run_tool(std::string("vetaid-cobol.exe ") + c.args);
    EXPECT_EQ(r.status, 2u) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err, std::string(c.message) + "Try 'vetaid-cobol --help' for the options.\n") << c.args;
  }
  Outcome help = run_tool("vetaid-cobol.exe --help");
  EXPECT_EQ(help.status, 0u);
  EXPECT_EQ(help.err, "");
  for (const char* opt : {"--json", "--calls", "--dot", "--free", "--fixed", "-I DIR", "--jobs N", "--ext LIST",
                          "--timing", "--lsp", "--help", "--version", "Exit status:"})
    EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
  // The help must not mention --worker.
  EXPECT_EQ(help.out.find("--worker"), std::string::npos);
  Outcome version = run_tool("vetaid-cobol.exe --version");
  EXPECT_EQ(version.status, 0u);
  EXPECT_EQ(version.out.rfind("vetaid-cobol ", 0), 0u) << version.out;
  // The same option twice, and both spellings of an argument, are fine.
  Outcome twice = run_tool("vetaid-cobol.exe --json --json -j1 --jobs=1");
  EXPECT_EQ(twice.status, 0u) << twice.err;
}

// A folder is walked in name order for program endings; @LIST names the
// same files; worker processes give what one process gives; a crashing
// worker costs only its file.
TEST(CobolTool, FoldersListsAndJobs) {
  const std::string dir = temp_dir() + "vetaid_tree" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  CreateDirectoryA((dir + "/a").c_str(), nullptr);
  CreateDirectoryA((dir + "/b").c_str(), nullptr);
  const std::string good = dir + "/a/good.cbl", warn = dir + "/b/unknown.CBL", cut = dir + "/c.cob",
                    notes = dir + "/b/notes.txt", list = dir + "/files.lst";
  write_file(good, read_file(kExpected + "/../../../cli/cobol/examples/payroll-demo.cbl"));
  // A section header without its period: a warning of the input.
  write_file(warn, "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. U.\n       PROCEDURE DIVISION.\n"
                   "       P1 SECTION\n           STOP RUN.\n");
  write_file(cut, "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. CUT.\n       PROCEDURE DIVISION.\n"
                  "       P1.\n           PERFORM P2\n");
  write_file(notes, "not a program\n");
  write_file(list, good + "\r\n\n" + warn + "\n" + cut + "\n");

  Outcome one = run_tool("vetaid-cobol.exe --jobs 1 " + dir);
  EXPECT_EQ(one.status, 2u);
  // The good file's line is followed by its findings.
  std::istringstream lines(one.out);
  std::vector<std::string> l;
  std::string goodFindings;
  for (std::string x; std::getline(lines, x);) {
    if (x.rfind(good + ":", 0) == 0 && x.find(": PAYROLL-DEMO: ") == std::string::npos) goodFindings += x + "\n";
    else l.push_back(x);
  }
  ASSERT_EQ(l.size(), 5u) << one.out;
  EXPECT_NE(goodFindings.find("[recursive-perform]"), std::string::npos) << one.out;
  EXPECT_EQ(l[0].rfind(good + ": 3 errors, 8 warnings: PAYROLL-DEMO", 0), 0u) << one.out;
  EXPECT_EQ(l[1].rfind(warn + ": no findings; reading it gave warnings (on standard error): U", 0), 0u) << one.out;
  EXPECT_EQ(l[2].rfind(cut + ": error: line 5: truncated program", 0), 0u) << one.out;
  EXPECT_EQ(l[3].rfind("summary: 3 files: 1 without findings, 1 with findings (3 errors, 8 warnings); "
                       "1 could not be analysed; 1 file gave warnings when read",
                       0),
            0u)
      << one.out;
  for (const std::string& args : {"--jobs 3 " + dir, "-j2 @" + list}) {
    Outcome many = run_tool("vetaid-cobol.exe " + args);
    EXPECT_EQ(many.status, one.status) << args;
    EXPECT_EQ(many.out, one.out) << args;
    EXPECT_EQ(many.err, one.err) << args;
  }
  Outcome cob = run_tool("vetaid-cobol.exe --ext .COB " + dir);
  EXPECT_EQ(cob.status, 2u);
  EXPECT_EQ(cob.err, cut + ":5: error: truncated program: the file ends inside a sentence (no final period)\n");

  SetEnvironmentVariableA("VETAID_COBOL_TEST_CRASH", warn.c_str());
  Outcome crash = run_tool("vetaid-cobol.exe --jobs 2 " + dir);
  SetEnvironmentVariableA("VETAID_COBOL_TEST_CRASH", nullptr);
  EXPECT_EQ(crash.status, 2u);
  const std::string lost = warn + ": error: the analysis was ended by exception 0xC0000005 (access violation)\n";
  EXPECT_NE(crash.out.find(l[0] + "\n" + goodFindings + lost + l[2] + "\n"), std::string::npos) << crash.out;
  EXPECT_NE(crash.err.find(lost), std::string::npos) << crash.err;

  Outcome missing = run_tool("vetaid-cobol.exe @" + dir + "/no-such.lst");
  EXPECT_EQ(missing.status, 2u);
  EXPECT_EQ(missing.err.rfind("vetaid-cobol: cannot read the list " + dir + "/no-such.lst\n", 0), 0u) << missing.err;
  Outcome empty = run_tool("vetaid-cobol.exe --ext .none " + dir);
  EXPECT_EQ(empty.status, 2u);
  EXPECT_EQ(empty.out, "");

  for (const std::string* f : {&good, &warn, &cut, &notes, &list}) DeleteFileA(f->c_str());
  RemoveDirectoryA((dir + "/a").c_str());
  RemoveDirectoryA((dir + "/b").c_str());
  RemoveDirectoryA(dir.c_str());
}

// A copy member missing outside the procedure division is one note per run,
// naming every program that uses it, whichever worker read each file.
TEST(CobolTool, MissingMemberNotedOncePerRun) {
  const std::string dir = temp_dir() + "vetaid_notes" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  auto program = [](const std::string& name, const std::string& copies) {
    return "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. " + name +
           ".\n       DATA DIVISION.\n       WORKING-STORAGE SECTION.\n" + copies +
           "       PROCEDURE DIVISION.\n       P1.\n           STOP RUN.\n";
  };
  const std::string a = dir + "/a.cbl", b = dir + "/b.cbl", c = dir + "/c.cbl";
  write_file(a, program("PA", "       COPY DFHAID.\n       COPY DFHAID.\n"));
  write_file(b, program("PB", "       COPY DFHBMSCA.\n"));
  write_file(c, program("PC", "       COPY dfhaid.\n"));
  Outcome one = run_tool("vetaid-cobol.exe --jobs 1 " + dir);
  EXPECT_EQ(one.status, 0u) << one.err;
  const std::string searched = "; searched each program's folder (add its folder with -I DIR)\n";
  EXPECT_EQ(one.err, a + ":5: note: copy member DFHAID not found (outside the PROCEDURE DIVISION); used by 2 programs: " +
                         a + " (PA), " + c + " (PC)" + searched + b +
                         ":5: note: copy member DFHBMSCA not found (outside the PROCEDURE DIVISION); used by 1 program: " +
                         b + " (PB)" + searched);
  Outcome many = run_tool("vetaid-cobol.exe --jobs 3 " + dir);
  EXPECT_EQ(many.err, one.err);
  EXPECT_EQ(many.out, one.out);
  Outcome strict = run_tool("vetaid-cobol.exe --strict-copy " + a);
  EXPECT_NE(strict.err.find(a + ":5: warning: copy member DFHAID not found"), std::string::npos) << strict.err;
  for (const std::string* f : {&a, &b, &c}) DeleteFileA(f->c_str());
  RemoveDirectoryA(dir.c_str());
}

// Outputs under Windows: one that names an input or a COBOL source name is
// refused and the program left as it was; a folder as the output is an
// error that says so; a good run replaces the previous log whole and leaves
// no temporary file beside it.
TEST(CobolTool, OutputsNeverOverwriteInputsAndAreReplacedWhole) {
  const std::string dir = temp_dir() + "vetaid_outputs" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string prog = "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. A.\n       PROCEDURE DIVISION.\n"
                           "       P1.\n           STOP RUN.\n";
  write_file(dir + "a.cbl", prog);
  write_file(dir + "b.cbl", prog);
  Outcome r = run_tool("vetaid-cobol.exe --sarif " + dir + "a.cbl " + dir + "b.cbl");
  EXPECT_EQ(r.status, 2u);
  EXPECT_NE(r.err.find("--sarif " + dir + "a.cbl: would overwrite the COBOL source"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir + "a.cbl"), prog);
  CreateDirectoryA((dir + "out.sarif").c_str(), nullptr);
  r = run_tool("vetaid-cobol.exe --sarif " + dir + "out.sarif " + dir + "a.cbl");
  EXPECT_EQ(r.status, 2u);
  EXPECT_NE(r.err.find("cannot write the SARIF log: is a directory"), std::string::npos) << r.err;
  RemoveDirectoryA((dir + "out.sarif").c_str());
  write_file(dir + "out.sarif", "previous");
  r = run_tool("vetaid-cobol.exe --sarif " + dir + "out.sarif " + dir + "a.cbl");
  EXPECT_EQ(r.status, 0u) << r.err;
  EXPECT_NE(read_file(dir + "out.sarif").find("\"executionSuccessful\": true"), std::string::npos);
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + ".out.sarif.*").c_str(), &fd);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "a temporary file was left: " << fd.cFileName;
  if (h != INVALID_HANDLE_VALUE) FindClose(h);
  for (const char* f : {"a.cbl", "b.cbl", "out.sarif"}) DeleteFileA((dir + f).c_str());
  RemoveDirectoryA(dir.c_str());
}
