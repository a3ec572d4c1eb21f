// Long runs through vetaid.dll under Wine, in one process:
//
// - a thousand programs of mixed size (the differential runs' mix, largest
//   first) are collected, analysed, given their perform graph, queried and
//   released in a row; every document must equal the one a fresh
//   vetaid-replay.exe process gives for the same script, the heap blocks
//   that vetaid.dll holds after each program must be exactly those it held
//   after the first, and the process's committed memory must not grow;
// - a few thousand .NET bridge calls against the fake component, with
//   replies that hand BSTRs and arrays back, failed HRESULTs, abandoned
//   copies and injected allocation failures, leave no BSTR or array live and
//   no heap block of vetaid.dll behind.
//
// vetaid.dll's heap blocks are counted by redirecting its imports of
// malloc, calloc, realloc, _strdup and free (Wine's HeapWalk shows small
// blocks only as the groups they are carved from, so it cannot see a
// leaked record).
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/calls/dll_api.h"
#include "cli/calls/replay.h"
#include "cli/calls/script.h"
#include "tests/differential/program_mix.h"
#include "tests/fakes/fake_typeinfo.h"
#include "tests/netbridge-exports/items.h"
#include "tests/support/vetaid_dll.h"

namespace vetaid::test {
namespace {

// Live heap blocks of vetaid.dll, through its msvcrt imports.
struct DllHeap {
  std::map<void*, size_t> live;
  size_t bytes = 0;
  long foreignFrees = 0;  // blocks made before counting started, or by msvcrt itself
};
// Never destroyed: vetaid.dll still frees blocks while the process ends,
// after static objects are gone.
DllHeap& dll_heap() {
  static DllHeap* h = new DllHeap;
  return *h;
}

using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
using StrdupFn = char*(__cdecl*)(const char*);
using FreeFn = void(__cdecl*)(void*);
MallocFn real_malloc;
CallocFn real_calloc;
ReallocFn real_realloc;
StrdupFn real_strdup;
FreeFn real_free;

void note_alloc(void* p, size_t n) {
  if (!p) return;
  dll_heap().live[p] = n;
  dll_heap().bytes += n;
}
bool note_free(void* p) {
  auto it = dll_heap().live.find(p);
  if (it == dll_heap().live.end()) return false;
  dll_heap().bytes -= it->second;
  dll_heap().live.erase(it);
  return true;
}

void* __cdecl counted_malloc(size_t n) {
  void* p = real_malloc(n);
  note_alloc(p, n);
  return p;
}
void* __cdecl counted_calloc(size_t k, size_t n) {
  void* p = real_calloc(k, n);
  note_alloc(p, k * n);
  return p;
}
void* __cdecl counted_realloc(void* old, size_t n) {
  bool known = old && dll_heap().live.count(old);
  void* p = real_realloc(old, n);
  if (p || n == 0) {
    if (known) note_free(old);
    else if (old) ++dll_heap().foreignFrees;
    if (p) note_alloc(p, n);
  }
  return p;
}
char* __cdecl counted_strdup(const char* s) {
  char* p = real_strdup(s);
  if (p) note_alloc(p, std::strlen(p) + 1);
  return p;
}
void __cdecl counted_free(void* p) {
  if (p && !note_free(p)) ++dll_heap().foreignFrees;
  real_free(p);
}

// Redirects once per process. Fails the test when an import is missing.
void count_dll_heap() {
  static bool done = false;
  if (done) return;
  done = true;
  real_malloc = reinterpret_cast<MallocFn>(import_redirect("msvcrt.dll", "malloc", reinterpret_cast<void*>(&counted_malloc)));
  real_calloc = reinterpret_cast<CallocFn>(import_redirect("msvcrt.dll", "calloc", reinterpret_cast<void*>(&counted_calloc)));
  real_realloc =
      reinterpret_cast<ReallocFn>(import_redirect("msvcrt.dll", "realloc", reinterpret_cast<void*>(&counted_realloc)));
  real_strdup = reinterpret_cast<StrdupFn>(import_redirect("msvcrt.dll", "_strdup", reinterpret_cast<void*>(&counted_strdup)));
  real_free = reinterpret_cast<FreeFn>(import_redirect("msvcrt.dll", "free", reinterpret_cast<void*>(&counted_free)));
  ASSERT_TRUE(real_malloc && real_calloc && real_realloc && real_free) << "vetaid.dll's heap imports not found";
  if (!real_strdup) real_strdup = reinterpret_cast<StrdupFn>(reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("msvcrt.dll"), "_strdup")));
}

// Committed memory of the process (Wine reports PagefileUsage; PrivateUsage
// stays 0).
size_t committed_bytes() {
  PROCESS_MEMORY_COUNTERS c{};
  c.cb = sizeof c;
  return GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c) ? c.PagefileUsage : 0;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string without_cr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// A private folder under the temporary directory, removed with its files.
struct TempFolder {
  std::string path;
  std::vector<std::string> files;
  TempFolder() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    path = std::string(base) + "vetaid-longrun-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(path.c_str(), nullptr);
  }
  std::string file(const std::string& name) {
    files.push_back(path + "\\" + name);
    return files.back();
  }
  ~TempFolder() {
    for (const std::string& f : files) DeleteFileA(f.c_str());
    RemoveDirectoryA(path.c_str());
  }
};

// vetaid-replay.exe SCRIPT > DOC in a process of its own. Returns the
// process handle, or null when it cannot be started.
HANDLE start_replay(const std::string& script, const std::string& doc) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileA(doc.c_str(), GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return nullptr;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  std::string command = "vetaid-replay.exe \"" + script + "\"";
  BOOL ok = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(out);
  if (!ok) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

constexpr uint32_t PROGRAMS = 1000;
constexpr uint64_t SEED = 2;
constexpr uint32_t LARGEST = 19;  // the mix's first program of 4,000 procedures
constexpr int PARALLEL = 8;       // fresh processes at a time

TEST(LongRun, ThousandProgramsInOneProcessMatchFreshProcessesWithoutGrowth) {
  count_dll_heap();
  replay::ReplayApi api = replay::replay_dll_api(vetaid_dll());
  ASSERT_TRUE(replay::replay_api_complete(api));
  ASSERT_NE(api.create_perform_graph, nullptr) << "vetaid.dll lacks the perform graph";
  // The counting sees the library's records: a table held is blocks live.
  size_t idle = dll_heap().live.size();
  api.init_pridx(10);
  api.init_goto_prfm_list();
  EXPECT_GT(dll_heap().live.size(), idle) << "vetaid.dll's allocations are not counted";
  api.fini_goto_prfm_list(1);
  api.perform_analysis_fini();
  EXPECT_EQ(dll_heap().live.size(), idle);

  // The scripts, largest first so that the heap reaches its peak with the
  // first program.
  TempFolder tmp;
  std::vector<std::string> scripts(PROGRAMS), docs(PROGRAMS);
  for (uint32_t i = 0; i < PROGRAMS; ++i) {
    uint32_t index = i == 0 ? LARGEST : (i <= LARGEST ? i - 1 : i);
    char name[32];
    std::snprintf(name, sizeof name, "%04u", i);
    scripts[i] = tmp.file(std::string(name) + ".script");
    docs[i] = tmp.file(std::string(name) + ".doc");
    std::ofstream(scripts[i], std::ios::binary) << mixed_program_text(SEED, index);
  }

  // Fresh processes first, a few at a time.
  std::vector<HANDLE> running;
  for (uint32_t i = 0; i < PROGRAMS || !running.empty();) {
    while (i < PROGRAMS && running.size() < PARALLEL) {
      HANDLE h = start_replay(scripts[i], docs[i]);
      ASSERT_NE(h, nullptr) << "cannot start vetaid-replay.exe (error " << GetLastError() << ")";
      running.push_back(h);
      ++i;
    }
    DWORD w = WaitForMultipleObjects(DWORD(running.size()), running.data(), FALSE, 120000);
    ASSERT_LT(w, WAIT_OBJECT_0 + running.size()) << "a replay process did not end";
    HANDLE done = running[w - WAIT_OBJECT_0];
    DWORD code = 1;
    GetExitCodeProcess(done, &code);
    EXPECT_EQ(code, 0u) << "vetaid-replay.exe failed";
    CloseHandle(done);
    running.erase(running.begin() + (w - WAIT_OBJECT_0));
  }

  // Then every program in this one process.
  size_t liveAfterFirst = 0, bytesAfterFirst = 0, committedAfterFirst = 0;
  uint32_t differing = 0, changedHeap = 0;
  for (uint32_t i = 0; i < PROGRAMS; ++i) {
    replay::Script script;
    std::string error;
    ASSERT_TRUE(replay::script_parse(read_file(scripts[i]), script, error)) << error;
    std::string doc = replay::replay_run(api, script);
    if (doc != without_cr(read_file(docs[i])) && ++differing <= 3)
      ADD_FAILURE() << "program " << i << ": the document differs from a fresh process's";
    if (i == 0) {
      liveAfterFirst = dll_heap().live.size();
      bytesAfterFirst = dll_heap().bytes;
      committedAfterFirst = committed_bytes();
    } else if ((dll_heap().live.size() != liveAfterFirst || dll_heap().bytes != bytesAfterFirst) &&
               ++changedHeap <= 3) {
      ADD_FAILURE() << "after program " << i << " vetaid.dll holds " << dll_heap().live.size() << " blocks ("
                    << dll_heap().bytes << " bytes), after the first " << liveAfterFirst << " ("
                    << bytesAfterFirst << " bytes)";
    }
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(changedHeap, 0u);
  size_t committed = committed_bytes();
  EXPECT_GT(committedAfterFirst, 0u) << "GetProcessMemoryInfo reports nothing";
  EXPECT_LE(committed, committedAfterFirst + 4u * 1024 * 1024)
      << "committed memory grew from " << committedAfterFirst << " to " << committed << " bytes";
  std::printf("[ longrun  ] %u programs; vetaid.dll holds %zu blocks (%zu bytes) between programs; committed %zu KiB "
              "after the first, %zu KiB at the end\n",
              PROGRAMS, liveAfterFirst, bytesAfterFirst, committedAfterFirst / 1024, committed / 1024);
}

// Bridge calls with replies that hand strings and arrays back and forth.
using BridgeLongRun = BridgeTest;

TEST_F(BridgeLongRun, ThousandsOfCallsLeaveNoStringArrayOrBlock) {
  count_dll_heap();
  NET_EXPORT(isClass, NET_isClass);
  NET_EXPORT(getImplements, NET_getImplements);
  NET_EXPORT(getNames, NET_getNames);
  NET_EXPORT(load, NET_loadAssemblies);
  NET_EXPORT(qualified, NET_getAssemblyQualified);
  NET_EXPORT(conversion, NET_findConversion);
  NET_EXPORT(isConforming, NET_isConforming);

  // Each method's replies, taken in turn and repeated from the last: found
  // and not found, failed HRESULTs, more names claimed than sent.
  const Val names = strings({L"IA", L"IA", L"System.Collections.IEnumerable", std::nullopt});
  constexpr int CALLS = 4200;
  for (int k = 0; k < CALLS / 7 / 2 + 1; ++k) {
    fake.script(Method::IsClass, {.outs = {{0, text(L"Ns.Found")}, {3, text(L"detail text")}}});
    fake.script(Method::IsClass, {.rc = 20, .outs = {{0, text(L"Ns.Other")}}});
    fake.script(Method::IsClass, {.hr = E_FAIL, .outs = {{0, null_text()}, {3, text(L"")}}});
    fake.script(Method::GetImplements, {.outs = {{0, integer(4)}, {1, names}}});
    fake.script(Method::GetImplements, {.outs = {{0, integer(9)}, {1, names}}});
    fake.script(Method::GetImplements, {.hr = E_FAIL, .outs = {{0, integer(2)}, {1, names}}});
    fake.script(Method::GetNames, {.outs = {{0, names}}});
    fake.script(Method::GetNames, {.rc = 1, .outs = {{0, strings({L"A"})}}});
    fake.script(Method::LoadAssemblies, {.rc = 1, .outs = {{1, strings({L"a.dll", L"b.dll"})}}});
    fake.script(Method::LoadAssemblies, {.hr = E_FAIL, .outs = {{1, null_array()}}});
    fake.script(Method::GetAssemblyQualified, {.outs = {{3, text(L"Ns.Foo, Assembly, Version=1.0.0.0")}}});
    fake.script(Method::GetAssemblyQualified, {.rc = 3, .outs = {{3, null_text()}}});
    fake.script(Method::FindConversion, {.outs = {{2, text(L"op_Implicit")}, {4, text(L"r2")}, {5, text(L"r3")}}});
    fake.script(Method::FindConversion, {.hr = E_FAIL, .rc = 2, .outs = {{2, text(L"x")}}});
    fake.script(Method::IsConforming, {.rc = k});
  }

  size_t liveAtStart = 0, bytesAtStart = 0;
  OleCounts before{};
  std::string packed = std::string("mscorlib") + '\0' + "System.Xml" + '\0';
  for (int i = 0; i < CALLS; ++i) {
    // Now and then an allocation of the bridge's fails on purpose.
    if (i % 97 == 50) olecount_fail(OleFn::SysAllocStringLen, 1);
    if (i % 89 == 40) olecount_fail(OleFn::SafeArrayCreate, 1);
    TextPair name("Ns.Foo");
    TextPair second("System.Object");
    int32_t info = 0, flags = 0, generic = 0, word = 0;
    OutText detail, result1, result2, result3;
    SigBuffer sig;
    switch (i % 7) {
      case 0: isClass(&name.length, name.data(), &info, &flags, &generic, &detail.length, detail.data()); break;
      case 1: getImplements(sig.data(), &word); break;
      case 2: getNames(sig.data()); break;
      case 3: load(2, packed.data(), sig.data()); break;
      case 4: qualified(&name.length, name.data(), &info, &flags, &generic, &detail.length, detail.data()); break;
      case 5:
        conversion(&name.length, name.data(), &second.length, second.data(), &result1.length, result1.data(), 7, 0,
                   &result3.length, result3.data(), &result2.length, result2.data());
        break;
      case 6: isConforming(&name.length, name.data(), &second.length, second.data()); break;
    }
    if (i % 100 == 99) {
      // The fake and the trace recorder keep what they saw; only the
      // library's own holdings matter here.
      fake.calls.clear();
      clear_messages();
    }
    if (i == 199) {
      olecount_clear_failures();
      liveAtStart = dll_heap().live.size();
      bytesAtStart = dll_heap().bytes;
      before = olecount_now();
    }
  }
  olecount_clear_failures();
  fake.calls.clear();
  clear_messages();
  OleCounts after = olecount_now();
  EXPECT_EQ(after.bstrs, baseline.bstrs) << "BSTRs left live";
  EXPECT_EQ(after.arrays, baseline.arrays) << "SAFEARRAYs left live";
  EXPECT_EQ(after.badFrees, 0) << "BSTRs or arrays freed twice";
  EXPECT_EQ(after.bstrs, before.bstrs);
  EXPECT_EQ(dll_heap().live.size(), liveAtStart) << "vetaid.dll holds more heap blocks than after the warm-up";
  EXPECT_EQ(dll_heap().bytes, bytesAtStart);
  std::printf("[ longrun  ] %d bridge calls; %ld OLE string and %ld array allocations counted\n", CALLS,
              olecount_calls(OleFn::SysAllocStringLen) + olecount_calls(OleFn::SysAllocString),
              olecount_calls(OleFn::SafeArrayCreate) + olecount_calls(OleFn::SafeArrayCreateVector));
}

}  // namespace
}  // namespace vetaid::test
