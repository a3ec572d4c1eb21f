// Runs Graphviz's dot for the HTML page: the graphs of a run go into a few
// input files (one per dot process, a handful at once), each laid out into
// one output file of SVG documents that are split again per graph.
//
// How dot is started:
// - Windows: dot.exe found on PATH (SearchPath), run with CreateProcess.
// - Under Wine the dot installed is usually the Unix one. A Windows process
//   can start a Unix program there, but gets no handle to wait on and no
//   exit status, so the program is run through /bin/sh, which finds dot on
//   the Unix PATH and writes its status into a marker file when it is done;
//   the tool waits for the marker. The files are named by their Unix paths
//   (wine_get_unix_file_name).
// - Elsewhere (the native build): fork and exec of dot from PATH.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cobol/out/html.h"
#include "cli/cobol/out/stopping.h"
#include "cli/cobol/out/win_quote.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace vetaid::cobol {

namespace {

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return bool(out.flush());
}

bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// The SVG documents of one dot output, in graph order.
std::vector<std::string> split_svg(const std::string& out) {
  std::vector<std::string> docs;
  size_t at = out.find("<svg");
  while (at != std::string::npos) {
    size_t end = out.find("</svg>", at);
    if (end == std::string::npos) break;
    end += 6;
    docs.push_back(out.substr(at, end - at));
    at = out.find("<svg", end);
  }
  return docs;
}

struct Job {
  std::string in, out, done;   // paths as this process names them
  std::vector<size_t> graphs;  // indexes into the run's graphs
  size_t bytes = 0;            // of its input
  bool started = false;
#ifdef _WIN32
  HANDLE process = nullptr;
#else
  pid_t pid = -1;
#endif
};

// How long dot may take for the jobs, which run side by side: a fixed
// allowance for starting it, then in proportion to the largest input. dot
// laid out a generated 480 KB graph (5,700 nodes and arrows, as large as a
// graph the page draws uncondensed) in 1.8 s; the budget allows ten times
// that rate, so only a dot that hangs or is far slower than here runs out.
// It never passes a minute: a graph dense enough to need more (the ranges
// of a million-line program whose GO TOs leave them took dot over five
// minutes) is left out, and the page says so, rather than holding up the
// run.
std::chrono::milliseconds dot_budget(const std::vector<Job>& js) {
  size_t largest = 0;
  for (const Job& j : js) largest = std::max(largest, j.bytes);
  return std::chrono::milliseconds(std::min<size_t>(10000 + largest / 25, 60000));
}

#ifdef _WIN32

using UnixName = char*(__cdecl*)(const WCHAR*);

struct Runner {
  bool wine = false;
  UnixName unixName = nullptr;
  std::string dotExe;  // Windows: full path of dot.exe
  std::string shell;   // Wine: Windows name of /bin/sh

  bool init(std::string& why) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    wine = ntdll && GetProcAddress(ntdll, "wine_get_version");
    if (wine) {
      unixName = reinterpret_cast<UnixName>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
      shell = "Z:\\bin\\sh";
      if (!unixName || GetFileAttributesA(shell.c_str()) == INVALID_FILE_ATTRIBUTES) {
        why = "dot is not available: this Wine offers no way to run a Unix program";
        return false;
      }
      return true;
    }
    char buf[MAX_PATH];
    DWORD n = SearchPathA(nullptr, "dot.exe", nullptr, MAX_PATH, buf, nullptr);
    if (n == 0 || n >= MAX_PATH) {
      why = "dot is not available: Graphviz's dot.exe is not on PATH";
      return false;
    }
    dotExe = buf;
    return true;
  }

  std::string unix_path(const std::string& win) {
    int n = MultiByteToWideChar(CP_ACP, 0, win.c_str(), -1, nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, win.c_str(), -1, w.data(), n);
    char* u = unixName(w.c_str());
    if (!u) return std::string();
    std::string s = u;
    HeapFree(GetProcessHeap(), 0, u);
    return s;
  }

  bool start(Job& j) {
    std::string cl;
    if (wine) {
      std::string in = unix_path(j.in), out = unix_path(j.out), done = unix_path(j.done);
      if (in.empty() || out.empty() || done.empty()) return false;
      // $1 output, $2 input, $3 marker; 127 when there is no dot.
      const char* script =
          "if command -v dot >/dev/null 2>&1; then dot -Tsvg \"$2\" >\"$1\" 2>/dev/null; s=$?; else s=127; fi; "
          "echo $s > \"$3.tmp\" && /bin/mv \"$3.tmp\" \"$3\"";
      cl = win_quote_arg(shell) + " -c " + win_quote_arg(script) + " sh " + win_quote_arg(out) + " " +
           win_quote_arg(in) + " " + win_quote_arg(done);
    } else {
      cl = win_quote_arg(dotExe) + " -Tsvg " + win_quote_arg(j.in);
    }
    // dot writes every graph of its input to standard output (-o would
    // keep the last one only).
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = INVALID_HANDLE_VALUE, nul = INVALID_HANDLE_VALUE;
    if (!wine) {
      out = CreateFileA(j.out.c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
      nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                        nullptr);
      if (out == INVALID_HANDLE_VALUE) return false;
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    if (!wine) {
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = nul;
      si.hStdOutput = out;
      si.hStdError = nul;
    }
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessA(wine ? nullptr : dotExe.c_str(), cl.data(), nullptr, nullptr, !wine, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) return false;
    CloseHandle(pi.hThread);
    j.process = pi.hProcess;  // null under Wine for a Unix program
    if (j.process) stop_track_child(reinterpret_cast<intptr_t>(j.process));
    return true;
  }

  // Waits for the job; returns dot's exit status (-1: it did not finish).
  int wait(Job& j, std::chrono::steady_clock::time_point deadline) {
    if (!wine) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      DWORD ms = left.count() > 0 ? DWORD(left.count()) : 0;
      int status = -1;
      if (WaitForSingleObject(j.process, ms) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(j.process, &code)) status = int(code);
      } else {
        TerminateProcess(j.process, 1);
      }
      stop_untrack_child(reinterpret_cast<intptr_t>(j.process));
      CloseHandle(j.process);
      return status;
    }
    if (j.process) stop_untrack_child(reinterpret_cast<intptr_t>(j.process)), CloseHandle(j.process);
    std::string marker;
    while (!read_file(j.done, marker)) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      Sleep(2);
    }
    return std::atoi(marker.c_str());
  }

  std::string temp_base() {
    char dir[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, dir);
    if (n == 0 || n >= MAX_PATH) return std::string();
    return std::string(dir) + "vetaid-dot-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount()) + "-";
  }

  void remove(const std::string& path) { DeleteFileA(path.c_str()); }
};

#else

struct Runner {
  bool init(std::string&) { return true; }

  bool start(Job& j) {
    const char* argv[] = {"dot", "-Tsvg", j.in.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, j.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&j.pid, "dot", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc == 0) stop_track_child(j.pid);
    return rc == 0;
  }

  int wait(Job& j, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    for (;;) {
      pid_t r = waitpid(j.pid, &status, WNOHANG);
      if (r == j.pid) break;
      if (r < 0) return stop_untrack_child(j.pid), -1;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(j.pid, SIGKILL);
        waitpid(j.pid, &status, 0);
        stop_untrack_child(j.pid);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop_untrack_child(j.pid);
    // posix_spawnp reports a missing program as exit status 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string temp_base() {
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/vetaid-dot-" + std::to_string(getpid()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-";
  }

  void remove(const std::string& path) { unlink(path.c_str()); }
};

#endif

// A few dot processes at once, the graphs dealt out by size so that the
// largest ones do not all land in the same process.
std::vector<Job> deal_jobs(const std::vector<std::string>& graphs) {
  unsigned hw = std::thread::hardware_concurrency();
  size_t jobs = std::min<size_t>(graphs.size(), hw == 0 ? 2 : std::min(hw, 4u));
  std::vector<Job> js(jobs);
  std::vector<size_t> order(graphs.size()), load(jobs);
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return graphs[a].size() > graphs[b].size(); });
  for (size_t g : order) {
    size_t best = size_t(std::min_element(load.begin(), load.end()) - load.begin());
    js[best].graphs.push_back(g);
    load[best] += graphs[g].size();
  }
  return js;
}

// dot needs minutes for a graph of tens of thousands of nodes and edges
// (a statement a line) and its picture could not be read anyway: such a
// graph is left out at once, with a note naming it.
constexpr size_t kMaxGraphLines = 20000;

std::vector<std::string> skip_huge(const std::vector<std::string>& graphs, std::vector<bool>& huge, std::string& note) {
  std::vector<std::string> kept = graphs;
  size_t left = 0;
  huge.assign(graphs.size(), false);
  for (size_t i = 0; i < kept.size(); ++i) {
    if (size_t(std::count(kept[i].begin(), kept[i].end(), '\n')) <= kMaxGraphLines) continue;
    huge[i] = true;
    ++left;
    kept[i] = "digraph \"\" {}\n";  // an empty picture keeps the graphs in step with the SVGs
  }
  if (left)
    note = std::to_string(left) + (left == 1 ? " graph" : " graphs") + " left out: over " +
           std::to_string(kMaxGraphLines) + " nodes and edges, too large to lay out";
  return kept;
}

// Removes the job's files, which a stop then no longer needs to.
void forget(Runner& run, const Job& j) {
  for (const std::string* f : {&j.in, &j.out, &j.done}) {
    run.remove(*f);
    stop_untrack_file(*f);
  }
}

// Names each job's files and writes its input; on failure removes the inputs
// written so far and says why.
bool write_inputs(Runner& run, std::vector<Job>& js, const std::vector<std::string>& graphs, const std::string& base,
                  std::string& why) {
  for (size_t i = 0; i < js.size(); ++i) {
    Job& j = js[i];
    std::sort(j.graphs.begin(), j.graphs.end());
    j.in = base + std::to_string(i) + ".gv";
    j.out = base + std::to_string(i) + ".svg";
    j.done = base + std::to_string(i) + ".done";
    for (const std::string* f : {&j.in, &j.out, &j.done}) stop_track_file(*f);
    std::string text;
    for (size_t g : j.graphs) text += graphs[g];
    j.bytes = text.size();
    if (!write_file(j.in, text)) {
      why = "dot is not available: cannot write its input file " + j.in;
      for (size_t k = 0; k <= i; ++k) forget(run, js[k]);
      return false;
    }
  }
  return true;
}

// Waits for the jobs, puts each graph's SVG in its place and removes the
// files; counts the jobs whose dot was missing and those that failed.
void collect_jobs(Runner& run, std::vector<Job>& js, std::vector<std::string>& svgs, int& missing, int& failed) {
  auto deadline = std::chrono::steady_clock::now() + dot_budget(js);
  for (Job& j : js) {
    int status = j.started ? run.wait(j, deadline) : 127;
    std::string out;
    if (status == 127) ++missing;
    else if (status != 0) ++failed;
    if (status == 0 && read_file(j.out, out)) {
      std::vector<std::string> docs = split_svg(out);
      if (docs.size() == j.graphs.size())
        for (size_t k = 0; k < docs.size(); ++k) svgs[j.graphs[k]] = std::move(docs[k]);
      else ++failed;
    }
    forget(run, j);
  }
}

std::vector<std::string> run_dot(const std::vector<std::string>& graphs, std::string& why) {
  std::vector<std::string> svgs(graphs.size());
  if (graphs.empty()) return svgs;
  Runner run;
  if (!run.init(why)) return {};
  std::string base = run.temp_base();
  if (base.empty()) {
    why = "dot is not available: no folder for temporary files";
    return {};
  }
  std::vector<Job> js = deal_jobs(graphs);
  if (!write_inputs(run, js, graphs, base, why)) return {};
  for (Job& j : js) j.started = run.start(j);
  int missing = 0, failed = 0;
  collect_jobs(run, js, svgs, missing, failed);
  if (missing == int(js.size())) {
    why = "dot is not available: Graphviz's dot was not found on PATH";
    return {};
  }
  if (failed || missing) why = "dot could not lay out some of the graphs";
  return svgs;
}

}  // namespace

std::vector<std::string> html_run_dot(const std::vector<std::string>& graphs, std::string& why) {
  std::vector<bool> huge;
  std::string skipped;
  std::vector<std::string> svgs = run_dot(skip_huge(graphs, huge, skipped), why);
  for (size_t i = 0; i < svgs.size() && i < huge.size(); ++i)
    if (huge[i]) svgs[i].clear();
  if (!skipped.empty()) why += (why.empty() ? "" : "; ") + skipped;
  return svgs;
}

}  // namespace vetaid::cobol
