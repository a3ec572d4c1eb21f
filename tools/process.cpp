// VA_EXEC_PROGRAM and VA_TEMP_DIR.
#include <stdio.h>  // _tempnam

#include <cstdlib>
#include <cstring>

#include "common/holders.h"
#include "tools/tools.h"

namespace vetaid {
namespace {

char* crt_tempnam(const char* dir, const char* prefix) { return _tempnam(dir, prefix); }
void crt_free(char* name) { std::free(name); }

}  // namespace

const TempNamer SYSTEM_TEMP_NAMER{crt_tempnam, crt_free};

BSTR tools_temp_dir(const TempNamer& namer) noexcept {
  char full[MAX_PATH];
  {
    char* name = namer.make(".", "temp_il");
    if (name == nullptr) return nullptr;
    auto release = scope_exit([&] { namer.release(name); });
    char* file_part = nullptr;
    DWORD n = GetFullPathNameA(name, MAX_PATH, full, &file_part);
    // n >= MAX_PATH is the size the path would need; without a file part
    // there is no directory to cut out.
    if (n == 0 || n >= MAX_PATH || file_part == nullptr) return nullptr;
    *file_part = '\0';
  }
  char long_path[MAX_PATH];
  DWORD n = GetLongPathNameA(full, long_path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  WCHAR wide[MAX_PATH];
  int units = MultiByteToWideChar(CP_ACP, 0, long_path, int(n), wide, MAX_PATH);
  if (units <= 0) return nullptr;
  return SysAllocStringLen(wide, UINT(units));
}

}  // namespace vetaid

using namespace vetaid;

int32_t VA_EXEC_PROGRAM(const char* text, uint32_t length) noexcept {
  // length + 1 must not wrap to a block too small for the copy.
  if (length == UINT32_MAX) return -1;
  UniqueLocal line(LocalAlloc(LMEM_FIXED, SIZE_T(length) + 1));
  if (!line) return -1;
  char* command = static_cast<char*>(line.get());
  if (length != 0) std::memcpy(command, text, length);
  command[length] = '\0';

  // No standard output: what the tool prints there is lost, while its errors
  // reach the compiler's standard error and it reads the compiler's input.
  static_assert(sizeof(STARTUPINFOA) == 68);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, command, nullptr, nullptr, TRUE,
                      DETACHED_PROCESS | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                      &info)) {
    return -1;
  }
  // Declared thread first so that the process handle is closed first.
  UniqueHandle thread(info.hThread);
  UniqueHandle process(info.hProcess);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return -1;
  return int32_t(code);
}

BSTR VA_TEMP_DIR() noexcept { return tools_temp_dir(SYSTEM_TEMP_NAMER); }
