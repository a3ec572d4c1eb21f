// vetaid-cobol on Windows: the analysis comes from vetaid.dll, found by
// LoadLibrary and bound by GetProcAddress as the compiler binds it.
// Workers are this program started again by CreateProcess.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <mutex>

#include "cli/cobol/app/platform.h"
#include "cli/cobol/out/win_quote.h"
#include "cli/calls/dll_api.h"
#include "cli/cobol/out/stopping.h"

namespace vetaid::cobol {

// Serves the program's platform calls with Win32: it replaces output files through a temporary
// name, binds the analysis from the DLL and runs worker processes over pipes. The parent starts a
// worker, exchanges bytes with it and ends it, which frees the record, so the pointer is dead
// afterwards. Both sides move bytes through write_all and read_exact, the parent on the pipe
// handles and the worker on its standard ones. Temporary files and children are registered with
// the stop_ functions while they exist.
struct Worker {
  HANDLE process = nullptr;
  HANDLE to = nullptr, from = nullptr;  // its standard input, its standard output
};

namespace {

// WriteFile may take fewer bytes than asked, so the loop moves on by the reported count. A
// transfer of zero bytes counts as failure, or the loop could spin without progress.
bool write_all(HANDLE h, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    DWORD k = 0;
    if (!WriteFile(h, c, static_cast<DWORD>(n), &k, nullptr) || k == 0) return false;
    c += k;
    n -= k;
  }
  return true;
}

// A pipe read can return part of a message: asked for 10 bytes and given 4, it reads again for the
// other 6. If the pipe ends first, the result is false and `p` is partly filled.
bool read_exact(HANDLE h, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    DWORD k = 0;
    if (!ReadFile(h, c, static_cast<DWORD>(n), &k, nullptr) || k == 0) return false;
    c += k;
    n -= k;
  }
  return true;
}

// A process ended by an exception has the exception's code as its status, and error codes start at
// 0xC0000000. So 3 gives "exited with status 3", while 0xC0000005 gives the hex number and
// "(access violation)"; a code not listed gets the number alone.
std::string describe_exit(DWORD code) {
  if (code < 0xC0000000u) return "exited with status " + std::to_string(code);
  const char* name = code == EXCEPTION_ACCESS_VIOLATION         ? " (access violation)"
                     : code == EXCEPTION_STACK_OVERFLOW         ? " (stack overflow)"
                     : code == EXCEPTION_ILLEGAL_INSTRUCTION    ? " (illegal instruction)"
                     : code == EXCEPTION_INT_DIVIDE_BY_ZERO     ? " (integer division by zero)"
                     : code == EXCEPTION_ARRAY_BOUNDS_EXCEEDED  ? " (array bounds exceeded)"
                     : code == EXCEPTION_IN_PAGE_ERROR          ? " (in-page error)"
                                                                : "";
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return std::string("was ended by exception ") + hex + name;
}

// Workers are started one at a time: a child inherits every inheritable
// handle, and the pipe ends of a worker being started elsewhere would keep
// its pipes open after it died.
std::mutex g_spawn;

// Passes the exception code on as the exit status, which describe_exit reads in the parent.
// TerminateProcess skips exit handlers and stdio flushing, so no more of the damaged program runs.
LONG WINAPI end_on_crash(EXCEPTION_POINTERS* ep) {
  TerminateProcess(GetCurrentProcess(), ep->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The words the native build prints for the same failures, else the
// system's message.
std::string reason(DWORD e) {
  switch (e) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "no space left on device";
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION: return "permission denied";
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND: return "no such file or directory";
    default: break;
  }
  char buf[256] = {};
  // The system's texts end in a full stop and a line break, which are stripped so that the reason
  // fits inside a message. A length of 0 means there is no text, and the number is given instead.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e, 0, buf, sizeof buf,
                           nullptr);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ' || buf[n - 1] == '.')) buf[--n] = 0;
  return n ? std::string(buf) : "error " + std::to_string(e);
}

}  // namespace

// `e` keeps the first error and the later steps are skipped once it is set, so `path` is replaced
// only after a complete write and flush.
bool platform_write_output(const std::string& path, const std::string& bytes, std::string& error) {
  // INVALID_FILE_ATTRIBUTES has all bits set, so it is ruled out before a bit is tested; otherwise
  // a file that does not exist yet would pass for a directory.
  DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return error = "is a directory", false;
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY)) return error = "permission denied", false;
  size_t slash = path.find_last_of("/\\");
  // The slash stays in `dir`: "out/a.html" gives "out/" and a temporary name starting
  // "out/.a.html.". The same folder keeps the final move within one volume.
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  HANDLE h = INVALID_HANDLE_VALUE;
  std::string tmp;
  DWORD e = 0;
  for (unsigned k = 0; k < 100 && h == INVALID_HANDLE_VALUE; ++k) {
    tmp = dir + "." + path.substr(dir.size()) + "." + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(GetTickCount() + k) + ".tmp";
    // CREATE_NEW refuses a name that is taken, so no existing file is overwritten; only that
    // refusal leads to another name, up to 100 tries.
    h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    e = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (e && e != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return error = reason(e), false;
  stop_track_file(tmp);
  if (!write_all(h, bytes.data(), bytes.size())) e = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
  if (!e && !FlushFileBuffers(h)) e = GetLastError();
  // Closed before the move, because a file opened without sharing cannot be renamed or deleted
  // while the handle is open.
  CloseHandle(h);
  if (!e && !MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    e = GetLastError();
  if (e) DeleteFileA(tmp.c_str());
  stop_untrack_file(tmp);
  if (e) error = reason(e);
  return e == 0;
}

void platform_raise_file_limit() {}

void platform_init() {
  // Line ends as written: under Wine the output goes to Unix pipes and
  // terminals, where text mode's CR LF would be noise.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool platform_api(replay::ReplayApi& api, std::string& error) {
  HMODULE dll = LoadLibraryA("vetaid.dll");
  if (!dll) {
    error = "cannot load vetaid.dll (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // The library stays loaded, since the functions in the table lie inside it.
  api = replay::replay_dll_api(dll);
  if (!replay::replay_api_complete(api)) {
    error = "vetaid.dll lacks an export of the PERFORM-range analysis";
    return false;
  }
  return true;
}

bool platform_stderr_is_tty() { return _isatty(_fileno(stderr)); }

unsigned platform_cores() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return si.dwNumberOfProcessors > 0 ? si.dwNumberOfProcessors : 1;
}

unsigned platform_files_per_worker() { return 1024; }

Worker* platform_worker_start(const std::vector<std::string>& optionArgs, std::string& error) {
  char exe[MAX_PATH];
  DWORD len = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  // A path too long for the buffer comes back cut, with the buffer size as its length, hence the
  // test for MAX_PATH.
  if (len == 0 || len >= MAX_PATH) return error = "cannot find the program's own file", nullptr;
  std::string cmd = win_quote_arg(exe) + " --worker";
  for (const std::string& a : optionArgs) cmd += " " + win_quote_arg(a);

  std::lock_guard<std::mutex> lock(g_spawn);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE inR, inW, outR, outW;
  if (!CreatePipe(&inR, &inW, &sa, 0)) return error = "cannot make a pipe", nullptr;
  if (!CreatePipe(&outR, &outW, &sa, 0)) {
    CloseHandle(inR), CloseHandle(inW);
    return error = "cannot make a pipe", nullptr;
  }
  // `sa` makes all four pipe ends inheritable, and the parent's two are taken out again. A child
  // that inherited `inW` would hold its own input open and never see its end.
  SetHandleInformation(inW, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inR;
  si.hStdOutput = outW;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessA(exe, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // Saved before the CloseHandle calls, which may overwrite the last error.
  DWORD err = GetLastError();
  CloseHandle(inR);
  // With this copy of the write end left open, a read from `outR` would go on waiting after the
  // worker died.
  CloseHandle(outW);
  if (!ok) {
    CloseHandle(inW), CloseHandle(outR);
    return error = "CreateProcess failed (error " + std::to_string(err) + ")", nullptr;
  }
  CloseHandle(pi.hThread);
  stop_track_child(reinterpret_cast<intptr_t>(pi.hProcess));
  return new Worker{pi.hProcess, inW, outR};
}

bool platform_worker_send(Worker* w, const std::string& bytes) { return write_all(w->to, bytes.data(), bytes.size()); }

bool platform_worker_receive(Worker* w, void* into, size_t n) { return read_exact(w->from, into, n); }

std::string platform_worker_end(Worker* w) {
  // Closing its input is what lets platform_stdin_read in the worker return false. It has to come
  // before the wait, which has no time limit.
  CloseHandle(w->to);
  CloseHandle(w->from);
  WaitForSingleObject(w->process, INFINITE);
  DWORD code = 0;
  BOOL known = GetExitCodeProcess(w->process, &code);
  // Untracked while the handle is still open, because Windows may reuse the value once it is
  // closed.
  stop_untrack_child(reinterpret_cast<intptr_t>(w->process));
  CloseHandle(w->process);
  delete w;
  if (!known) return "ended unseen";
  return code == 0 ? "" : describe_exit(code);
}

bool platform_stdin_read(void* into, size_t n) { return read_exact(GetStdHandle(STD_INPUT_HANDLE), into, n); }

bool platform_stdout_write(const void* bytes, size_t n) {
  return write_all(GetStdHandle(STD_OUTPUT_HANDLE), bytes, n);
}

void platform_worker_init() {
  // A system error dialog would keep a crashed worker alive, and the parent's wait with it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(end_on_crash);
}

void platform_crash() {
  // After platform_worker_init this reaches end_on_crash as a real fault would. The lines below
  // cover a return from RaiseException and keep the promise of [[noreturn]].
  RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  TerminateProcess(GetCurrentProcess(), EXCEPTION_ACCESS_VIOLATION);
  for (;;) {
  }
}

}  // namespace vetaid::cobol
