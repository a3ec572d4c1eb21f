// Every block the analysis core holds comes from here: one hook in front of
// the standard library's allocation, the two ways the library reports
// exhausted memory, and a countdown with which tests make the n-th
// allocation fail.
//
// The failure reports end the process with exit status 1 and are the only
// two texts the library prints for exhausted memory:
//   "Memory allocation error in <export>: <system error text>" (perror
//   form; collection and analysis, naming the export that was running)
//   "Error allocating <size> bytes of memory" (the perform graph)
//
// Preconditions of the core's internal routines are checked with
// PERFORM_ASSERT in the sanitizer and fuzz builds (VETAID_ASSERTS); the
// DLL's release build compiles them away.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vetaid {

// malloc, calloc, realloc and free through the hook. The first three return
// null when memory is short (or the countdown says so); they never end the
// process themselves. mem_alloc(0) gives a one-byte block. mem_free ignores
// null. Cannot fail otherwise.
void* mem_alloc(size_t size) noexcept;
void* mem_calloc(size_t count, size_t size) noexcept;
void* mem_realloc(void* block, size_t size) noexcept;
void mem_free(void* block) noexcept;

// Ends the process: "Memory allocation error in <what>" with the system's
// error text (ENOMEM when none is set), exit status 1.
[[noreturn]] void mem_fail_in(const char* what) noexcept;

// Ends the process: "Error allocating <size> bytes of memory", exit status 1.
[[noreturn]] void mem_fail_bytes(uint64_t size) noexcept;

// Test seam: the n-th allocation from now (mem_alloc, mem_calloc or
// mem_realloc; 1 is the next one) fails as exhausted memory would, and every
// one after it too until the countdown is set again; 0 turns it off.
void mem_fail_countdown(uint32_t n) noexcept;

// The number of allocations made through the hook since the process
// started, so that a test can learn how many a step makes. Cannot fail.
uint32_t mem_alloc_calls() noexcept;

// Reports a broken precondition ("vetaid: <where>: <what>") and aborts.
[[noreturn]] void mem_assert_failed(const char* where, const char* what) noexcept;

}  // namespace vetaid

#if defined(VETAID_ASSERTS)
#define PERFORM_ASSERT(cond, what) \
  ((cond) ? (void)0 : ::vetaid::mem_assert_failed(__func__, what))
#else
#define PERFORM_ASSERT(cond, what) ((void)0)
#endif
