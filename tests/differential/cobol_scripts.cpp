// vetaid-cobol-scripts: the call scripts of real COBOL programs, for the
// differential runs.
//
//   vetaid-cobol-scripts CORPUS OUT-DIR
//
// Scans every .cbl file of CORPUS/nist, CORPUS/carddemo and
// CORPUS/cobol-rekt (COPY members from CORPUS/nist/copy and
// CORPUS/carddemo/cpy) and writes the call script of each program the
// scanner accepts to OUT-DIR/cobol-NNNN.script. Prints the number written.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cobol/front/scanner.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace vetaid::cobol;
  if (argc != 3) {
    std::fprintf(stderr, "usage: vetaid-cobol-scripts CORPUS OUT-DIR\n");
    return 2;
  }
  const std::string corpus = argv[1], out = argv[2];
  ScanOptions opts;
  opts.copyDirs = {corpus + "/nist/copy", corpus + "/carddemo/cpy"};
  std::vector<std::string> files;
  for (const char* folder : {"nist", "carddemo", "cobol-rekt"}) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(corpus + "/" + folder, ec))
      if (e.is_regular_file() && e.path().extension() == ".cbl") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  unsigned written = 0;
  for (const std::string& path : files) {
    std::string text;
    if (!cobol_read_file(path, text)) continue;
    ScanResult scan = cobol_scan(text, path, opts);
    for (const Program& prog : scan.programs) {
      if (prog.error) continue;
      char name[32];
      std::snprintf(name, sizeof name, "/cobol-%04u.script", written++);
      std::ofstream(out + name, std::ios::binary) << cobol_call_script(scan, prog);
    }
  }
  std::printf("%u\n", written);
  return 0;
}
