// The allocation hook and the failure reports; see alloc.h.
#include "perform/alloc.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace vetaid {

namespace {

uint32_t failAfter = 0;  // 0: off; else the allocation that fails, counted down
bool failing = false;    // the countdown has run out
uint32_t calls = 0;

// True when this allocation is to fail as exhausted memory would.
bool fail_now() noexcept {
  ++calls;
  if (failAfter != 0 && --failAfter == 0) failing = true;
  if (!failing) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

void* mem_alloc(size_t size) noexcept { return fail_now() ? nullptr : std::malloc(size ? size : 1); }

void* mem_calloc(size_t count, size_t size) noexcept {
  return fail_now() ? nullptr : std::calloc(count ? count : 1, size ? size : 1);
}

void* mem_realloc(void* block, size_t size) noexcept {
  return fail_now() ? nullptr : std::realloc(block, size ? size : 1);
}

void mem_free(void* block) noexcept { std::free(block); }

void mem_fail_in(const char* what) noexcept {
  char text[96];
  std::snprintf(text, sizeof text, "Memory allocation error in %s", what);
  if (errno == 0) errno = ENOMEM;
  std::perror(text);
  std::exit(1);
}

void mem_fail_bytes(uint64_t size) noexcept {
  char digits[24];
  *std::to_chars(digits, digits + sizeof digits - 1, size).ptr = '\0';
  std::fprintf(stderr, "Error allocating %s bytes of memory\n", digits);
  std::fflush(stderr);
  std::exit(1);
}

void mem_fail_countdown(uint32_t n) noexcept {
  failAfter = n;
  failing = false;
}

uint32_t mem_alloc_calls() noexcept { return calls; }

void mem_assert_failed(const char* where, const char* what) noexcept {
  std::fprintf(stderr, "vetaid: %s: %s\n", where, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vetaid
