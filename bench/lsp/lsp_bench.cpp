// The language server's latency on a program of 10,000 lines: from a
// change sent by the client to the diagnostics of that version received,
// through vetaid-cobol --lsp's standard streams: a change after a pause (as
// typing goes), a change sent the moment the last diagnostics came (the
// debounce then waits), and the same without debounce; and the parts of
// one analysis timed in this process (scan, then the analysis in its child
// process).
//
// Then the cost of one more document when many are open: 250 to 2,000
// small programs opened one after another, each waited for until its
// diagnostics come, the mean of the last 50 opens (flat when nothing in the
// server walks every open document per change). "documents" as the third
// argument runs that part alone.
//
//   lsp_bench VETAID_COBOL [ROUNDS [documents]]
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cobol/facts/drive.h"
#include "cli/cobol/facts/facts.h"
#include "cli/cobol/facts/findings.h"
#include "cli/cobol/lsp/jsonrpc.h"
#include "cli/calls/native_api.h"
#include "cli/cobol/lsp/model.h"

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace vetaid::lsp;

namespace {

// Paragraph pairs P-n / P-n-X, each pair a PERFORM THRU range that performs
// the next range and jumps to its own exit: seven lines a pair.
std::string program(uint32_t lines) {
  std::string t =
      "       IDENTIFICATION DIVISION.\n"
      "       PROGRAM-ID. BIG.\n"
      "       DATA DIVISION.\n"
      "       WORKING-STORAGE SECTION.\n"
      "       01 WS-A PIC 9(4).\n"
      "       PROCEDURE DIVISION.\n"
      "       MAIN-PARA.\n"
      "           PERFORM P-0 THRU P-0-X\n"
      "           STOP RUN.\n";
  // Nine lines stand above and each pair adds seven: 10,000 gives (10000 - 9) / 7 = 1427 pairs, so
  // 9998 lines. lines must be at least 16: below 9 the unsigned subtraction wraps, and from 9 to
  // 15 there is no P-0 for MAIN-PARA to perform.
  const uint32_t pairs = (lines - 9) / 7;
  for (uint32_t i = 0; i < pairs; ++i) {
    std::string n = std::to_string(i), next = std::to_string(i + 1);
    t += "       P-" + n + ".\n";
    t += "           MOVE " + std::to_string(i % 1000) + " TO WS-A\n";
    // The last pair has no next range to perform; CONTINUE keeps it at seven lines.
    if (i + 1 < pairs) t += "           IF WS-A > 5 PERFORM P-" + next + " THRU P-" + next + "-X END-IF\n";
    else t += "           CONTINUE\n";
    t += "           DISPLAY \"P-" + n + "\"\n";
    t += "           IF WS-A = 0 GO TO P-" + n + "-X END-IF.\n";
    t += "       P-" + n + "-X.\n";
    t += "           EXIT.\n";
  }
  return t;
}

uint32_t count_lines(const std::string& t) { return uint32_t(std::count(t.begin(), t.end(), '\n')); }

// The server as a child process, with one pipe into its standard input and one out of its standard
// output. A failure of the pipes, or a server that goes away, ends the whole benchmark with exit
// code 1.
struct Server {
  pid_t pid = -1;
  int to = -1, from = -1;
  FrameReader reader;

  explicit Server(const char* path) {
    int in[2], out[2];
    if (pipe(in) || pipe(out)) std::exit(1);
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // If the child kept the writing end of its own input, it would not see that input end when
      // the destructor closes `to`.
      close(in[1]);
      close(out[0]);
      execl(path, path, "--lsp", static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit skips the exit handlers and does not flush stdio
      // buffers copied from the parent.
      _exit(127);
    }
    close(in[0]);
    // With the parent's copy of the writing end closed, next() gets end of file once the server is
    // gone.
    close(out[1]);
    to = in[1];
    from = out[0];
  }
  ~Server() {
    // Closing the server's input comes before the wait, as end of input is what lets a server
    // still reading finish. `from` stays open until the process has ended, so its last writes
    // still have a reader.
    close(to);
    waitpid(pid, nullptr, 0);
    close(from);
  }
  void send(const json& j) {
    if (!rpc_write_all(to, rpc_frame(j.dump()))) std::exit(1);
  }
  json next() {
    // Frames already buffered are taken first, since one read may bring several messages or only
    // part of one. Only when no whole frame is ready does it wait, for up to 60 seconds at a time.
    for (;;) {
      std::string body, error;
      if (rpc_next(reader, body, error) == FrameStatus::Ok) return json::parse(body);
      pollfd p{from, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) {
        std::fprintf(stderr, "lsp_bench: the server does not answer\n");
        std::exit(1);
      }
      char buf[65536];
      ssize_t n = read(from, buf, sizeof buf);
      if (n <= 0) std::exit(1);
      rpc_feed(reader, buf, size_t(n));
    }
  }
  // Drops whatever else arrives, diagnostics of earlier versions included, until those of
  // `version` come. A message without a version counts as -1, which matches no version used here,
  // as they start at 1.
  json diagnostics(int64_t version) {
    for (;;) {
      json m = next();
      if (m.value("method", "") == "textDocument/publishDiagnostics" && m["params"].value("version", -1) == version)
        return m;
    }
  }
};

struct Stats {
  double min, median, p90, max;
};
// Sorts its own copy, which must hold at least one sample. Both ranks are plain indexes without
// interpolation: of 40 samples the median is v[20], the upper of the middle two, and p90 is v[36].
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 9 / 10)], v.back()};
}
void print(const char* what, const Stats& s) {
  std::printf("%-52s min %6.1f  median %6.1f  p90 %6.1f  max %6.1f ms\n", what, s.min, s.median, s.p90, s.max);
}

// Change to diagnostics through the server, `rounds` times.
Stats through_server(const char* path, const std::string& text, json options, int rounds, int pauseMs) {
  Server s(path);
  s.send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
          {"params", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", json::object()},
                      {"initializationOptions", options}}}});
  // The first message back is taken as the reply to initialize, which has to come before
  // initialized is sent.
  s.next();
  s.send({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}});
  const std::string uri = "file:///bench/big.cbl";
  s.send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
          {"params", {{"textDocument", {{"uri", uri}, {"languageId", "cobol"}, {"version", 1}, {"text", text}}}}}});
  // Waiting for the opened text's diagnostics keeps the first full analysis out of round 0's time.
  s.diagnostics(1);
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    // Retype one letter of a DISPLAY literal (line 13: DISPLAY "P-0").
    int64_t version = r + 2;
    json change = {{"range", {{"start", {{"line", 12}, {"character", 20}}}, {"end", {{"line", 12}, {"character", 21}}}}},
                   {"text", r % 2 ? "P" : "Q"}};
    // The pause comes before t0 and is not part of the measured time.
    if (pauseMs) usleep(useconds_t(pauseMs) * 1000);
    auto t0 = Clock::now();
    s.send({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
            {"params", {{"textDocument", {{"uri", uri}, {"version", version}}}, {"contentChanges", json::array({change})}}}});
    s.diagnostics(version);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  s.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}});
  s.send({{"jsonrpc", "2.0"}, {"method", "exit"}});
  return stats(ms);
}

// A small program of its own per document: 60 lines.
std::string small_program(int k) {
  std::string t = "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. S" + std::to_string(k) +
                  ".\n       PROCEDURE DIVISION.\n       MAIN-PARA.\n           PERFORM P-0 THRU P-0-X\n"
                  "           STOP RUN.\n";
  for (int i = 0; i < 8; ++i) {
    std::string n = std::to_string(i), next = std::to_string(i + 1);
    t += "       P-" + n + ".\n           DISPLAY \"" + n + "\"\n";
    t += i < 7 ? "           PERFORM P-" + next + " THRU P-" + next + "-X.\n" : "           CONTINUE.\n";
    t += "       P-" + n + "-X.\n           EXIT.\n";
  }
  return t;
}

// Opens `count` documents one at a time; the mean time from didOpen to its
// diagnostics over the last 50.
double per_document(const char* path, int count) {
  Server s(path);
  s.send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
          {"params", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", json::object()}}}});
  s.next();
  s.send({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}});
  double total = 0;
  const int tail = std::min(count, 50);
  for (int k = 0; k < count; ++k) {
    const std::string uri = "file:///bench/doc" + std::to_string(k) + ".cbl";
    auto t0 = Clock::now();
    s.send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
            {"params", {{"textDocument", {{"uri", uri}, {"languageId", "cobol"}, {"version", 1}, {"text", small_program(k)}}}}}});
    for (;;) {
      json m = s.next();
      if (m.value("method", "") == "textDocument/publishDiagnostics" && m["params"].value("uri", "") == uri) break;
    }
    if (k >= count - tail) total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  s.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}});
  s.send({{"jsonrpc", "2.0"}, {"method", "exit"}});
  return total / tail;
}

void documents(const char* path) {
  for (int n : {250, 500, 1000, 2000})
    std::printf("server, one more document with %4d open: %6.2f ms (mean of the last 50 opens)\n", n,
                per_document(path, n));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lsp_bench VETAID_COBOL [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 40;
  signal(SIGPIPE, SIG_IGN);
  if (argc > 3 && std::string(argv[3]) == "documents") return documents(argv[1]), 0;
  const std::string text = program(10000);
  Settings settings;
  {
    auto probe = model_scan("/bench/big.cbl", text, 1, settings, {});
    model_analyse(*probe, settings);
    const auto& prog = probe->scan.programs.at(0);
    std::printf("program: %u lines, %zu bytes, %u procedures, %zu PERFORMs, %zu findings\n", count_lines(text),
                text.size(), prog.realProcs, prog.performs.size(), model_findings(*probe).size());
  }

  std::vector<double> scanMs, analyseMs;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    auto m = model_scan("/bench/big.cbl", text, 1, settings, {});
    auto t1 = Clock::now();
    model_analyse(*m, settings);
    auto t2 = Clock::now();
    if (model_findings(*m).empty() && !m->analysed) return 1;
    scanMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    analyseMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  print("in process: scan", stats(scanMs));
  print("in process: analysis (child process, both modes, graph)", stats(analyseMs));
  {
    // What the child does, step by step, here in this process.
    auto m = model_scan("/bench/big.cbl", text, 1, settings, {});
    const auto& prog = m->scan.programs.at(0);
    std::vector<double> driveMs, factsMs, findingsMs;
    for (int r = 0; r < rounds; ++r) {
      vetaid::cobol::Results res;
      std::string error;
      auto t0 = Clock::now();
      vetaid::cobol::drive_program(vetaid::replay::replay_native_api(), m->scan, prog, res, nullptr, error);
      auto t1 = Clock::now();
      vetaid::cobol::Facts facts = vetaid::cobol::facts_compute(prog, res);
      auto t2 = Clock::now();
      auto fs = vetaid::cobol::findings_compute(m->scan, prog, res, facts, vetaid::cobol::RuleSet{});
      auto t3 = Clock::now();
      driveMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      factsMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
      findingsMs.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    }
    print("  of which: the analysis through the driver", stats(driveMs));
    print("  of which: the per-range facts", stats(factsMs));
    print("  of which: the findings", stats(findingsMs));
  }
  Settings defaults;
  const std::string d = std::to_string(defaults.debounceMs);
  print(("server, change after a 100 ms pause (debounce " + d + " ms)").c_str(),
        through_server(argv[1], text, json::object(), rounds, 100));
  print(("server, change at once after the last diagnostics (" + d + " ms)").c_str(),
        through_server(argv[1], text, json::object(), rounds, 0));
  print("server, change at once after the last diagnostics (0 ms)",
        through_server(argv[1], text, {{"debounceMs", 0}}, rounds, 0));
  documents(argv[1]);
  return 0;
}
