// zevlib.dll: the three calls of the function table, the text lines they
// write and the in-memory record that the test exports read. See zevlib.h
// for the interface and the two environment variables.
#define ZEVLIB_BUILDING
#include "components/zevlib/zevlib.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The threshold that lets no level through; what "tracing off" reports.
constexpr uint32_t LEVEL_OFF = 0xFFFFFFFF;

// A long compile at level 0 emits without end; the record is for tests, so
// it stops growing here (the calls are still counted and written out).
constexpr size_t MAX_RECORDED = 1 << 16;

// Lines join at most this many items; a record claiming more is suspect.
constexpr uint32_t MAX_ITEMS = 64;

struct Recorded {
  ZevRecordedEvent event;
  std::string text;  // owns event.text
};

// Callers are meant to use one thread, but a trace library is the last
// place that should fall over when they do not.
std::mutex lock;
std::vector<std::string> components;  // handle h names components[h - 1]
std::deque<Recorded> recorded;        // deque: texts never move
ZevCalls calls;
ZevTestConfig config;

// Where lines go. `outName` is ZEV_TRACE_FILE as last read ("" for standard
// error); the file is opened at the first line after it changed.
bool outConfigured = false;
std::string outName;
HANDLE outFile = INVALID_HANDLE_VALUE;
bool outFailed = false;

// The value of environment variable `name`; false when it is unset.
bool read_env(const char* name, std::string& value) {
  char small[256];
  DWORD n = GetEnvironmentVariableA(name, small, sizeof small);
  if (n == 0) return false;
  if (n < sizeof small) {
    value.assign(small, n);
    return true;
  }
  std::vector<char> big(n);
  DWORD m = GetEnvironmentVariableA(name, big.data(), n);
  if (m == 0 || m >= n) return false;
  value.assign(big.data(), m);
  return true;
}

// ZEV_TRACE_LEVEL as a threshold; LEVEL_OFF unless it is a whole number.
uint32_t read_threshold() {
  std::string text;
  if (!read_env("ZEV_TRACE_LEVEL", text)) return LEVEL_OFF;
  const char* begin = text.c_str();
  while (*begin == ' ') ++begin;
  if (*begin < '0' || *begin > '9') return LEVEL_OFF;
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(begin, &end, 0);
  while (*end == ' ') ++end;
  if (*end != '\0' || errno != 0 || value > 0xFFFFFFFFul) return LEVEL_OFF;
  return static_cast<uint32_t>(value);
}

void close_output() {
  if (outFile != INVALID_HANDLE_VALUE) CloseHandle(outFile);
  outFile = INVALID_HANDLE_VALUE;
  outFailed = false;
}

// Re-reads ZEV_TRACE_FILE; a changed name closes the old file.
void configure_output() {
  std::string name;
  if (!read_env("ZEV_TRACE_FILE", name)) name.clear();
  if (!outConfigured || name != outName) {
    close_output();
    outName = name;
  }
  outConfigured = true;
}

// The handle that lines are written to, or null when there is none.
HANDLE output() {
  if (!outConfigured) configure_output();
  if (outName.empty()) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    return err == INVALID_HANDLE_VALUE ? nullptr : err;
  }
  if (outFile == INVALID_HANDLE_VALUE && !outFailed) {
    outFile = CreateFileA(outName.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (outFile == INVALID_HANDLE_VALUE) {
      // Said once per name, so that a mistyped path does not pass unseen.
      outFailed = true;
      std::fprintf(stderr, "zevlib: cannot open trace file '%s' (error %lu)\n", outName.c_str(),
                   GetLastError());
      std::fflush(stderr);
    }
  }
  return outFile == INVALID_HANDLE_VALUE ? nullptr : outFile;
}

const char* component_name(uint32_t handle) {
  if (handle == 0 || handle > components.size()) return "?";
  return components[handle - 1].c_str();
}

// The text of item i when it is a readable text item, else null.
const char* item_text(const ZevEvent& e, uint32_t i) {
  if (e.itemTypes == nullptr || e.itemData == nullptr) return nullptr;
  if (e.itemTypes[i] != ZEV_ITEM_TEXT) return nullptr;
  return static_cast<const char*>(e.itemData[i]);
}

void write_line(uint32_t handle, const ZevEvent& e) {
  HANDLE out = output();
  if (out == nullptr) return;
  SYSTEMTIME t;
  GetLocalTime(&t);
  char head[160];
  std::snprintf(head, sizeof head, "%04u-%02u-%02u %02u:%02u:%02u.%03u %s %lu", t.wYear, t.wMonth,
                t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, component_name(handle),
                static_cast<unsigned long>(e.level));
  std::string line = head;
  uint32_t n = e.itemCount < MAX_ITEMS ? e.itemCount : MAX_ITEMS;
  for (uint32_t i = 0; i < n; ++i) {
    line += ' ';
    if (const char* text = item_text(e, i)) {
      line += text;
    } else {
      char other[48];
      std::snprintf(other, sizeof other, "<item type %lu>",
                    e.itemTypes ? static_cast<unsigned long>(e.itemTypes[i]) : 0ul);
      line += other;
    }
  }
  line += "\r\n";
  DWORD written = 0;
  WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void record(uint32_t options, uint32_t handle, const ZevEvent& e) {
  if (recorded.size() >= MAX_RECORDED) return;
  Recorded& r = recorded.emplace_back();
  r.event = ZevRecordedEvent{options, handle, e.zero, e.flags, e.eventId, e.level, e.itemCount,
                             0, 0, nullptr};
  if (e.itemCount > 0) {
    if (e.itemLengths != nullptr) r.event.itemLength = e.itemLengths[0];
    if (e.itemTypes != nullptr) r.event.itemType = e.itemTypes[0];
    if (const char* text = item_text(e, 0)) r.text = text;
  }
  r.event.text = r.text.c_str();
}

// Entry 10. Returns 1 without a name or handle pointer, or the configured
// failure; 0 otherwise.
uint32_t __cdecl zev_register(uint32_t flags, const char* name, uint32_t* handle) {
  std::lock_guard<std::mutex> guard(lock);
  ++calls.registerCalls;
  calls.registerFlags = flags;
  std::snprintf(calls.registerName, sizeof calls.registerName, "%s", name ? name : "");
  if (config.registerResult != 0) return config.registerResult;
  if (name == nullptr || handle == nullptr) return 1;
  // The same name registered again keeps its handle.
  for (size_t i = 0; i < components.size(); ++i) {
    if (components[i] == name) {
      *handle = static_cast<uint32_t>(i + 1);
      return 0;
    }
  }
  components.emplace_back(name);
  *handle = static_cast<uint32_t>(components.size());
  return 0;
}

// Entry 11: one threshold for every component. Returns 1 without a level
// pointer, or the configured failure; 0 otherwise.
uint32_t __cdecl zev_level(uint32_t options, const uint32_t* handle, uint32_t* level) {
  std::lock_guard<std::mutex> guard(lock);
  ++calls.levelCalls;
  calls.levelOptions = options;
  calls.levelHandle = handle ? *handle : 0;
  if (level == nullptr) return 1;
  *level = read_threshold();
  configure_output();
  return config.levelResult;
}

// Entry 13. Returns 1 without a record; 0 otherwise.
uint32_t __cdecl zev_emit(uint32_t options, const uint32_t* handle, const ZevEvent* event) {
  std::lock_guard<std::mutex> guard(lock);
  ++calls.emitCalls;
  if (event == nullptr) return 1;
  uint32_t h = handle ? *handle : 0;
  record(options, h, *event);
  write_line(h, *event);
  return 0;
}

void* const table[ZEV_ENTRY_COUNT] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr,
    reinterpret_cast<void*>(zev_register),  // 10
    reinterpret_cast<void*>(zev_level),     // 11
    nullptr,
    reinterpret_cast<void*>(zev_emit),  // 13
    nullptr, nullptr,
};

}  // namespace

extern "C" {

// The function table, owned by the library for the life of the process.
// Returns null only when a test asked for it (ZevTestConfig::noTable).
void* const* GET_ZEV_FUNCS(void) {
  std::lock_guard<std::mutex> guard(lock);
  return config.noTable ? nullptr : table;
}

// Cannot fail.
uint32_t ZEV_TEST_EVENT_COUNT(void) {
  std::lock_guard<std::mutex> guard(lock);
  return static_cast<uint32_t>(recorded.size());
}

// Returns null past the last event.
const ZevRecordedEvent* ZEV_TEST_EVENT(uint32_t index) {
  std::lock_guard<std::mutex> guard(lock);
  return index < recorded.size() ? &recorded[index].event : nullptr;
}

// Cannot fail.
void ZEV_TEST_GET_CALLS(ZevCalls* out) {
  std::lock_guard<std::mutex> guard(lock);
  if (out != nullptr) *out = calls;
}

// Cannot fail.
void ZEV_TEST_CONFIGURE(const ZevTestConfig* c) {
  std::lock_guard<std::mutex> guard(lock);
  config = c ? *c : ZevTestConfig{};
}

// Cannot fail.
void ZEV_TEST_RESET(void) {
  std::lock_guard<std::mutex> guard(lock);
  recorded.clear();
  calls = ZevCalls{};
  config = ZevTestConfig{};
}

}  // extern "C"
