// vetaid-cobol-lsp: the language server on its own, until the native
// vetaid-cobol takes `--lsp`.
//
//   vetaid-cobol-lsp [--lsp] [--free] [-I DIR]...
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cobol/lsp/server.h"

int main(int argc, char** argv) {
  vetaid::lsp::Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--lsp" || a == "--stdio") continue;
    if (a == "--free") s.format = vetaid::cobol::SourceFormat::Free;
    else if (a == "--fixed") s.format = vetaid::cobol::SourceFormat::Fixed;
    else if (a == "-I" && i + 1 < argc) s.copyDirs.push_back(argv[++i]);
    else if (a.size() > 2 && a.compare(0, 2, "-I") == 0) s.copyDirs.push_back(a.substr(2));
    else {
      std::fprintf(stderr, "usage: vetaid-cobol-lsp [--lsp] [--free] [-I DIR]...\n");
      return 2;
    }
  }
  return vetaid::lsp::lsp_run_stdio(s);
}
