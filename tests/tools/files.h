// Files and directories for the utilities' tests: a private directory per
// test, removed with everything in it afterwards.
#pragma once

#include <windows.h>

#include <string>

namespace vetaid::test {

// A new empty directory under the Windows temporary directory; the
// directory and its files are deleted when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    static unsigned serial = 0;
    // The process id keeps parallel test programs apart, the serial the objects within one. If a
    // name is taken, say by a directory left from a killed run, the next number is tried.
    // GetTempPathA's result ends in a backslash, so none is added.
    for (;;) {
      path_ = std::string(base) + "vetaid-tools-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(++serial);
      if (CreateDirectoryA(path_.c_str(), nullptr)) break;
    }
  }
  ~ScratchDir() { remove_tree(path_); }
  // A copy's destructor would delete the directory while the other object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  // RemoveDirectoryA takes only empty directories, so the contents go first. Results are not
  // checked: a file still open without delete sharing stays, and its directory with it.
  static void remove_tree(const std::string& dir) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::string name = found.cFileName;
        // Following ".." would climb out and delete the parent's contents.
        if (name == "." || name == "..") continue;
        std::string full = dir + "\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          remove_tree(full);
        } else {
          DeleteFileA(full.c_str());
        }
      } while (FindNextFileA(h, &found));
      FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
  }

  std::string path_;
};

inline bool write_file(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  BOOL ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
  CloseHandle(h);
  return ok && done == bytes.size();
}

// A file that cannot be opened gives the same result as an empty one. The sharing flags let it be
// read while another handle has it open for writing.
inline std::string read_file(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

}  // namespace vetaid::test
