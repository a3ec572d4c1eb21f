// The trace channel through which the .NET bridge reports what it does.
//
// `vetaid` (the export) connects the channel to the trace library
// zevlib.dll; from then on every message at or above the threshold that the
// trace library gave is formatted and handed to it as one text item of a
// trace event. Before that, or without the trace library, the threshold is
// 0xFFFFFFFF and every message is dropped.
//
// Cost: a message below the threshold is one unsigned comparison, made
// inline by the five entry points below; its format is not expanded and
// nothing is allocated. That matters because level 0 reports every element
// of every signature the bridge marshals.
//
// Formats are UTF-16 printf-style: %s takes a UTF-16 string (a null one is
// allowed), %d and %i a signed 32-bit integer, %X a 32-bit value in
// upper-case hexadecimal (HRESULTs, interface pointers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vetaid.h"

namespace vetaid {

enum TraceLevel : uint32_t {
  TRACE_DEBUG = 0,    // marshalling detail
  TRACE_INFO = 1,     // entry of every bridge call; component lifecycle
  TRACE_WARNING = 2,  // non-zero return codes and failed HRESULTs
  TRACE_ERROR = 3,    // a text item too long to convert
  TRACE_FATAL = 4,    // the component could not be created
};

// The channel's four process-wide values, set only by `vetaid` and never
// released. Defined in trace/trace.cpp.
extern void* traceModule;          // HMODULE of zevlib.dll, never unloaded
extern void* const* traceFuncs;    // GET_ZEV_FUNCS's table, owned by zevlib.dll
extern uint32_t traceHandle;       // written by the registration; starts at 0
// The threshold written by the trace library's level query; starts at
// 0xFFFFFFFF.
extern uint32_t traceLevel;

// The export `vetaid` (vetaid.h) connects the channel. It returns 0 when
// zevlib.dll or its GET_ZEV_FUNCS is missing or gives no table, the
// registration's result when that is not 0, else the level query's result.

// True when a message at `level` passes the threshold (unsigned compare).
inline bool trace_enabled(uint32_t level) noexcept { return level >= traceLevel; }

// Formats and emits one message; callers go through the entry points below,
// which test the level first. Drops the message silently when memory for
// formatting is short. Cannot fail otherwise.
void trace_message(uint32_t level, const wchar_t* format, ...) noexcept;

// Hands one zero-terminated ANSI text to the trace library as an event.
// Tests the level again. Cannot fail (the trace library's result is ignored).
void trace_emit(uint32_t level, uint32_t eventId, const char* text) noexcept;

// Converts the first `count` UTF-16 characters of `text` (which include its
// terminator when the result is to be one) to code page `codePage`, into a
// LocalAlloc block sized from the converted length, so that a multi-byte
// code page neither cuts a character nor writes past the block. Stores the
// byte count in *bytes. Returns null when memory is short or the conversion
// fails; the caller frees the block with LocalFree.
char* trace_to_ansi(unsigned codePage, const wchar_t* text, size_t count, size_t* bytes) noexcept;

namespace detail {
// Arguments reach trace_message through C varargs, where the format reads
// each as one 32-bit word: a 64-bit integer or a double would shift every
// argument after it.
template <typename... Args>
constexpr bool trace_args_are_words =
    ((sizeof(Args) <= 4 && (std::is_integral_v<Args> || std::is_enum_v<Args> ||
                            std::is_pointer_v<Args> || std::is_null_pointer_v<Args>)) &&
     ...);
}  // namespace detail

// The five entry points, one per level.
template <typename... Args>
inline void trace_debug(const wchar_t* format, Args... args) noexcept {
  static_assert(detail::trace_args_are_words<Args...>, "trace arguments are 32-bit words");
  if (trace_enabled(TRACE_DEBUG)) trace_message(TRACE_DEBUG, format, args...);
}
template <typename... Args>
inline void trace_info(const wchar_t* format, Args... args) noexcept {
  static_assert(detail::trace_args_are_words<Args...>, "trace arguments are 32-bit words");
  if (trace_enabled(TRACE_INFO)) trace_message(TRACE_INFO, format, args...);
}
template <typename... Args>
inline void trace_warning(const wchar_t* format, Args... args) noexcept {
  static_assert(detail::trace_args_are_words<Args...>, "trace arguments are 32-bit words");
  if (trace_enabled(TRACE_WARNING)) trace_message(TRACE_WARNING, format, args...);
}
template <typename... Args>
inline void trace_error(const wchar_t* format, Args... args) noexcept {
  static_assert(detail::trace_args_are_words<Args...>, "trace arguments are 32-bit words");
  if (trace_enabled(TRACE_ERROR)) trace_message(TRACE_ERROR, format, args...);
}
template <typename... Args>
inline void trace_fatal(const wchar_t* format, Args... args) noexcept {
  static_assert(detail::trace_args_are_words<Args...>, "trace arguments are 32-bit words");
  if (trace_enabled(TRACE_FATAL)) trace_message(TRACE_FATAL, format, args...);
}

}  // namespace vetaid
