// Any byte string read as a program of the PERFORM-range analysis, in the
// order in which the compiler calls the library: init_pridx,
// init_goto_prfm_list, the procedures in number order (sections, paragraphs
// and labels, each with its GO TOs, PERFORMs, exits and prfm_map calls, and
// paragraph, section and segment ends), ALTER blocks after a segment end,
// fini_goto_prfm_list with enough room for the entry points, the entry
// points and, unless the bytes say otherwise, analyse_performs in mode 0, 1
// or 2.
//
// Every byte string gives a program (running out of bytes reads as zeros),
// and the same bytes always give the same program, so a fuzzer's mutations
// explore programs and a seeded random byte stream reproduces one. Targets
// of GO TOs and PERFORMs lean towards nearby procedures, as in real
// programs, so that ranges overlap, recurse and fall into one another
// often. The result passes script_parse; it is built as a Script so that
// callers can replay it (replay_collect, replay_run) or write it as text
// (replay::script_text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/calls/script.h"

namespace vetaid::fuzzing {

// The program that `data` describes. Throws nothing but std::bad_alloc.
replay::Script program_from_bytes(const uint8_t* data, size_t size);

// A small deterministic byte stream (xorshift64*), for making reproducible
// programs from a seed. Cannot fail.
struct SeededBytes {
  uint64_t state;
  explicit SeededBytes(uint64_t seed) noexcept : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint8_t next() noexcept {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return uint8_t((state * 0x2545F4914F6CDD1Dull) >> 56);
  }
};

}  // namespace vetaid::fuzzing
