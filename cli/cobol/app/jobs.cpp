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
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

#include <pthread.h>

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
  unsigned threads = 0;       // serving threads not yet ended
  bool go = false;            // every thread is started: `threads` is known
  unsigned unstarted = 0;     // workers that could not be started
  std::string unstartedWhy;   // the first one's reason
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

// Starts a worker for file i. When it cannot be started (the system's
// limit of processes or of memory) while other threads serve, file i goes
// back to them and `leave` says this thread should end, which frees what
// it held; the last thread loses the file, its outcome saying why, and
// tries again with the next. Deciding under the lock that a thread takes
// to leave means a file given back always has a thread left to take it.
Worker* start(const RunContext& ctx, const std::vector<std::string>& files, Shared& sh, size_t i, bool& leave) {
  std::string error;
  Worker* w = platform_worker_start(ctx.opts->optionArgs, error);
  std::lock_guard<std::mutex> lock(sh.m);
  leave = false;
  if (w) return w;
  if (sh.unstarted++ == 0) sh.unstartedWhy = error;
  if (sh.threads > 1) {
    sh.retry.push_back(i);
    --sh.threads;
    leave = true;
  } else {
    sh.done[i] = run_lost_file(ctx, files[i], "cannot start a worker process: " + error);
    sh.cv.notify_all();
  }
  return nullptr;
}

struct ServeArgs {
  const RunContext* ctx;
  const std::vector<std::string>* files;
  Shared* sh;
};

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
      bool leave = false;
      if (!w && !(w = start(ctx, files, sh, i, leave))) {
        if (leave) return;  // the workers running do this thread's part
        continue;
      }
      flight.push_back(i);
      if (!platform_worker_send(w, frame(files[i]))) break;  // seen as the worker's end below
    }
    if (flight.empty()) {
      // Leaving is decided under the lock that giving a file back takes:
      // a file given back is never left without a thread to take it.
      std::lock_guard<std::mutex> lock(sh.m);
      if (!sh.retry.empty()) continue;
      --sh.threads;
      break;
    }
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

void* serve_thread(void* p) {
  auto* a = static_cast<ServeArgs*>(p);
  {
    std::unique_lock<std::mutex> lock(a->sh->m);
    a->sh->cv.wait(lock, [&] { return a->sh->go; });
  }
  serve(*a->ctx, *a->files, *a->sh);
  return nullptr;
}

}  // namespace

void jobs_run(const RunContext& ctx, const std::vector<std::string>& files, unsigned jobs,
              const std::function<void(FileOutcome&)>& emit) {
  Shared sh;
  sh.done.resize(files.size());
  sh.order = by_size(files);
  // A thread that serves a worker needs little stack: with the default
  // (8 MiB natively) a thousand of them would fill a 32-bit address space.
  ServeArgs args{&ctx, &files, &sh};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t(256) << 10);
  std::vector<pthread_t> threads;
  for (unsigned j = 0; j < jobs; ++j) {
    pthread_t t;
    if (pthread_create(&t, &attr, serve_thread, &args) != 0) break;
    threads.push_back(t);
  }
  pthread_attr_destroy(&attr);
  {
    std::lock_guard<std::mutex> lock(sh.m);
    sh.threads = unsigned(threads.size());
    sh.go = true;
    sh.cv.notify_all();
  }
  if (threads.empty()) {
    // No thread at all: the files are analysed here, one after another.
    for (const std::string& f : files) {
      FileOutcome o = run_file(const_cast<RunContext&>(ctx), f);
      emit(o);
    }
    return;
  }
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
  for (pthread_t t : threads) pthread_join(t, nullptr);
  if (sh.unstarted)
    std::fprintf(stderr, "vetaid-cobol: note: %u worker processes could not be started (%s); the others analysed the files\n",
                 sh.unstarted, sh.unstartedWhy.c_str());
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
