#include "tests/support/vetaid_dll.h"

#include <cstdio>
#include <cstdlib>

namespace vetaid::test {
namespace {

// A crash in a test program must end it at once: without a filter Wine
// starts its debugger and the run hangs.
LONG WINAPI die_on_crash(EXCEPTION_POINTERS* info) {
  std::fprintf(stderr, "test program crashed: exception 0x%08lX at %p\n",
               info->ExceptionRecord->ExceptionCode,
               info->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

const bool crash_filter_set = [] {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(die_on_crash);
  return true;
}();

}  // namespace

HMODULE vetaid_dll() {
  static HMODULE module = [] {
    HMODULE m = LoadLibraryA("vetaid.dll");
    if (m == nullptr) {
      std::fprintf(stderr, "cannot load vetaid.dll (error %lu)\n", GetLastError());
      std::exit(2);
    }
    return m;
  }();
  return module;
}

FARPROC vetaid_proc(const char* name) {
  return GetProcAddress(vetaid_dll(), name);
}

}  // namespace vetaid::test
