// The registries are fixed arrays of atomics so that the signal handler
// reads them without a lock: a slot is claimed by a compare-exchange, filled
// and then published; the handler acts only on published slots.
#include "cli/cobol/out/stopping.h"

#include <atomic>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace vetaid::cobol {
namespace {

constexpr size_t kFiles = 64, kPathMax = 1024;
constexpr size_t kChildren = 1100;  // --jobs' 1024 workers and dot's few

// 0 free, 1 being filled or emptied, 2 published.
struct FileSlot {
  std::atomic<int> state{0};
  char path[kPathMax];
};
FileSlot g_files[kFiles];
std::atomic<intptr_t> g_children[kChildren];

void remove_file(const char* path) {
#ifdef _WIN32
  DeleteFileA(path);
#else
  unlink(path);
#endif
}

void on_stop(int sig) {
  for (std::atomic<intptr_t>& c : g_children) {
    intptr_t p = c.load();
    if (!p) continue;
#ifdef _WIN32
    TerminateProcess(reinterpret_cast<HANDLE>(p), 128 + unsigned(sig));
#else
    kill(pid_t(p), SIGKILL);
#endif
  }
  for (FileSlot& f : g_files)
    if (f.state.load() == 2) remove_file(f.path);
  _exit(128 + sig);
}

}  // namespace

void stop_install() {
#ifdef _WIN32
  std::signal(SIGINT, on_stop);
  std::signal(SIGTERM, on_stop);
#else
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
#endif
}

void stop_track_file(const std::string& path) {
  if (path.size() >= kPathMax) return;
  for (FileSlot& f : g_files) {
    int free = 0;
    if (!f.state.compare_exchange_strong(free, 1)) continue;
    std::memcpy(f.path, path.c_str(), path.size() + 1);
    f.state.store(2);
    return;
  }
}

void stop_untrack_file(const std::string& path) {
  for (FileSlot& f : g_files) {
    int published = 2;
    if (f.state.load() != 2 || std::strcmp(f.path, path.c_str()) != 0) continue;
    if (f.state.compare_exchange_strong(published, 1)) {
      f.state.store(0);
      return;
    }
  }
}

void stop_track_child(intptr_t process) {
  for (std::atomic<intptr_t>& c : g_children) {
    intptr_t none = 0;
    if (c.compare_exchange_strong(none, process)) return;
  }
}

void stop_untrack_child(intptr_t process) {
  for (std::atomic<intptr_t>& c : g_children) {
    intptr_t p = process;
    if (c.compare_exchange_strong(p, 0)) return;
  }
}

}  // namespace vetaid::cobol
