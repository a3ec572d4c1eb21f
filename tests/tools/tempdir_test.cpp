// VA_TEMP_DIR through vetaid.dll, and its path handling through the
// TempNamer seam (tools/tools.h): Wine's tempnam names files its own way and
// returns null for a TMP that names a missing directory, so the failure
// paths are driven by stand-in namers.
#include <stdio.h>   // _tempnam
#include <stdlib.h>  // _putenv, getenv

#include <cstring>
#include <string>

#include "common/holders.h"
#include "tests/support/vetaid_dll.h"
#include "tests/tools/files.h"
#include "tools/tools.h"

namespace vetaid::test {
namespace {

using TempDir = BSTR();

// Keeps the low byte of each UTF-16 unit, so the comparison is exact only for plain ASCII paths.
// The count comes from the BSTR's length word, not from a terminator, and a null BSTR gives an
// empty string because SysStringLen(nullptr) is 0.
std::string narrow(BSTR b) {
  std::string out;
  for (UINT i = 0; i < SysStringLen(b); ++i) out += char(b[i]);
  return out;
}

// Returns an empty string on failure. GetLongPathNameA gives 0 on error and the size it needs when
// the buffer is too small, so only 0 < n < MAX_PATH means that `buf` holds the path.
std::string long_path(const std::string& path) {
  char buf[MAX_PATH];
  DWORD n = GetLongPathNameA(path.c_str(), buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(buf, n) : std::string();
}

// Sets the C run-time's TMP for one test (SetEnvironmentVariableA does not
// reach tempnam) and the current directory, and puts both back.
class TempEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMP");
    had_tmp_ = tmp != nullptr;
    // Copied at once, since the pointer from getenv refers to the environment that set_tmp
    // changes.
    if (had_tmp_) saved_tmp_ = tmp;
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    saved_cwd_ = cwd;
  }
  void TearDown() override {
    // _putenv with nothing after "TMP=" removes the variable, so a TMP that was unset before the
    // test ends up unset again.
    set_tmp(had_tmp_ ? saved_tmp_.c_str() : "");
    SetCurrentDirectoryA(saved_cwd_.c_str());
  }
  static void set_tmp(const std::string& value) { _putenv(("TMP=" + value).c_str()); }

 private:
  bool had_tmp_ = false;
  std::string saved_tmp_, saved_cwd_;
};

TEST_F(TempEnvironment, FollowsTmpInItsLongForm) {
  VETAID_EXPORT(temp_dir, TempDir, "VA_TEMP_DIR");
  ScratchDir scratch;
  const std::string long_dir = scratch / "a directory with a long name";
  ASSERT_TRUE(CreateDirectoryA(long_dir.c_str(), nullptr));
  char short_dir[MAX_PATH];
  ASSERT_GT(GetShortPathNameA(long_dir.c_str(), short_dir, MAX_PATH), 0u);
  // If the volume makes no short names, both forms are equal and the second pass of the loop would
  // prove nothing.
  ASSERT_NE(std::string(short_dir), long_dir) << "no short form to expand";
  // The scratch path may itself hold short components, so the expected text is expanded too.
  const std::string expected = long_path(long_dir) + "\\";

  for (const std::string& tmp : {long_dir, std::string(short_dir)}) {
    SCOPED_TRACE(tmp);
    set_tmp(tmp);
    UniqueBstr dir(temp_dir());
    ASSERT_TRUE(dir);
    EXPECT_EQ(narrow(dir.get()), expected);
    // Equal lengths show that the BSTR counts neither its terminator nor stray characters after
    // it.
    EXPECT_EQ(SysStringLen(dir.get()), std::wcslen(dir.get()));
  }
}

TEST_F(TempEnvironment, WithoutTmpIsTheCurrentDirectory) {
  VETAID_EXPORT(temp_dir, TempDir, "VA_TEMP_DIR");
  ScratchDir scratch;
  ASSERT_TRUE(SetCurrentDirectoryA(scratch.path().c_str()));
  set_tmp("");
  UniqueBstr dir(temp_dir());
  ASSERT_TRUE(dir);
  EXPECT_EQ(narrow(dir.get()), long_path(scratch.path()) + "\\");
}

// A namer that hands out one fixed name and records its calls.
struct FakeNamer {
  // Static because TempNamer is given plain functions, which have no object to keep state in.
  static inline const char* name = nullptr;
  static inline std::string dir, prefix;
  static inline int made = 0, released = 0;

  static char* make(const char* d, const char* p) {
    dir = d;
    prefix = p;
    ++made;
    // A heap copy, to match the free in release.
    return name ? _strdup(name) : nullptr;
  }
  static void release(char* n) {
    ++released;
    free(n);
  }
  static BSTR temp_dir(const char* fixed) {
    // Set before the call, because make reads it; the counts restart so that each call is judged
    // alone.
    name = fixed;
    made = released = 0;
    return tools_temp_dir(TempNamer{make, release});
  }
};

TEST(TempDirSeam, AsksForTheCurrentDirectoryAndReleasesTheName) {
  ScratchDir scratch;
  const std::string name = scratch / "temp_il12";
  UniqueBstr dir(FakeNamer::temp_dir(name.c_str()));
  ASSERT_TRUE(dir);
  EXPECT_EQ(narrow(dir.get()), long_path(scratch.path()) + "\\");
  EXPECT_EQ(FakeNamer::dir, ".");
  EXPECT_EQ(FakeNamer::prefix, "temp_il");
  EXPECT_EQ(FakeNamer::made, 1);
  EXPECT_EQ(FakeNamer::released, 1);
}

TEST(TempDirSeam, FailuresGiveANullString) {
  ScratchDir scratch;
  // 3 + 300 + 9 = 312 characters, over the 260 of MAX_PATH.
  const std::string too_long = "C:\\" + std::string(300, 'd') + "\\temp_il1";
  const std::string missing_dir = scratch / "missing\\temp_il1";
  struct Case {
    const char* what;
    const char* name;
    int released;
  } cases[] = {
      {"no name made", nullptr, 0},
      {"full path longer than MAX_PATH", too_long.c_str(), 1},
      {"directory that does not exist", missing_dir.c_str(), 1},
      {"name without a file part", "C:\\windows\\", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BSTR dir = FakeNamer::temp_dir(c.name);
    EXPECT_EQ(dir, nullptr);
    SysFreeString(dir);
    // A name that was made must be released on the failing paths too; with no name there is
    // nothing to release.
    EXPECT_EQ(FakeNamer::released, c.released);
  }
}

}  // namespace
}  // namespace vetaid::test
