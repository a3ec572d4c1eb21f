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

#include <cstdint>

namespace vetaid {

enum TraceLevel : uint32_t {
  TRACE_DEBUG = 0,    // marshalling detail
  TRACE_INFO = 1,     // entry of every bridge call; component lifecycle
  TRACE_WARNING = 2,  // non-zero return codes and failed HRESULTs
  TRACE_ERROR = 3,    // a text item too long to convert
  TRACE_FATAL = 4,    // the component could not be created
};

// The threshold written by the trace library's level query; starts at
// 0xFFFFFFFF. Defined in trace/trace.cpp.
extern uint32_t traceLevel;

// True when a message at `level` passes the threshold (unsigned compare).
inline bool trace_enabled(uint32_t level) noexcept { return level >= traceLevel; }

// Formats and emits one message; callers go through the entry points below,
// which test the level first. Drops the message silently when memory for
// formatting is short. Cannot fail otherwise.
void trace_message(uint32_t level, const wchar_t* format, ...) noexcept;

// Hands one zero-terminated ANSI text to the trace library as an event.
// Tests the level again. Cannot fail (the trace library's result is ignored).
void trace_emit(uint32_t level, uint32_t eventId, const char* text) noexcept;

// The five entry points, one per level.
template <typename... Args>
inline void trace_debug(const wchar_t* format, Args... args) noexcept {
  if (trace_enabled(TRACE_DEBUG)) trace_message(TRACE_DEBUG, format, args...);
}
template <typename... Args>
inline void trace_info(const wchar_t* format, Args... args) noexcept {
  if (trace_enabled(TRACE_INFO)) trace_message(TRACE_INFO, format, args...);
}
template <typename... Args>
inline void trace_warning(const wchar_t* format, Args... args) noexcept {
  if (trace_enabled(TRACE_WARNING)) trace_message(TRACE_WARNING, format, args...);
}
template <typename... Args>
inline void trace_error(const wchar_t* format, Args... args) noexcept {
  if (trace_enabled(TRACE_ERROR)) trace_message(TRACE_ERROR, format, args...);
}
template <typename... Args>
inline void trace_fatal(const wchar_t* format, Args... args) noexcept {
  if (trace_enabled(TRACE_FATAL)) trace_message(TRACE_FATAL, format, args...);
}

}  // namespace vetaid
