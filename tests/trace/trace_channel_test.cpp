// The trace channel against zevlib.dll: connecting, the threshold, the exact
// event record, message texts, dropped messages, and processes where the
// channel is fresh or the trace library cannot be found.
//
// The channel's own copy is linked into this program (white box: messages
// are made through the entry points, which no export offers); the export
// `vetaid` is also checked in vetaid.dll itself.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "common/holders.h"
#include "components/zevlib/zevlib.h"
#include "tests/support/vetaid_dll.h"
#include "trace/trace.h"

namespace vetaid {
namespace {

ZevTestApi& zev() {
  static ZevTestApi api;
  return api;
}

void emit_at(uint32_t level, const wchar_t* text) {
  switch (level) {
    case TRACE_DEBUG: trace_debug(L"%s", text); break;
    case TRACE_INFO: trace_info(L"%s", text); break;
    case TRACE_WARNING: trace_warning(L"%s", text); break;
    case TRACE_ERROR: trace_error(L"%s", text); break;
    case TRACE_FATAL: trace_fatal(L"%s", text); break;
  }
}

class TraceChannel : public ::testing::Test {
 protected:
  void SetUp() override { zev().reset(); }
  void TearDown() override {
    zev().reset();
    SetEnvironmentVariableA("ZEV_TRACE_LEVEL", nullptr);
    ASSERT_EQ(vetaid(), 0);  // tracing off again for the next test
  }
  static void connect(uint32_t threshold) {
    zev_test_set_threshold(threshold);
    ASSERT_EQ(vetaid(), 0);
    ASSERT_EQ(traceLevel, threshold);
  }
};

TEST_F(TraceChannel, ConnectRegistersTheBridgeAndAsksForTheThreshold) {
  connect(2);
  ZevCalls c = zev().calls();
  EXPECT_EQ(c.registerCalls, 1u);
  EXPECT_EQ(c.registerFlags, 0x40000000u);
  EXPECT_STREQ(c.registerName, "QZ.COBOL.NETHELP");
  EXPECT_EQ(c.levelCalls, 1u);
  EXPECT_EQ(c.levelOptions, 0u);
  EXPECT_NE(traceHandle, 0u);
  EXPECT_EQ(c.levelHandle, traceHandle);
  EXPECT_EQ(traceModule, static_cast<void*>(GetModuleHandleA("zevlib.dll")));
  EXPECT_EQ(traceFuncs, zev().getFuncs());

  // Every call repeats the whole connection.
  connect(0);
  EXPECT_EQ(zev().calls().registerCalls, 2u);
  EXPECT_EQ(zev().calls().levelCalls, 2u);
}

TEST_F(TraceChannel, ExportInTheLibraryConnectsAndReturnsTheLevelQueryResult) {
  VETAID_EXPORT(connect_export, int32_t(), "vetaid");
  zev_test_set_threshold(1);
  EXPECT_EQ(connect_export(), 0);
  EXPECT_STREQ(zev().calls().registerName, "QZ.COBOL.NETHELP");
  EXPECT_EQ(zev().calls().levelCalls, 1u);

  ZevTestConfig failing{0, 7, 0};
  zev().configure(&failing);
  EXPECT_EQ(connect_export(), 7);
  failing = {5, 0, 0};
  zev().configure(&failing);
  EXPECT_EQ(connect_export(), 5);
  EXPECT_EQ(zev().calls().levelCalls, 2u) << "no level query after a refused registration";

  // Leave the library's channel off for the tests that follow.
  zev().configure(nullptr);
  SetEnvironmentVariableA("ZEV_TRACE_LEVEL", nullptr);
  EXPECT_EQ(connect_export(), 0);
}

// What a misbehaving trace library does to the channel, starting from a
// channel connected with threshold 0.
TEST_F(TraceChannel, TraceLibraryResultsDecideTheReturnAndTheChannelState) {
  struct Case {
    const char* what;
    ZevTestConfig config;
    int32_t result;
    bool levelQueried;
    bool messagesPass;
  } cases[] = {
      {"all well", {0, 0, 0}, 0, true, true},
      {"level query fails", {0, 7, 0}, 7, true, true},
      // The level is not asked again and the old threshold stays.
      {"registration refused", {5, 0, 0}, 5, false, true},
      {"no table", {0, 0, 1}, 0, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    zev().reset();
    connect(0);
    zev().configure(&k.config);
    uint32_t levelCalls = zev().calls().levelCalls;
    EXPECT_EQ(vetaid(), k.result);
    EXPECT_EQ(zev().calls().levelCalls - levelCalls, k.levelQueried ? 1u : 0u);
    trace_warning(L"after");
    EXPECT_EQ(zev().eventCount(), k.messagesPass ? 1u : 0u);
    zev().configure(nullptr);
  }
}

// Which levels pass which thresholds, and the record each passing message
// makes: the record's level is the threshold, not the message's level.
TEST_F(TraceChannel, ThresholdFiltersAndTheRecordCarriesIt) {
  struct Case {
    uint32_t threshold;
    uint32_t level;
    bool emitted;
  } cases[] = {
      {2, TRACE_INFO, false},    {2, TRACE_WARNING, true},  {2, TRACE_FATAL, true},
      {0, TRACE_DEBUG, true},    {0, TRACE_ERROR, true},    {4, TRACE_ERROR, false},
      {4, TRACE_FATAL, true},    {0x1000, TRACE_FATAL, false}, {0xFFFFFFFF, TRACE_FATAL, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "threshold " << k.threshold << ", level " << k.level);
    connect(k.threshold);
    zev().reset();
    emit_at(k.level, L"NET_setData");
    ASSERT_EQ(zev().eventCount(), k.emitted ? 1u : 0u);
    if (!k.emitted) continue;
    const ZevRecordedEvent& e = *zev().event(0);
    EXPECT_EQ(e.options, 0u);
    EXPECT_EQ(e.handle, traceHandle);
    EXPECT_EQ(e.zero, 0u);
    EXPECT_EQ(e.flags, 0u);
    EXPECT_EQ(e.eventId, 0u);
    EXPECT_EQ(e.level, k.threshold);
    EXPECT_EQ(e.itemCount, 1u);
    EXPECT_EQ(e.itemType, 1u);
    EXPECT_EQ(e.itemLength, 11u);
    EXPECT_STREQ(e.text, "NET_setData");
  }
}

TEST_F(TraceChannel, EmitSplitsTheFlagBitOffTheThreshold) {
  connect(0x1003);
  trace_emit(0x1002, 0, "below");
  trace_emit(0x1003, 9, "raw");
  ASSERT_EQ(zev().eventCount(), 1u);
  const ZevRecordedEvent& e = *zev().event(0);
  EXPECT_EQ(e.flags, 0x1000u);
  EXPECT_EQ(e.level, 3u);
  EXPECT_EQ(e.eventId, 9u);
  EXPECT_EQ(e.itemLength, 3u);
  EXPECT_STREQ(e.text, "raw");
}

// Messages as the trace library receives them: ANSI text (code page 1252
// here) whose length word matches.
TEST_F(TraceChannel, MessagesArriveAsAnsiText) {
  const std::wstring big(70000, L'w');
  struct Case {
    std::function<void()> send;
    std::string text;
  } cases[] = {
      {[] { trace_info(L"NET_isClass '%s'", L"System.String"); }, "NET_isClass 'System.String'"},
      {[] { trace_info(L"NET_addUsing %s", static_cast<BSTR>(nullptr)); }, "NET_addUsing (null)"},
      {[] { trace_fatal(L"Unable to create TypeInfoHelper, HRESULT='%X'", REGDB_E_CLASSNOTREG); },
       "Unable to create TypeInfoHelper, HRESULT='80040154'"},
      {[] { trace_error(L"CreateString - buffer has length %d", -1); },
       "CreateString - buffer has length -1"},
      {[] { trace_debug(L"caf\u00e9 \u65e5"); }, "caf\xe9 ?"},
      {[&] { trace_debug(L"<%s>", big.c_str()); }, "<" + std::string(70000, 'w') + ">"},
  };
  connect(0);
  for (const Case& k : cases) {
    zev().reset();
    k.send();
    ASSERT_EQ(zev().eventCount(), 1u) << k.text.substr(0, 40);
    EXPECT_EQ(zev().event(0)->text, k.text);
    EXPECT_EQ(zev().event(0)->itemLength, k.text.size());
  }
}

// A message too big to allocate, or too long to expand at all, is dropped;
// the next one goes through.
TEST_F(TraceChannel, MessageThatCannotBeAllocatedIsDroppedAlone) {
  connect(0);
  trace_info(L"%1073741823s", L"x");  // 2 GB of UTF-16: more than a 32-bit process gets
  trace_info(L"%1073741824s", L"x");  // longer than any message is allowed to be
  trace_info(L"next %d", 1);
  EXPECT_EQ(zev().messages(), std::vector<std::string>{"next 1"});
}

// Run by tests/support/run_cp932.sh, which gives the process ANSI code
// page 932 (and sets VETAID_EXPECT_ACP, so that a code page it could not set
// fails instead of skipping). Each kanji takes two bytes: a buffer of one
// byte per UTF-16 character would cut these messages.
class MultiByteCodePage : public TraceChannel {
 protected:
  void SetUp() override {
    char expected[16] = {};
    GetEnvironmentVariableA("VETAID_EXPECT_ACP", expected, sizeof expected);
    if (expected[0] == '\0' && GetACP() != 932) GTEST_SKIP() << "needs ANSI code page 932";
    ASSERT_EQ(GetACP(), 932u);
    TraceChannel::SetUp();
  }
};

TEST_F(MultiByteCodePage, MessagesKeepEveryByteOfTheirAnsiForm) {
  connect(0);
  trace_info(L"NET_isClass '%s'", L"\u65e5\u672c\u8a9e.\u578b");
  const std::wstring many(40000, L'\u578b');
  trace_debug(L"    Parameter: '%s'", many.c_str());
  ASSERT_EQ(zev().eventCount(), 2u);
  EXPECT_STREQ(zev().event(0)->text, "NET_isClass '\x93\xfa\x96\x7b\x8c\xea.\x8c\x5e'");
  EXPECT_EQ(zev().event(0)->itemLength, 23u);
  std::string expected = "    Parameter: '";
  for (int i = 0; i < 40000; ++i) expected += "\x8c\x5e";
  expected += "'";
  EXPECT_EQ(zev().event(1)->text, expected);
  EXPECT_EQ(zev().event(1)->itemLength, 80017u);
}

// The same sizing with code page 932 named directly, in any process.
TEST(TraceAnsi, BufferIsSizedFromTheConvertedLength) {
  if (!IsValidCodePage(932)) GTEST_SKIP() << "code page 932 not installed";
  std::wstring text = std::wstring(1000, L'\u65e5') + L"abc";
  size_t bytes = 0;
  char* ansi = trace_to_ansi(932, text.c_str(), text.size() + 1, &bytes);
  ASSERT_NE(ansi, nullptr);
  auto free_ansi = scope_exit([&] { LocalFree(ansi); });
  EXPECT_EQ(bytes, 2004u);  // two bytes per kanji, three letters, the terminator
  EXPECT_EQ(LocalSize(ansi), bytes);
  EXPECT_EQ(ansi[2003], '\0');
  EXPECT_EQ(lstrlenA(ansi), 2003);
  wchar_t back[1100] = {};
  ASSERT_EQ(MultiByteToWideChar(932, 0, ansi, -1, back, 1100), 1004);
  EXPECT_EQ(std::wstring(back), text);

  // Without the terminator among the characters there is none in the block.
  char* bare = trace_to_ansi(932, L"\u65e5\u672c", 2, &bytes);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bytes, 4u);
  LocalFree(bare);
  EXPECT_EQ(trace_to_ansi(932, L"", 0, &bytes), nullptr);
  EXPECT_EQ(bytes, 0u);
}

// --- fresh processes -------------------------------------------------------
// The tests below run this program again with one ChildProcess test selected
// and VETAID_TRACE_CHILD naming it; the child writes "ran" to the file named
// by VETAID_TRACE_REPORT when its checks passed.

std::string env(const char* name) {
  char value[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

bool child_is(const char* mode) { return env("VETAID_TRACE_CHILD") == mode; }

void report_ran() {
  if (testing::Test::HasFailure()) return;
  FILE* f = std::fopen(env("VETAID_TRACE_REPORT").c_str(), "w");
  if (f == nullptr) return;
  std::fputs("ran", f);
  std::fclose(f);
}

std::string module_path(HMODULE m) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(m, path, sizeof path);
  return std::string(path, n);
}

std::string read_file(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buffer[64];
    size_t n = std::fread(buffer, 1, sizeof buffer, f);
    text.assign(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Runs `program` in `dir` with test `name` of ChildProcess selected; true
// when it passed and reported that it ran.
void run_child(const std::string& program, const std::string& dir, const char* name) {
  std::string report = dir + "\\child-report.txt";
  DeleteFileA(report.c_str());
  SetEnvironmentVariableA("VETAID_TRACE_CHILD", name);
  SetEnvironmentVariableA("VETAID_TRACE_REPORT", report.c_str());
  std::string command = "\"" + program + "\" --gtest_brief=1 --gtest_filter=ChildProcess." + name;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                dir.c_str(), &si, &pi);
  SetEnvironmentVariableA("VETAID_TRACE_CHILD", nullptr);
  SetEnvironmentVariableA("VETAID_TRACE_REPORT", nullptr);
  ASSERT_TRUE(started) << "CreateProcess failed: " << GetLastError();
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(read_file(report), "ran");
  DeleteFileA(report.c_str());
}

TEST(ChildProcess, Fresh) {
  if (!child_is("Fresh")) GTEST_SKIP() << "runs in a child process";
  EXPECT_EQ(traceLevel, 0xFFFFFFFFu);
  EXPECT_EQ(traceFuncs, nullptr);
  EXPECT_EQ(traceHandle, 0u);
  zev().reset();
  zev_test_set_threshold(0);
  trace_fatal(L"too early");
  EXPECT_EQ(zev().eventCount(), 0u);
  EXPECT_EQ(vetaid(), 0);
  trace_fatal(L"connected");
  EXPECT_EQ(zev().messages(), std::vector<std::string>{"connected"});
  report_ran();
}

// Both children find no usable trace library; they differ in whether a
// zevlib.dll loads at all.
void expect_everything_dropped() {
  zev_test_set_threshold(0);
  VETAID_EXPORT(connect_export, int32_t(), "vetaid");
  EXPECT_EQ(connect_export(), 0);
  EXPECT_EQ(vetaid(), 0);
  EXPECT_EQ(traceFuncs, nullptr);
  EXPECT_EQ(traceLevel, 0xFFFFFFFFu);
  trace_fatal(L"dropped %s %d", static_cast<BSTR>(nullptr), 1);
  trace_emit(TRACE_FATAL, 0, "dropped");
}

TEST(ChildProcess, NoTraceLibrary) {
  if (!child_is("NoTraceLibrary")) GTEST_SKIP() << "runs in a child process";
  // The premise: nothing in this process's search path offers zevlib.dll.
  ASSERT_EQ(LoadLibraryA("zevlib.dll"), nullptr);
  expect_everything_dropped();
  EXPECT_EQ(traceModule, nullptr);
  report_ran();
}

TEST(ChildProcess, NoFunctionTable) {
  if (!child_is("NoFunctionTable")) GTEST_SKIP() << "runs in a child process";
  HMODULE impostor = LoadLibraryA("zevlib.dll");
  ASSERT_NE(impostor, nullptr);
  ASSERT_EQ(GetProcAddress(impostor, "GET_ZEV_FUNCS"), nullptr);
  expect_everything_dropped();
  EXPECT_EQ(traceModule, static_cast<void*>(impostor));
  report_ran();
}

TEST(TraceChannelProcess, FreshProcessIsSilentUntilConnected) {
  std::string program = module_path(nullptr);
  run_child(program, program.substr(0, program.find_last_of('\\')), "Fresh");
}

// Runs child `name` in a fresh directory that holds only this program,
// vetaid.dll and, when `impostor` is given, that DLL copied as zevlib.dll.
void run_child_alone(const char* name, const char* impostor) {
  char temp[MAX_PATH];
  ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
  std::string dir = std::string(temp) + "vetaid-trace-" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  std::string program = dir + "\\trace_channel_test.exe";
  std::string library = dir + "\\vetaid.dll";
  std::string trace_library = dir + "\\zevlib.dll";
  auto clean = scope_exit([&] {
    DeleteFileA(program.c_str());
    DeleteFileA(library.c_str());
    DeleteFileA(trace_library.c_str());
    RemoveDirectoryA(dir.c_str());
  });
  std::string self = module_path(nullptr);
  ASSERT_TRUE(CopyFileA(self.c_str(), program.c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(module_path(test::vetaid_dll()).c_str(), library.c_str(), FALSE));
  if (impostor != nullptr) {
    std::string from = self.substr(0, self.find_last_of('\\') + 1) + impostor;
    ASSERT_TRUE(CopyFileA(from.c_str(), trace_library.c_str(), FALSE)) << from;
  }
  run_child(program, dir, name);
}

TEST(TraceChannelProcess, WithoutTheTraceLibraryEveryMessageIsDropped) {
  run_child_alone("NoTraceLibrary", nullptr);
}

TEST(TraceChannelProcess, WithoutGetZevFuncsEveryMessageIsDropped) {
  run_child_alone("NoFunctionTable", "not_a_trace_library.dll");
}

}  // namespace
}  // namespace vetaid
