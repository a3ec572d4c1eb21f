// zevlib.dll on its own, called through its function table: the threshold
// from ZEV_TRACE_LEVEL, the lines written to ZEV_TRACE_FILE, the record.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "components/zevlib/zevlib.h"

namespace {

using Entry = uint32_t(__cdecl*)(uintptr_t, uintptr_t, uintptr_t);

// "2026-12-22 16:30:01.123 ": the local time that opens every line.
bool starts_with_time(const std::string& line) {
  // Each 'd' stands for one digit and every other character for itself. The pattern is 24
  // characters long, which is why the tests drop the time with substr(24).
  const char shape[] = "dddd-dd-dd dd:dd:dd.ddd ";
  if (line.size() < sizeof shape - 1) return false;
  // The bound leaves out the terminator of `shape`, so a line may go on after the time.
  for (size_t i = 0; i + 1 < sizeof shape; ++i) {
    bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

// Tests set the environment variables, call `query` so that the library takes them up, then `emit`
// and read the outcome back through `contents` or the record kept behind `zev`.
class Zevlib : public ::testing::Test {
 protected:
  void SetUp() override {
    zev.reset();
    table = zev.getFuncs();
    ASSERT_NE(table, nullptr);
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // The process id keeps test runs going on side by side out of each other's file. A leftover is
    // deleted because the library appends.
    file = std::string(temp) + "zevlib-test-" + std::to_string(GetCurrentProcessId()) + ".log";
    DeleteFileA(file.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableA("ZEV_TRACE_LEVEL", nullptr);
    // A query is what makes the library follow a changed variable, so switching to NUL has to come
    // before the delete: an open file could block it.
    SetEnvironmentVariableA("ZEV_TRACE_FILE", "NUL");
    query();  // closes the file
    SetEnvironmentVariableA("ZEV_TRACE_FILE", nullptr);
    DeleteFileA(file.c_str());
    zev.reset();
  }

  // All entries share one signature of three pointer-sized words; the index decides which of them
  // are numbers and which are addresses.
  uint32_t call(uint32_t index, uintptr_t a, uintptr_t b, uintptr_t c) {
    return reinterpret_cast<Entry>(table[index])(a, b, c);
  }
  uint32_t enrol(const char* name) {
    uint32_t handle = 0;
    EXPECT_EQ(call(ZEV_ENTRY_REGISTER, 0x40000000, reinterpret_cast<uintptr_t>(name),
                   reinterpret_cast<uintptr_t>(&handle)),
              0u);
    return handle;
  }
  // The odd starting value of `level` shows up in the result if the library reports success
  // without writing a threshold.
  uint32_t query(uint32_t handle = 1) {
    uint32_t level = 12345;
    EXPECT_EQ(call(ZEV_ENTRY_LEVEL, 0, reinterpret_cast<uintptr_t>(&handle),
                   reinterpret_cast<uintptr_t>(&level)),
              0u);
    return level;
  }
  // Takes at most four texts, the size of the arrays. With an empty list `n` stays 0 and the
  // arrays are passed unset.
  void emit(uint32_t handle, uint32_t level, std::initializer_list<const char*> texts) {
    uint32_t lengths[4], types[4];
    const char* data[4];
    uint32_t n = 0;
    for (const char* t : texts) {
      // The length excludes the terminator.
      lengths[n] = static_cast<uint32_t>(std::strlen(t));
      types[n] = ZEV_ITEM_TEXT;
      data[n++] = t;
    }
    ZevEvent e{0, 0, 0, level, n, lengths, types, data};
    EXPECT_EQ(call(ZEV_ENTRY_EMIT, 0, reinterpret_cast<uintptr_t>(&handle),
                   reinterpret_cast<uintptr_t>(&e)),
              0u);
  }
  std::string contents() {
    // Binary mode keeps "\r\n" as written. A file that does not exist reads as an empty string.
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  ZevTestApi zev;
  void* const* table = nullptr;
  std::string file;
};

// Blanks around a number and a 0x prefix are accepted. Text that is not wholly a number, a
// negative or a value past 32 bits gives the same 0xFFFFFFFF as an unset variable.
TEST_F(Zevlib, ThresholdComesFromTheEnvironmentAtEachQuery) {
  struct Case {
    const char* value;  // null: unset
    uint32_t threshold;
  } cases[] = {
      {nullptr, 0xFFFFFFFF}, {"", 0xFFFFFFFF},     {"0", 0},
      {"2", 2},              {" 4 ", 4},           {"0x1000", 0x1000},
      {"4294967295", 0xFFFFFFFF}, {"4294967296", 0xFFFFFFFF}, {"abc", 0xFFFFFFFF},
      {"3x", 0xFFFFFFFF},    {"-1", 0xFFFFFFFF},
  };
  for (const Case& k : cases) {
    SetEnvironmentVariableA("ZEV_TRACE_LEVEL", k.value);
    EXPECT_EQ(query(), k.threshold) << (k.value ? k.value : "(unset)");
  }
}

TEST_F(Zevlib, EventsBecomeLinesInTheTraceFile) {
  SetEnvironmentVariableA("ZEV_TRACE_FILE", file.c_str());
  uint32_t handle = enrol("Test.Component");
  EXPECT_EQ(enrol("Test.Component"), handle) << "a name keeps its handle";
  EXPECT_NE(enrol("Other"), handle);
  query(handle);
  emit(handle, 2, {"hello", "world"});
  emit(handle, 0, {"again"});
  // No name was registered under 999, so the line shows "?" in its place.
  emit(999, 1, {});

  std::string lines = contents();
  std::istringstream in(lines);
  std::string first, second, third;
  // getline stops at "\n" and drops it, so the "\r" remains in the expected texts.
  std::getline(in, first);
  std::getline(in, second);
  std::getline(in, third);
  EXPECT_TRUE(starts_with_time(first)) << first;
  EXPECT_EQ(first.substr(24), "Test.Component 2 hello world\r");
  EXPECT_EQ(second.substr(24), "Test.Component 0 again\r");
  EXPECT_EQ(third.substr(24), "? 1\r") << "unknown handle, no items";

  ASSERT_EQ(zev.eventCount(), 3u);
  // The record keeps the text of the first item only, while itemCount counts both.
  EXPECT_STREQ(zev.event(0)->text, "hello");
  EXPECT_EQ(zev.event(0)->itemCount, 2u);
  EXPECT_EQ(zev.event(0)->handle, handle);
  EXPECT_STREQ(zev.event(2)->text, "");
  EXPECT_EQ(zev.event(2)->itemLength, 0u);
}

TEST_F(Zevlib, FileIsAppendedToAndFollowsTheVariable) {
  {
    // The temporary stream closes at the end of this statement, before the library opens the file.
    std::ofstream(file, std::ios::binary) << "earlier\n";
  }
  SetEnvironmentVariableA("ZEV_TRACE_FILE", file.c_str());
  uint32_t handle = enrol("T");
  query(handle);
  emit(handle, 1, {"one"});
  SetEnvironmentVariableA("ZEV_TRACE_FILE", "NUL");
  query(handle);
  emit(handle, 1, {"two"});
  std::string text = contents();
  // rfind from position 0 can only match at the start, so this checks that the earlier line was
  // not overwritten.
  EXPECT_EQ(text.rfind("earlier\n", 0), 0u);
  EXPECT_NE(text.find(" T 1 one\r\n"), std::string::npos);
  EXPECT_EQ(text.find("two"), std::string::npos);

  // A file that cannot be opened drops the lines; the calls still succeed.
  SetEnvironmentVariableA("ZEV_TRACE_FILE", "Z:\\no\\such\\directory\\trace.log");
  query(handle);
  emit(handle, 1, {"lost"});
  // "one", "two" and "lost" are all recorded, whether or not a line reached the file.
  EXPECT_EQ(zev.eventCount(), 3u);
}

TEST_F(Zevlib, BadArgumentsAreRefusedNotFollowed) {
  uint32_t handle = 0;
  // Each call withholds a pointer the entry needs: first the name, then the place for the handle,
  // then both at once.
  EXPECT_NE(call(ZEV_ENTRY_REGISTER, 0, 0, reinterpret_cast<uintptr_t>(&handle)), 0u);
  EXPECT_NE(call(ZEV_ENTRY_REGISTER, 0, reinterpret_cast<uintptr_t>("n"), 0), 0u);
  EXPECT_NE(call(ZEV_ENTRY_LEVEL, 0, 0, 0), 0u);
  EXPECT_NE(call(ZEV_ENTRY_EMIT, 0, 0, 0), 0u);
  EXPECT_EQ(zev.eventCount(), 0u);
}

}  // namespace
