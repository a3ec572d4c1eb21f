// zevlib.dll: our own small trace library.
//
// A program gets its function table from the export GET_ZEV_FUNCS and uses
// three entries of it, each a cdecl function of three 32-bit words:
//
//   entry 10  register a component: (flags, zero-terminated name, handle out);
//             writes a fresh handle and returns 0
//   entry 11  query the threshold: (0, handle in, threshold out); writes the
//             threshold and returns 0
//   entry 13  emit an event: (0, handle in, event record); appends the event
//             as one text line and returns 0
//
// The threshold is read from the environment variable ZEV_TRACE_LEVEL at each
// level query: a number (decimal, or hexadecimal with 0x); unset or not a
// number means tracing is off, reported as 0xFFFFFFFF, a threshold that lets
// nothing through. Events go, one line each, to the file named by
// ZEV_TRACE_FILE (appended to; also read at each level query), or to
// standard error when it is unset:
//
//   2026-12-22 16:30:01.123 QZ.COBOL.NETHELP 2 NET_isClass 'System.String'
//
// that is local time, the component's name, the record's level word and the
// text items separated by spaces.
//
// For tests the library also keeps every event in memory, copied at emit
// time, with a few extra exports (ZEV_TEST_*) to read them back, reset them
// and make the three calls fail. A test reaches them through ZevTestApi
// below, which finds the zevlib.dll that the process has loaded (or loads it
// from the standard search).
#pragma once

#include <cstdint>

#include "vetaid.h"

// Function-table entries that zevlib.dll fills; the others are null.
enum : uint32_t {
  ZEV_ENTRY_REGISTER = 10,
  ZEV_ENTRY_LEVEL = 11,
  ZEV_ENTRY_EMIT = 13,
  ZEV_ENTRY_COUNT = 16,
};

// Item type of a text item: zero-terminated ANSI text.
constexpr uint32_t ZEV_ITEM_TEXT = 1;

// The event record handed to entry 13 is the trace channel's TraceEvent
// (vetaid.h): zero, flags, event number, level, the number of items n, then
// the addresses of n item lengths (text: without its terminating zero), n
// item types (ZEV_ITEM_TEXT) and n item addresses.
using ZevEvent = TraceEvent;

// One event as the test exports show it: the record's words and its first
// item, copied when entry 13 was called.
struct ZevRecordedEvent {
  uint32_t options;     // first argument of the emit call
  uint32_t handle;      // the word that the handle argument pointed at
  uint32_t zero;        // record words, as received
  uint32_t flags;
  uint32_t eventId;
  uint32_t level;
  uint32_t itemCount;
  uint32_t itemLength;  // first item's length word (0 without items)
  uint32_t itemType;    // first item's type word (0 without items)
  const char* text;     // first text item up to its terminator, copied;
                        // "" when there is none; valid until ZEV_TEST_RESET
};

// What the three entries have been asked since the last reset.
struct ZevCalls {
  uint32_t registerCalls;
  uint32_t levelCalls;
  uint32_t emitCalls;
  uint32_t registerFlags;   // arguments of the last registration
  char registerName[64];    // its name, cut to 63 bytes
  uint32_t levelOptions;    // first argument of the last level query
  uint32_t levelHandle;     // the handle word it was given
};

// Settings that make the library misbehave on purpose; all 0 after a reset.
struct ZevTestConfig {
  uint32_t registerResult;  // non-zero: registration returns it, writes no handle
  uint32_t levelResult;     // non-zero: the level query returns it (the
                            // threshold is still written)
  uint32_t noTable;         // non-zero: GET_ZEV_FUNCS returns null
};

extern "C" {
// The function table: ZEV_ENTRY_COUNT entries. Null when a test set noTable.
typedef void* const* (*ZevGetFuncs)(void);
// Number of events recorded since the last reset.
typedef uint32_t (*ZevTestEventCount)(void);
// Event `index` (0 is the oldest), or null past the end.
typedef const ZevRecordedEvent* (*ZevTestEvent)(uint32_t index);
// Copies the call counts into *out.
typedef void (*ZevTestGetCalls)(ZevCalls* out);
// Takes a copy of *config (null: all 0).
typedef void (*ZevTestConfigure)(const ZevTestConfig* config);
// Forgets events, counts and settings; handles stay valid.
typedef void (*ZevTestReset)(void);
}

#if defined(_WIN32) && !defined(ZEVLIB_BUILDING)
#include <windows.h>

#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

// The test exports of the zevlib.dll that this process uses. Construct it
// after the code under test may have loaded the library; it loads it by
// name otherwise. Ends the process when zevlib.dll cannot be found.
struct ZevTestApi {
  ZevGetFuncs getFuncs;
  ZevTestEventCount eventCount;
  ZevTestEvent event;
  ZevTestGetCalls getCalls;
  ZevTestConfigure configure;
  ZevTestReset reset;

  ZevTestApi() {
    HMODULE m = GetModuleHandleA("zevlib.dll");
    if (m == nullptr) m = LoadLibraryA("zevlib.dll");
    if (m == nullptr) {
      std::fprintf(stderr, "cannot load zevlib.dll (error %lu)\n", GetLastError());
      std::exit(2);
    }
    getFuncs = find<ZevGetFuncs>(m, "GET_ZEV_FUNCS");
    eventCount = find<ZevTestEventCount>(m, "ZEV_TEST_EVENT_COUNT");
    event = find<ZevTestEvent>(m, "ZEV_TEST_EVENT");
    getCalls = find<ZevTestGetCalls>(m, "ZEV_TEST_GET_CALLS");
    configure = find<ZevTestConfigure>(m, "ZEV_TEST_CONFIGURE");
    reset = find<ZevTestReset>(m, "ZEV_TEST_RESET");
  }

  // The text of every recorded event, oldest first.
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < eventCount(); ++i) texts.emplace_back(event(i)->text);
    return texts;
  }

  ZevCalls calls() const {
    ZevCalls c{};
    getCalls(&c);
    return c;
  }

 private:
  template <typename F>
  static F find(HMODULE m, const char* name) {
    FARPROC p = GetProcAddress(m, name);
    if (p == nullptr) {
      std::fprintf(stderr, "zevlib.dll does not export %s\n", name);
      std::exit(2);
    }
    return reinterpret_cast<F>(reinterpret_cast<void*>(p));
  }
};

// Switches tracing on for the calls that follow: sets ZEV_TRACE_LEVEL (and
// ZEV_TRACE_FILE to "NUL", so that lines do not clutter the test output) in
// this process. Takes effect at the next level query, that is the next call
// of vetaid's export `vetaid`.
inline void zev_test_set_threshold(uint32_t threshold) {
  char text[16];
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(threshold));
  SetEnvironmentVariableA("ZEV_TRACE_LEVEL", text);
  SetEnvironmentVariableA("ZEV_TRACE_FILE", "NUL");
}
#endif
