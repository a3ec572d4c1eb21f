// The parent's side of --jobs keeps one thread per worker process: the
// thread takes the next file (largest first), sends its name down the
// worker's pipe and reads the outcome, which it files under the file's
// index. The main
// thread writes the outcomes in index order as they complete. Messages on
// both pipes are a 32-bit length and that many bytes (a file name one way,
// an encoded FileOutcome the other).
#include "cli/cobol/app/jobs.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/cobol/app/platform.h"

namespace vetaid::cobol {
namespace {

struct Shared {
  std::mutex m;
  std::condition_variable cv;
  std::vector<size_t> order;  // the files by size, largest first
  size_t next = 0;            // the next of `order` to hand out
  std::vector<size_t> retry;  // files given back by a worker that died
  std::vector<std::optional<FileOutcome>> done;
};

// Largest first: the run ends when its longest file does, so that file
// must not be the last one handed out. Files that cannot be measured go
// last (they fail at once).
std::vector<size_t> by_size(const std::vector<std::string>& files) {
  std::vector<std::pair<uintmax_t, size_t>> sized;
  for (size_t i = 0; i < files.size(); ++i) {
    std::error_code ec;
    uintmax_t n = std::filesystem::file_size(files[i], ec);
    sized.emplace_back(ec ? 0 : n, i);
  }
  std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<size_t> order;
  for (const auto& s : sized) order.push_back(s.second);
  return order;
}

std::string frame(const std::string& body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  return std::string(reinterpret_cast<const char*>(&n), sizeof n) + body;
}

// An outcome from worker `w`. False when the worker broke off.
bool receive(Worker* w, FileOutcome& o) {
  uint32_t n = 0;
  if (!platform_worker_receive(w, &n, sizeof n)) return false;
  std::string body(n, '\0');
  return platform_worker_receive(w, body.data(), n) && run_decode(body, o);
}

// The next file to hand out (one given back first). False when none is left.
bool take(Shared& sh, size_t& i) {
  std::lock_guard<std::mutex> lock(sh.m);
  if (!sh.retry.empty()) {
    i = sh.retry.back();
    sh.retry.pop_back();
    return true;
  }
  if (sh.next >= sh.order.size()) return false;
  i = sh.order[sh.next++];
  return true;
}

void finish(Shared& sh, size_t i, FileOutcome&& o) {
  std::lock_guard<std::mutex> lock(sh.m);
  sh.done[i] = std::move(o);
  sh.cv.notify_all();
}

// Keeps one worker busy. Two files are in flight, so that the worker never
// waits for its next name; a worker that dies is blamed for the first of
// them (it answers in order) and the other goes back to the queue.
void serve(const RunContext& ctx, const std::vector<std::string>& files, Shared& sh) {
  constexpr size_t kInFlight = 2;
  Worker* w = nullptr;
  std::deque<size_t> flight;
  for (;;) {
    size_t i;
    while (flight.size() < kInFlight && take(sh, i)) {
      std::string error;
      if (!w && !(w = platform_worker_start(ctx.opts->optionArgs, error))) {
        finish(sh, i, run_lost_file(ctx, files[i], "cannot start a worker process: " + error));
        continue;
      }
      flight.push_back(i);
      if (!platform_worker_send(w, frame(files[i]))) break;  // seen as the worker's end below
    }
    if (flight.empty()) break;
    FileOutcome o;
    if (receive(w, o)) {
      finish(sh, flight.front(), std::move(o));
      flight.pop_front();
      continue;
    }
    std::string why = platform_worker_end(w);
    w = nullptr;
    finish(sh, flight.front(),
           run_lost_file(ctx, files[flight.front()], "the analysis " + (why.empty() ? "ended without a result" : why)));
    flight.pop_front();
    std::lock_guard<std::mutex> lock(sh.m);
    sh.retry.insert(sh.retry.end(), flight.begin(), flight.end());
    flight.clear();
  }
  if (w) platform_worker_end(w);
}

}  // namespace

void jobs_run(const RunContext& ctx, const std::vector<std::string>& files, unsigned jobs,
              const std::function<void(FileOutcome&)>& emit) {
  Shared sh;
  sh.done.resize(files.size());
  sh.order = by_size(files);
  std::vector<std::thread> threads;
  for (unsigned j = 0; j < jobs; ++j) threads.emplace_back(serve, std::cref(ctx), std::cref(files), std::ref(sh));
  for (size_t i = 0; i < files.size(); ++i) {
    FileOutcome o;
    {
      std::unique_lock<std::mutex> lock(sh.m);
      sh.cv.wait(lock, [&] { return sh.done[i].has_value(); });
      o = std::move(*sh.done[i]);
      sh.done[i].reset();
    }
    emit(o);
  }
  for (std::thread& t : threads) t.join();
}

int jobs_worker(RunContext& ctx) {
  platform_worker_init();
  // A test hook: the worker given this file crashes.
  const char* crash = std::getenv("VETAID_COBOL_TEST_CRASH");
  for (;;) {
    uint32_t n = 0;
    if (!platform_stdin_read(&n, sizeof n)) return 0;
    std::string path(n, '\0');
    if (!platform_stdin_read(path.data(), n)) return 2;
    if (crash && *crash && path == crash) platform_crash();
    std::string reply = frame(run_encode(run_file(ctx, path)));
    if (!platform_stdout_write(reply.data(), reply.size())) return 2;
  }
}

}  // namespace vetaid::cobol
