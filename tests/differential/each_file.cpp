// A command-line tool run on one file at a time, for many files in one
// process: the differential runs' per-file outputs without a process start
// per file (under Wine a start costs more than most files' work, and with
// the corpus there are hundreds to over a thousand files a side).
//
//   TOOL-files LIST OUT-DIR [ARG...]
//
// LIST holds "NAME<TAB>FILE" lines. For each, the tool's own main (its
// sources compiled into this program with main renamed vetaid_tool_main)
// runs as `TOOL ARG... FILE`, with its standard output in OUT-DIR/NAME.out,
// its standard error in NAME.err and the status it returns in NAME.status.
// Exit status: 0 when every file has its three files, 1 otherwise.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int vetaid_tool_main(int argc, char** argv);

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s-files LIST OUT-DIR [ARG...]\n", VETAID_TOOL_NAME);
    return 1;
  }
  std::ifstream list(argv[1], std::ios::binary);
  if (!list) {
    std::fprintf(stderr, "%s-files: cannot read %s\n", VETAID_TOOL_NAME, argv[1]);
    return 1;
  }
  const std::string out = std::string(argv[2]) + "/";
  std::string line;
  while (std::getline(list, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string base = out + line.substr(0, tab);
    std::vector<std::string> args = {VETAID_TOOL_NAME};
    for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(line.substr(tab + 1));
    std::vector<char*> av;
    for (std::string& a : args) av.push_back(a.data());
    av.push_back(nullptr);

    // Binary, as the tools set their own streams: the two sides' outputs
    // must agree byte for byte.
    std::fflush(stdout);
    std::fflush(stderr);
    if (!std::freopen((base + ".out").c_str(), "wb", stdout) || !std::freopen((base + ".err").c_str(), "wb", stderr))
      return 1;
    const int status = vetaid_tool_main(int(args.size()), av.data());
    std::fflush(stdout);
    std::fflush(stderr);
    std::ofstream(base + ".status", std::ios::binary) << status << "\n";
  }
  return 0;
}
