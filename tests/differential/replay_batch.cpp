// The differential runs' replayer: what vetaid-replay (vetaid.dll under
// Wine) and vetaid-replay-native do for one script, done for every script of
// a list in one process, so that hundreds of programs cost one process start
// instead of hundreds (under Wine a start costs more than most replays).
//
//   vetaid-replay-batch LIST OUT-DIR
//
// LIST names one call script a line. For each script NAME.script it writes
// OUT-DIR/NAME.doc (the result document, as vetaid-replay prints it),
// NAME.err (what vetaid-replay would print on standard error) and
// NAME.status (the exit status vetaid-replay would give: 0, 2 for a refused
// script, 4 for an unreadable one). That one process replays many programs
// is itself checked: the long run (tests/longrun) holds documents made in
// one process to those of fresh processes.
//
// Exit status: 0 when every script has its three files; 1 for a wrong
// command line or an unwritable OUT-DIR; 3 when vetaid.dll cannot be loaded
// or lacks an export the replay needs.
#ifdef _WIN32
#include "cli/replay/dll_api.h"
#else
#include "cli/replay/native_api.h"
#endif

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/replay/replay.h"
#include "cli/replay/script.h"

namespace {

bool read_all(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

bool write_all(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return bool(out.flush());
}

// NAME of DIR/NAME.script (either separator: the list may hold Unix or
// Windows paths).
std::string stem(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string ext = ".script";
  if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
    name.resize(name.size() - ext.size());
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vetaid-replay-batch LIST OUT-DIR\n");
    return 1;
  }
  std::string list;
  if (!read_all(argv[1], list)) {
    std::fprintf(stderr, "vetaid-replay-batch: cannot read %s\n", argv[1]);
    return 1;
  }
#ifdef _WIN32
  HMODULE dll = LoadLibraryA("vetaid.dll");
  if (!dll) {
    std::fprintf(stderr, "vetaid-replay-batch: cannot load vetaid.dll (error %lu)\n", GetLastError());
    return 3;
  }
  vetaid::replay::ReplayApi api = vetaid::replay::replay_dll_api(dll);
#else
  vetaid::replay::ReplayApi api = vetaid::replay::replay_native_api();
#endif
  if (!vetaid::replay::replay_api_complete(api)) {
    std::fprintf(stderr, "vetaid-replay-batch: vetaid.dll lacks an export of the analysis\n");
    return 3;
  }
  const std::string out = std::string(argv[2]) + "/";
  std::istringstream lines(list);
  std::string path;
  while (std::getline(lines, path)) {
    if (!path.empty() && path.back() == '\r') path.pop_back();
    if (path.empty()) continue;
    const std::string base = out + stem(path);
    std::string text, document, error;
    int status = 0;
    vetaid::replay::Script script;
    if (!read_all(path, text)) {
      error = "vetaid-replay: cannot read " + path + "\n";
      status = 4;
    } else if (std::string why; !vetaid::replay::script_parse(text, script, why)) {
      error = "vetaid-replay: " + path + ": " + why + "\n";
      status = 2;
    } else {
      document = vetaid::replay::replay_run(api, script);
    }
    if (!write_all(base + ".doc", document) || !write_all(base + ".err", error) ||
        !write_all(base + ".status", std::to_string(status) + "\n")) {
      std::fprintf(stderr, "vetaid-replay-batch: cannot write %s.*\n", base.c_str());
      return 1;
    }
  }
  return 0;
}
