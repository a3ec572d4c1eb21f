// Counting of live BSTRs and SAFEARRAYs, and failure injection, for tests of
// vetaid.dll.
//
// olecount_install() patches vetaid.dll's import table so that its calls of
// the OLE Automation string and array functions go through counting
// wrappers. The fake component (fake_typeinfo.h) allocates and frees through
// the same wrappers, so a BSTR that the library makes and the fake frees, or
// the other way round, balances. A BSTR freed inside SafeArrayDestroy leaves
// the count with its array. Freeing a pointer that is not live (a double
// free, or a foreign one) counts as a bad free.
//
// Failure injection: olecount_fail(fn, n, hr) makes the n-th call from now
// (1 = the next) of `fn` fail: allocating functions return null (or
// E_OUTOFMEMORY), the others return `hr` without doing anything.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>

namespace vetaid::test {

enum class OleFn {
  SysAllocString,
  SysAllocStringLen,
  SysAllocStringByteLen,
  SysFreeString,
  SafeArrayCreate,
  SafeArrayCreateVector,
  SafeArrayCopy,
  SafeArrayDestroy,
  SafeArrayRedim,
  SafeArrayLock,
  SafeArrayUnlock,
  SafeArrayGetLBound,
  SafeArrayGetUBound,
  SafeArrayGetVartype,
  SafeArrayGetElement,
  SafeArrayPutElement,
  Count,
};

struct OleCounts {
  long bstrs;     // live BSTRs
  long arrays;    // live SAFEARRAYs
  long badFrees;  // frees of pointers that were not live
};

// Patches vetaid.dll's imports (once per process). Cannot fail; ends the
// test program when the import table cannot be patched.
void olecount_install();

// The counts now.
OleCounts olecount_now();

// Makes the n-th call of `fn` from now fail with `hr` (allocators: null).
// n = 0 cancels. One pending failure per function.
void olecount_fail(OleFn fn, int n, HRESULT hr = E_OUTOFMEMORY);
// Cancels every pending failure.
void olecount_clear_failures();
// Calls of `fn` since the process started (through the wrappers).
long olecount_calls(OleFn fn);

// Redirects vetaid.dll's import of `function` from `dll` to `replacement`
// (a function of the same signature and calling convention) and returns what
// the import called before, or null when vetaid.dll does not import it.
// Redirecting to the returned value undoes it.
void* import_redirect(const char* dll, const char* function, void* replacement);

// The counting wrappers, for the fake and for tests that build arrays.
BSTR counted_SysAllocString(const OLECHAR* s);
BSTR counted_SysAllocStringLen(const OLECHAR* s, UINT n);
void counted_SysFreeString(BSTR s);
SAFEARRAY* counted_SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
HRESULT counted_SafeArrayDestroy(SAFEARRAY* a);

}  // namespace vetaid::test
