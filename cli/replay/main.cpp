// vetaid-replay: reproduces what vetaid.dll does for one program without the
// compiler. Reads a call script (a file, or standard input when the name is
// missing or "-"), makes its calls through the exports that GetProcAddress
// finds in vetaid.dll, as the compiler makes them, and prints the result
// document on standard output.
//
// `vetaid-replay --version` prints the project's version.
//
// Exit status: 0 after a replay; 2 for a script that is refused (malformed,
// or out of the compiler's calling order), with a message naming the line on
// standard error, before any call is made; 3 when vetaid.dll cannot be loaded
// or lacks an export the replay needs; 4 when the script cannot be read.
//
// The native build makes the same program (vetaid-replay-native) with the
// analysis linked in instead of loaded.
#ifdef _WIN32
#include "cli/calls/dll_api.h"
#else
#include "cli/calls/native_api.h"
#endif

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "cli/calls/replay.h"
#include "vetaid_version.h"

namespace {

bool read_all(const char* path, std::string& text) {
  std::ostringstream buffer;
  if (path == nullptr || std::string(path) == "-") {
    buffer << std::cin.rdbuf();
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    buffer << in.rdbuf();
  }
  text = buffer.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("vetaid-replay %s\n", VETAID_VERSION);
    return 0;
  }
  if (argc > 2) {
    std::fprintf(stderr, "usage: vetaid-replay [SCRIPT | -]\n");
    return 2;
  }
  const char* path = argc == 2 ? argv[1] : nullptr;
  std::string text;
  if (!read_all(path, text)) {
    std::fprintf(stderr, "vetaid-replay: cannot read %s\n", path);
    return 4;
  }
  vetaid::replay::Script script;
  std::string error;
  if (!vetaid::replay::script_parse(text, script, error)) {
    std::fprintf(stderr, "vetaid-replay: %s: %s\n", path ? path : "-", error.c_str());
    return 2;
  }
#ifdef _WIN32
  HMODULE dll = LoadLibraryA("vetaid.dll");
  if (!dll) {
    std::fprintf(stderr, "vetaid-replay: cannot load vetaid.dll (error %lu)\n", GetLastError());
    return 3;
  }
  vetaid::replay::ReplayApi api = vetaid::replay::replay_dll_api(dll);
#else
  vetaid::replay::ReplayApi api = vetaid::replay::replay_native_api();
#endif
  if (!vetaid::replay::replay_api_complete(api)) {
    std::fprintf(stderr, "vetaid-replay: vetaid.dll lacks an export of the analysis\n");
    return 3;
  }
  std::string document = vetaid::replay::replay_run(api, script);
  std::fwrite(document.data(), 1, document.size(), stdout);
  std::fflush(stdout);
  return 0;
}
