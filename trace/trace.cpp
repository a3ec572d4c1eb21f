// The trace channel: the export `vetaid`, which connects it to zevlib.dll,
// and the formatting and emitting of messages.
#include "trace/trace.h"

#include <windows.h>

#include <cstdarg>
#include <cstddef>

#include "common/holders.h"
#include "trace/trace_format.h"

namespace vetaid {

void* traceModule = nullptr;
void* const* traceFuncs = nullptr;
uint32_t traceHandle = 0;
uint32_t traceLevel = 0xFFFFFFFF;

namespace {

constexpr uint32_t LEVEL_NONE = 0xFFFFFFFF;
constexpr uint32_t LEVEL_FLAG = 0x1000;  // carried in the event's flags word

constexpr uint32_t REGISTER_FLAGS = 0x40000000;
constexpr char COMPONENT_NAME[] = "QZ.COBOL.NETHELP";
constexpr uint32_t ITEM_TEXT = 1;

// Entries of the trace library's table that the channel calls: three 32-bit
// words in, one out, cdecl.
constexpr size_t ENTRY_REGISTER = 10;
constexpr size_t ENTRY_LEVEL = 11;
constexpr size_t ENTRY_EMIT = 13;

// The trace event handed to the emit entry (TraceEvent, vetaid.h). Every
// event carries exactly one item, so the three arrays it points to have one
// element each.
static_assert(sizeof(TraceEvent) == 32);
static_assert(offsetof(TraceEvent, zero) == 0);
static_assert(offsetof(TraceEvent, flags) == 4);
static_assert(offsetof(TraceEvent, eventId) == 8);
static_assert(offsetof(TraceEvent, level) == 12);
static_assert(offsetof(TraceEvent, itemCount) == 16);
static_assert(offsetof(TraceEvent, itemLengths) == 20);
static_assert(offsetof(TraceEvent, itemTypes) == 24);
static_assert(offsetof(TraceEvent, itemData) == 28);

using RegisterFn = uint32_t(__cdecl*)(uint32_t flags, const char* name, uint32_t* handle);
using LevelFn = uint32_t(__cdecl*)(uint32_t zero, uint32_t* handle, uint32_t* level);
using EmitFn = uint32_t(__cdecl*)(uint32_t zero, uint32_t* handle, const TraceEvent* event);

template <typename Fn>
Fn entry(size_t index) noexcept {
  return reinterpret_cast<Fn>(traceFuncs[index]);
}

}  // namespace

extern "C" int32_t vetaid() noexcept {
  traceModule = LoadLibraryA("zevlib.dll");
  if (traceModule == nullptr) return 0;
  using GetFuncsFn = void* const*(__cdecl*)();
  auto getFuncs = reinterpret_cast<GetFuncsFn>(
      reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(traceModule), "GET_ZEV_FUNCS")));
  if (getFuncs == nullptr) return 0;
  traceFuncs = getFuncs();
  // Without a table, or without the two entries called here, the channel
  // is (again) unconnected: a threshold from an earlier call must not let
  // messages through to a table that is gone.
  if (traceFuncs == nullptr || traceFuncs[ENTRY_REGISTER] == nullptr ||
      traceFuncs[ENTRY_LEVEL] == nullptr) {
    traceLevel = LEVEL_NONE;
    return 0;
  }
  uint32_t registered = entry<RegisterFn>(ENTRY_REGISTER)(REGISTER_FLAGS, COMPONENT_NAME, &traceHandle);
  if (registered != 0) return static_cast<int32_t>(registered);
  return static_cast<int32_t>(entry<LevelFn>(ENTRY_LEVEL)(0, &traceHandle, &traceLevel));
}

char* trace_to_ansi(unsigned codePage, const wchar_t* text, size_t count, size_t* bytes) noexcept {
  *bytes = 0;
  if (count > TRACE_MAX_CHARS + 1) return nullptr;
  int n = static_cast<int>(count);
  if (n == 0) return nullptr;
  int need = WideCharToMultiByte(codePage, 0, text, n, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return nullptr;
  UniqueLocal block(LocalAlloc(LMEM_FIXED, static_cast<SIZE_T>(need)));
  if (!block) return nullptr;
  char* ansi = static_cast<char*>(block.get());
  if (WideCharToMultiByte(codePage, 0, text, n, ansi, need, nullptr, nullptr) != need) return nullptr;
  *bytes = static_cast<size_t>(need);
  return static_cast<char*>(block.release());
}

void trace_message(uint32_t level, const wchar_t* format, ...) noexcept {
  if (!trace_enabled(level)) return;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  auto end_args = scope_exit([&] {
    va_end(again);
    va_end(args);
  });

  size_t n = trace_format(nullptr, 0, format, args);
  if (n == TRACE_FORMAT_TOO_LONG) return;
  UniqueLocal wide(LocalAlloc(LMEM_FIXED, (n + 1) * sizeof(wchar_t)));
  if (!wide) return;
  auto* text = static_cast<wchar_t*>(wide.get());
  trace_format(text, n + 1, format, again);

  // The terminator is converted with the text, so the block ends in one.
  size_t bytes = 0;
  UniqueLocal ansi(trace_to_ansi(CP_ACP, text, n + 1, &bytes));
  if (!ansi) return;
  trace_emit(level, 0, static_cast<const char*>(ansi.get()));
}

void trace_emit(uint32_t level, uint32_t eventId, const char* text) noexcept {
  if (level < traceLevel) return;
  if (traceFuncs == nullptr || traceFuncs[ENTRY_EMIT] == nullptr || text == nullptr) return;
  const uint32_t length = static_cast<uint32_t>(lstrlenA(text));
  const uint32_t type = ITEM_TEXT;
  const char* const data = text;
  const TraceEvent event{0,       traceLevel & LEVEL_FLAG, eventId, traceLevel & ~LEVEL_FLAG,
                         1,       &length,                 &type,   &data};
  uint32_t handle = traceHandle;
  entry<EmitFn>(ENTRY_EMIT)(0, &handle, &event);
}

}  // namespace vetaid
