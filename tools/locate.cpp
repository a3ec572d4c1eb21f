// VA_FIND_ILASM and VA_FIND_PROGRAM: the .NET Framework 2.0 tools, found
// through the registry (HKEY_LOCAL_MACHINE) and the search path.
//
// Every text is held in a MAX_PATH buffer. A registry value is terminated
// here even when it was stored without its NUL, and a composed directory
// that would not fit is not searched. When the keys that name the tool's
// directory cannot be read the caller's items are left alone; when they can
// but the tool is not found, the length item becomes 0. Both give -1.
#include <cstdio>
#include <cstring>

#include "common/holders.h"
#include "tools/tools.h"

namespace vetaid {
namespace {

constexpr const char* FRAMEWORK_KEY = "SOFTWARE\\Microsoft\\.NETFramework";
constexpr const char* POLICY_KEY = "SOFTWARE\\Microsoft\\.NETFramework\\policy\\v2.0";
constexpr const char* SDK_KEY = "SOFTWARE\\Microsoft\\Microsoft SDKs\\Windows";

using Text = char[MAX_PATH];
// One byte more than a value may fill, for the terminator it may lack.
using ValueText = char[MAX_PATH + 1];

// HKLM\`path` opened for reading values. Returns an empty holder when the
// key cannot be opened.
UniqueHkey open_key(const char* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return UniqueHkey();
  }
  return UniqueHkey(key);
}

// Reads `value` of HKLM\`path`, of any type, as a text. Returns false when
// the key or the value cannot be read or the value is longer than MAX_PATH
// bytes.
bool read_value(const char* path, const char* value, ValueText& out) {
  UniqueHkey key = open_key(path);
  if (!key) return false;
  DWORD size = MAX_PATH;
  if (RegQueryValueExA(key.get(), value, nullptr, nullptr, reinterpret_cast<BYTE*>(out), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  out[size <= MAX_PATH ? size : MAX_PATH] = '\0';
  return true;
}

// Looks for `file` in `dir` (null: the system's default search order).
// Returns false when it is not there or its full path would not fit.
bool search(const char* dir, const char* file, Text& found) {
  DWORD n = SearchPathA(dir, file, nullptr, MAX_PATH, found, nullptr);
  return n > 0 && n < MAX_PATH;
}

// Formats "<first><joint><second>" into `dir`. Returns false, leaving `dir`
// unusable, when the text would not fit.
bool compose(Text& dir, const char* first, const char* joint, const char* second) {
  int n = std::snprintf(dir, MAX_PATH, "%s%s%s", first, joint, second);
  return n > 0 && n < MAX_PATH;
}

// The copy-out rule: as many bytes of `found` as the text item holds, no
// NUL added; the length item becomes the number of bytes copied. Cannot
// fail.
void copy_out(const char* found, char* text, uint32_t* length) {
  const size_t len = std::strlen(found);
  if (len <= *length) {
    std::memcpy(text, found, len);
    *length = uint32_t(len);
  } else {
    std::memcpy(text, found, *length);
  }
}

// The greatest value name of `key` in lstrcmpA order (so "9" beats "10").
// Returns false when the key holds no value.
bool greatest_value_name(HKEY key, Text& chosen) {
  bool any = false;
  for (DWORD i = 0;; ++i) {
    Text name;
    DWORD size = MAX_PATH;
    if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    if (!any || lstrcmpA(chosen, name) < 0) {
      std::memcpy(chosen, name, size + 1);
      any = true;
    }
  }
  return any;
}

// The result when the directory is known but the tool is not in it.
int32_t not_found(uint32_t* length) {
  *length = 0;
  return -1;
}

}  // namespace
}  // namespace vetaid

using namespace vetaid;

int32_t VA_FIND_ILASM(char* text, uint32_t* length) noexcept {
  ValueText root;
  if (!read_value(FRAMEWORK_KEY, "InstallRoot", root)) return -1;
  UniqueHkey policy = open_key(POLICY_KEY);
  Text build, dir, found;
  if (!policy || !greatest_value_name(policy.get(), build) ||
      !compose(dir, root, "\\v2.0.", build) || !search(dir, "ilasm.exe", found)) {
    return not_found(length);
  }
  copy_out(found, text, length);
  return 0;
}

int32_t VA_FIND_PROGRAM(char* text, uint32_t* length, int32_t which) noexcept {
  if (which == 0) return VA_FIND_ILASM(text, length);
  Text found;
  if (!search(nullptr, "peverify.exe", found)) {
    ValueText folder;
    if (!read_value(SDK_KEY, "CurrentInstallFolder", folder)) return -1;
    Text dir;
    if (!compose(dir, folder, "\\", "bin") || !search(dir, "peverify.exe", found)) {
      return not_found(length);
    }
  }
  copy_out(found, text, length);
  return 0;
}
