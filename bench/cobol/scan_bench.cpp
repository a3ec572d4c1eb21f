// Scanner throughput against the raw cost of reading the same files and
// against a plain C word splitter over the same bytes, in one process:
// reads every file given (open, read, close), splits the bytes in memory
// into words, then scans them (copy members are read as the scan meets
// them). Each phase runs several rounds and reports its fastest.
//
//   cobol_scan_bench [-I DIR]... FILE... (or @LIST: a file of names, one a line)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/cobol/word_split.h"
#include "cli/cobol/front/scanner.h"

using namespace vetaid::cobol;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  ScanOptions opts;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-I" && i + 1 < argc) {
      opts.copyDirs.push_back(argv[++i]);
    } else if (a.size() > 1 && a[0] == '@') {
      std::ifstream list(a.substr(1));
      for (std::string line; std::getline(list, line);)
        if (!line.empty()) files.push_back(line);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: cobol_scan_bench [-I DIR]... FILE...\n");
    return 2;
  }
  const int rounds = 5;
  std::vector<std::string> texts(files.size());
  double readBest = 1e9, scanBest = 1e9;
  size_t bytes = 0, programs = 0, procs = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    bytes = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      if (!cobol_read_file(files[i], texts[i])) {
        std::fprintf(stderr, "cannot read %s\n", files[i].c_str());
        return 2;
      }
      bytes += texts[i].size();
    }
    readBest = std::min(readBest, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  double splitBest = 1e9;
  size_t words = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    words = 0;
    for (const std::string& t : texts) words += word_split(t.data(), t.size()).words;
    splitBest = std::min(splitBest, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  for (int r = 0; r < rounds; ++r) {
    // A fresh copy-member cache per round, shared by the round's files as
    // vetaid-cobol shares one.
    CopyCache cache;
    opts.cache = &cache;
    auto t0 = Clock::now();
    programs = procs = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      ScanResult res = cobol_scan(texts[i], files[i], opts);
      programs += res.programs.size();
      for (const Program& p : res.programs) procs += p.realProcs;
    }
    scanBest = std::min(scanBest, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  double mb = double(bytes) / 1e6;
  std::printf("files %zu, %.1f MB, %zu programs, %zu procedures\n", files.size(), mb, programs, procs);
  std::printf("read  %8.1f ms  %8.1f MB/s\n", readBest * 1e3, mb / readBest);
  std::printf("split %8.1f ms  %8.1f MB/s  (plain C word splitter, %zu words)\n", splitBest * 1e3,
              mb / splitBest, words);
  std::printf("scan  %8.1f ms  %8.1f MB/s\n", scanBest * 1e3, mb / scanBest);
  std::printf("scan speed / read speed: %.2f\n", readBest / scanBest);
  std::printf("scan time / splitter time: %.2f\n", scanBest / splitBest);
  return 0;
}
