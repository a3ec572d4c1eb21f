// VA_EXEC_PROGRAM through vetaid.dll, with tools_child.exe as the program.
// The test's standard handles are pointed at inheritable files for each run,
// so that what the child reads and writes can be seen: Wine hands a child
// the parent's standard error only when it is a file or a pipe.
#include <cstdint>
#include <string>

#include "tests/support/vetaid_dll.h"
#include "tests/tools/files.h"

namespace vetaid::test {
namespace {

using ExecProgram = int32_t(const char* text, uint32_t length);

struct Outcome {
  int32_t code;
  std::string out;  // what reached the test's standard output file
  std::string err;  // what reached the test's standard error file
};

HANDLE inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs the first `length` bytes of `item`.
Outcome run(ExecProgram* exec, const std::string& item, size_t length, const std::string& input = "") {
  ScratchDir dir;
  write_file(dir / "in", input);
  HANDLE in = inheritable(dir / "in", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = inheritable(dir / "out", GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = inheritable(dir / "err", GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE saved[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                     GetStdHandle(STD_ERROR_HANDLE)};
  SetStdHandle(STD_INPUT_HANDLE, in);
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_ERROR_HANDLE, err);
  Outcome r{exec(item.data(), uint32_t(length)), {}, {}};
  SetStdHandle(STD_INPUT_HANDLE, saved[0]);
  SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
  SetStdHandle(STD_ERROR_HANDLE, saved[2]);
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  r.out = read_file(dir / "out");
  r.err = read_file(dir / "err");
  return r;
}
Outcome run(ExecProgram* exec, const std::string& item) { return run(exec, item, item.size()); }

TEST(ExecProgram, ReturnsTheExitCode) {
  VETAID_EXPORT(exec, ExecProgram, "VA_EXEC_PROGRAM");
  // -1 from the program itself looks like a failed start.
  for (int32_t code : {0, 3, 42, 255, -1}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(run(exec, "tools_child.exe " + std::to_string(code)).code, code);
  }
}

TEST(ExecProgram, FailedStartGivesMinusOne) {
  VETAID_EXPORT(exec, ExecProgram, "VA_EXEC_PROGRAM");
  for (const char* command : {"vetaid_no_such_program.exe 3", "", "\"\" 3"}) {
    SCOPED_TRACE(command);
    Outcome r = run(exec, command);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.err, "");
  }
}

// The command is exactly `length` bytes of the caller's item, and a NUL
// within them ends it.
TEST(ExecProgram, UsesOnlyTheGivenBytes) {
  VETAID_EXPORT(exec, ExecProgram, "VA_EXEC_PROGRAM");
  const std::string item = "tools_child.exe 7 stdin";
  {
    Outcome r = run(exec, item, 17, "unread");
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(r.err, "err:tools_child.exe 7\n");
  }
  {
    std::string with_nul("tools_child.exe 5\0 9", 20);
    Outcome r = run(exec, with_nul);
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.err, "err:tools_child.exe 5\n");
  }
}

// Standard output is not handed to the child even when the test's own is an
// inheritable file; standard error and input are.
TEST(ExecProgram, ChildGetsStandardErrorAndInputButNoOutput) {
  VETAID_EXPORT(exec, ExecProgram, "VA_EXEC_PROGRAM");
  const std::string item = "tools_child.exe 0 stdin";
  Outcome r = run(exec, item, item.size(), "hello\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "err:tools_child.exe 0 stdin\nin:hello\n");
}

}  // namespace
}  // namespace vetaid::test
