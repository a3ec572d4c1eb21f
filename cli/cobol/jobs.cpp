// The parent's side of --jobs keeps one thread per worker process: the
// thread takes the next file, sends its name down the worker's pipe and
// waits for the outcome, which it files under the file's index. The main
// thread writes the outcomes in index order as they complete. Messages on
// both pipes are a 32-bit length and that many bytes (a file name one way,
// an encoded FileOutcome the other).
#include "cli/cobol/jobs.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/cobol/platform.h"

namespace vetaid::cobol {
namespace {

struct Shared {
  std::mutex m;
  std::condition_variable cv;
  size_t next = 0;  // the next file to hand out
  std::vector<std::optional<FileOutcome>> done;
};

std::string frame(const std::string& body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  return std::string(reinterpret_cast<const char*>(&n), sizeof n) + body;
}

// One file through worker `w`. False when the worker broke off.
bool exchange(Worker* w, const std::string& path, FileOutcome& o) {
  uint32_t n = 0;
  if (!platform_worker_send(w, frame(path)) || !platform_worker_receive(w, &n, sizeof n)) return false;
  std::string body(n, '\0');
  return platform_worker_receive(w, body.data(), n) && run_decode(body, o);
}

void serve(const RunContext& ctx, const std::vector<std::string>& files, Shared& sh) {
  Worker* w = nullptr;
  for (;;) {
    size_t i;
    {
      std::lock_guard<std::mutex> lock(sh.m);
      if (sh.next >= files.size()) break;
      i = sh.next++;
    }
    FileOutcome o;
    std::string error;
    if (!w) w = platform_worker_start(ctx.opts->optionArgs, error);
    if (!w) {
      o = run_lost_file(ctx, files[i], "cannot start a worker process: " + error);
    } else if (!exchange(w, files[i], o)) {
      std::string why = platform_worker_end(w);
      w = nullptr;
      o = run_lost_file(ctx, files[i], "the analysis " + (why.empty() ? "ended without a result" : why));
    }
    std::lock_guard<std::mutex> lock(sh.m);
    sh.done[i] = std::move(o);
    sh.cv.notify_all();
  }
  if (w) platform_worker_end(w);
}

}  // namespace

void jobs_run(const RunContext& ctx, const std::vector<std::string>& files, unsigned jobs,
              const std::function<void(FileOutcome&)>& emit) {
  Shared sh;
  sh.done.resize(files.size());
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
