// vetaid-cobol natively on Linux: the analysis is linked into the program
// and reached through the same export table as vetaid.dll's. Workers are
// the program itself (/proc/self/exe) started by posix_spawn.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cli/cobol/app/platform.h"
#include "cli/calls/native_api.h"
#include "cli/cobol/out/stopping.h"

// Serves the same platform calls with POSIX and Linux system calls, on plain descriptors. A worker
// is this executable spawned again with a pipe on its standard input and output; the parent keeps
// the other two ends until platform_worker_end closes them, reaps the process and frees the
// record. Output files are built under a temporary name and renamed into place.
extern char** environ;

namespace vetaid::cobol {

struct Worker {
  pid_t pid = -1;
  int to = -1, from = -1;  // its standard input, its standard output
};

namespace {

// A signal that interrupts the call before a byte has moved gives EINTR, which is no failure, so
// the call is repeated.
bool write_all(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t k = ::write(fd, c, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    c += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool read_exact(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    ssize_t k = ::read(fd, c, n);
    if (k < 0 && errno == EINTR) continue;
    // 0 is the end of the input: with bytes still due, the message is incomplete.
    if (k <= 0) return false;
    c += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The system's reason, as the rest of a message ("no space left on device").
std::string reason(int e) {
  std::string r = std::strerror(e);
  // Lowers the first letter unless a second capital follows: "No space left on device" becomes "no
  // space left on device", while a text opening with two capitals keeps them.
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z')) r[0] = char(r[0] + 32);
  return r;
}

}  // namespace

void platform_init() {
#ifdef __GLIBC__
  // Blocks up to 32 MB from the heap: 32-bit glibc maps every block over
  // 512 KB on its own, so each doubling of a large program's token and
  // event vectors faulted in fresh pages and unmapped the old ones (a
  // tenth of the scan of a million-line program).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

bool platform_write_output(const std::string& given, const std::string& bytes, std::string& error) {
  std::string path = given;
  char resolved[PATH_MAX];
  struct stat st;
  bool exists = ::stat(given.c_str(), &st) == 0;
  // Resolved first because rename would replace a symbolic link itself, not the file it points to.
  if (exists && realpath(given.c_str(), resolved)) path = resolved;
  if (exists && S_ISDIR(st.st_mode)) return error = reason(EISDIR), false;
  // rename asks for write permission on the folder, not on the file, so without this test a
  // write-protected file would be replaced.
  if (exists && access(path.c_str(), W_OK) != 0) return error = reason(errno), false;
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string tmp = dir + "." + path.substr(dir.size()) + ".XXXXXX";
  // mkostemp writes the real name over the X's in `tmp`, so the tracking, rename and unlink below
  // use that name.
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return error = reason(errno), false;
  stop_track_file(tmp);
  // The mask can be read only by setting it, so it is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  // mkostemp creates the file with mode 0600. A new file gets the usual mode instead: with mask
  // 022, 0666 becomes 0644.
  int e = fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask)) == 0 ? 0 : errno;
  // write_all can fail without errno being set, when write returns 0; clearing it first keeps a
  // stale value from being reported, and EIO stands in.
  errno = 0;
  if (!e && !write_all(fd, bytes.data(), bytes.size())) e = errno ? errno : EIO;
  // EINVAL means that the target does not support syncing, which is accepted. The flush precedes
  // the rename so that the final name does not get data still unwritten.
  if (!e && fsync(fd) != 0 && errno != EINVAL) e = errno;
  if (close(fd) != 0 && !e) e = errno;
  if (!e && rename(tmp.c_str(), path.c_str()) != 0) e = errno;
  if (e) unlink(tmp.c_str());
  stop_untrack_file(tmp);
  if (e) error = reason(e);
  return e == 0;
}

void platform_raise_file_limit() {
  rlimit r;
  // The soft limit may be raised to the hard one without privileges; if that fails, the old limit
  // stays.
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

bool platform_api(replay::ReplayApi& api, std::string& error) {
  api = replay::replay_native_api();
  if (!replay::replay_api_complete(api)) {
    error = "the program lacks an export of the PERFORM-range analysis";
    return false;
  }
  return true;
}

bool platform_stderr_is_tty() { return isatty(STDERR_FILENO); }

unsigned platform_cores() {
  cpu_set_t set;
  // Counts the processors this process is allowed to run on: bound to 4 of 16, it gives 4. The
  // number of processors online serves only when the mask cannot be read.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

unsigned platform_files_per_worker() { return 16; }

Worker* platform_worker_start(const std::vector<std::string>& optionArgs, std::string& error) {
  // A worker that dies must not end the parent when it writes to the pipe.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  // O_CLOEXEC keeps all four ends out of every spawned program. The copies that dup2 makes in the
  // child lack the flag, so its standard input and output survive the exec.
  if (pipe2(in, O_CLOEXEC) != 0) return error = std::strerror(errno), nullptr;
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    close(in[0]), close(in[1]);
    return nullptr;
  }
  std::vector<std::string> args = {"vetaid-cobol", "--worker"};
  args.insert(args.end(), optionArgs.begin(), optionArgs.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must not change from here until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t dfl;
  sigemptyset(&dfl);
  // An ignored signal stays ignored across exec, so the child is given the default action back.
  sigaddset(&dfl, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/proc/self/exe", &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  // Only the worker holds the write end now, so its death shows as end of file on out[0].
  close(out[1]);
  // posix_spawn returns its error number, so errno is not consulted here.
  if (rc != 0) {
    error = std::strerror(rc);
    close(in[1]), close(out[0]);
    return nullptr;
  }
  stop_track_child(pid);
  return new Worker{pid, in[1], out[0]};
}

bool platform_worker_send(Worker* w, const std::string& bytes) { return write_all(w->to, bytes.data(), bytes.size()); }

bool platform_worker_receive(Worker* w, void* into, size_t n) { return read_exact(w->from, into, n); }

std::string platform_worker_end(Worker* w) {
  // The worker sees the end of its input and can finish; waiting first could block both sides.
  close(w->to);
  close(w->from);
  int status = 0;
  pid_t r;
  while ((r = waitpid(w->pid, &status, 0)) < 0 && errno == EINTR) {
  }
  stop_untrack_child(w->pid);
  delete w;
  if (r < 0) return "ended unseen";
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    // Null for a signal without a description, and then the number stands alone.
    const char* name = sigdescr_np(sig);
    return "was killed by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "";
}

bool platform_stdin_read(void* into, size_t n) { return read_exact(STDIN_FILENO, into, n); }

bool platform_stdout_write(const void* bytes, size_t n) { return write_all(STDOUT_FILENO, bytes, n); }

void platform_worker_init() {}

void platform_crash() {
  // With the default action restored, no handler can take the signal, and the parent sees a death
  // by signal 11. If the signal is blocked, _exit ends the process with 128 + 11 = 139.
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
  _exit(128 + SIGSEGV);
}

}  // namespace vetaid::cobol
