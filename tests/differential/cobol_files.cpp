// vetaid-cobol run on one file at a time, for many files in one process: the
// cobol differential's readable report of each file without a process start
// per file (under Wine a start costs more than most files' report, and the
// corpus has over a thousand files a side).
//
//   vetaid-cobol-files LIST OUT-DIR [ARG...]
//
// LIST holds "NAME<TAB>FILE" lines. For each, vetaid-cobol's own main
// (cli/cobol, compiled into this program as vetaid_cobol_main) runs as
// `vetaid-cobol ARG... FILE`, with its standard output in OUT-DIR/NAME.out,
// its standard error in NAME.err and the status it returns in NAME.status.
// Exit status: 0 when every file has its three files, 1 otherwise.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int vetaid_cobol_main(int argc, char** argv);

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vetaid-cobol-files LIST OUT-DIR [ARG...]\n");
    return 1;
  }
  std::ifstream list(argv[1], std::ios::binary);
  if (!list) {
    std::fprintf(stderr, "vetaid-cobol-files: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string out = std::string(argv[2]) + "/";
  std::string line;
  while (std::getline(list, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string base = out + line.substr(0, tab);
    std::vector<std::string> args = {"vetaid-cobol"};
    for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(line.substr(tab + 1));
    std::vector<char*> av;
    for (std::string& a : args) av.push_back(a.data());
    av.push_back(nullptr);

    std::fflush(stdout);
    std::fflush(stderr);
    if (!std::freopen((base + ".out").c_str(), "wb", stdout) || !std::freopen((base + ".err").c_str(), "wb", stderr))
      return 1;
    const int status = vetaid_cobol_main(int(args.size()), av.data());
    std::fflush(stdout);
    std::fflush(stderr);
    std::ofstream(base + ".status", std::ios::binary) << status << "\n";
  }
  return 0;
}
