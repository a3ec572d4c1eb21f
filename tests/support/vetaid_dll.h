// Test access to vetaid.dll the way a compiler has it: the DLL is loaded once
// by name from the test program's directory, and every export is looked up by
// its undecorated name.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

namespace vetaid::test {

// The loaded vetaid.dll; loaded on first use and kept for the process.
HMODULE vetaid_dll();

// The address of export `name`, or null. Tests use the macro below, which
// also fails the test when the name is missing.
FARPROC vetaid_proc(const char* name);

// Typed lookup: `auto f = vetaid_export<int(int)>("name");` gives a cdecl
// function pointer.
template <typename Sig>
Sig* vetaid_export(const char* name) {
  return reinterpret_cast<Sig*>(reinterpret_cast<void*>(vetaid_proc(name)));
}

}  // namespace vetaid::test

// Declares `var` as the export `name` with signature `sig`; a missing export
// fails the current test at once.
#define VETAID_EXPORT(var, sig, name)                                  \
  auto var = ::vetaid::test::vetaid_export<sig>(name);                 \
  ASSERT_NE(var, nullptr) << "vetaid.dll does not export " << (name)
