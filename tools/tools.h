// The operating-system utilities: the VA_ exports and the seams their tests
// use.
//
// VA_TEMP_DIR and VA_GET_EXPORTS call a tools_ function with the system's
// own routines. A test program links these sources directly and passes
// routines of its own where Wine cannot show a path the library must
// handle: Wine's
// tempnam names files differently from the Windows run-time and gives up on
// a missing TMP directory, and its LoadLibraryExA refuses every file that its
// ImageLoad would not already have mapped, so the library's fallback to the
// image layout is reached only with a stand-in ImageLoad that fails.
#pragma once

#include <windows.h>
#include <imagehlp.h>
#include <oleauto.h>

#include <cstdint>

#include "vetaid.h"

// The exports are declared in vetaid.h. VA_EXEC_PROGRAM runs the command
// line made of the `length` bytes at `text` (a NUL among them ends it).
// VA_GET_EXPORTS returns null as tools_get_exports does. VA_FIND_ILASM and
// VA_FIND_PROGRAM copy the tool's full path into the caller's text item,
// whose size the length item gives and which it then counts; they return -1
// without writing when the registry does not name the tool's directory, and
// -1 with the length item set to 0 when the tool is not found there.

namespace vetaid {

// --- temporary directory ----------------------------------------------------

// How a temporary name is made and released; the system's is the C
// run-time's _tempnam and free.
struct TempNamer {
  char* (*make)(const char* dir, const char* prefix);
  void (*release)(char* name);
};
extern const TempNamer SYSTEM_TEMP_NAMER;

// The directory part of the name `namer` makes for "." and "temp_il", full
// and long, with its trailing backslash, as a new BSTR. Returns null when no
// name is made, when a path call fails or its result would not fit in
// MAX_PATH bytes, or when memory is short.
BSTR tools_temp_dir(const TempNamer& namer) noexcept;

// --- export listing ---------------------------------------------------------

// How a library is opened and closed; the system's are ImageLoad (after a
// check of the file's headers against its size) and LoadLibraryExA with
// DONT_RESOLVE_DLL_REFERENCES.
struct ExportLoader {
  LOADED_IMAGE* (*image_load)(const char* name);
  void (*image_unload)(LOADED_IMAGE* image);
  HMODULE (*load_library)(const char* name);
  void (*free_library)(HMODULE module);
};
extern const ExportLoader SYSTEM_EXPORT_LOADER;

// VA_GET_EXPORTS with the given loader; the block is this module's one held
// block. Returns null when the file cannot be opened, is malformed, has an
// export directory at RVA 0 or without names, or when memory is short;
// nothing is held then.
void* tools_get_exports(const char* name, const ExportLoader& loader) noexcept;

}  // namespace vetaid
