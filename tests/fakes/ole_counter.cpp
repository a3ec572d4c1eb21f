/*
 * Counts live BSTRs and SAFEARRAYs by overwriting import table entries with wrappers that keep
 * sets of live pointers. Each wrapper first asks failing(), which counts the call and may choose
 * it to fail, then calls the real function through a pointer taken with GetProcAddress, then
 * updates the shared State. olecount_install() does the patching and has to run before the
 * library's calls are seen here; the counted_ functions enter the same wrappers directly, so
 * memory may be made on one side and freed on the other. import_redirect() reuses the patching for
 * other imports of the DLL.
 */
#include "tests/fakes/ole_counter.h"

#include "tests/support/vetaid_dll.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vetaid::test {
namespace {

// A failure waiting to happen. A countdown of 0 means none is waiting, so a default Pending is
// also the cancelled state.
struct Pending {
  int countdown = 0;
  HRESULT hr = E_OUTOFMEMORY;
};

// Pointers sit in the sets from a successful allocation until the matching free. The two arrays
// are indexed by OleFn, with Count as their size, so a new function has to go before Count.
struct State {
  std::set<BSTR> bstrs;
  std::set<SAFEARRAY*> arrays;
  long badFrees = 0;
  Pending pending[static_cast<int>(OleFn::Count)];
  long calls[static_cast<int>(OleFn::Count)] = {};
};

// A local static is built at first use, so the state is ready no matter which caller comes first.
State& state() {
  static State s;
  return s;
}

// True when this call of `fn` is the one chosen to fail; counts the call.
bool failing(OleFn fn, HRESULT* hr = nullptr) {
  State& s = state();
  const int i = static_cast<int>(fn);
  ++s.calls[i];
  Pending& p = s.pending[i];
  // With a countdown of 3 the next two calls pass and leave 2, then 1; the third reaches 0 and
  // fails. The 0 then stops the test at its first half, so later calls pass again until a new
  // failure is set.
  if (p.countdown > 0 && --p.countdown == 0) {
    if (hr) *hr = p.hr;
    return true;
  }
  return false;
}

// The real functions, looked up once in oleaut32.dll.
template <typename F>
F real(const char* name) {
  // The handle is kept per function type F, not once for all; loading a library that is already
  // loaded gives the same module.
  static HMODULE oleaut = LoadLibraryA("oleaut32.dll");
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(oleaut, name)));
}

// These pointers must not come from the import table: the test program's own imports are patched
// too, and a wrapper that called through them would end up calling itself.
#define REAL(name) static const auto real_##name = real<decltype(&::name)>(#name)

REAL(SysAllocString);
REAL(SysAllocStringLen);
REAL(SysAllocStringByteLen);
REAL(SysFreeString);
REAL(SafeArrayCreate);
REAL(SafeArrayCreateVector);
REAL(SafeArrayCopy);
REAL(SafeArrayDestroy);
REAL(SafeArrayRedim);
REAL(SafeArrayLock);
REAL(SafeArrayUnlock);
REAL(SafeArrayGetLBound);
REAL(SafeArrayGetUBound);
REAL(SafeArrayGetVartype);
REAL(SafeArrayGetElement);
REAL(SafeArrayPutElement);

// Null, the result of a failed allocation, is never entered, so the count stays that of real
// pointers.
BSTR track(BSTR b) {
  if (b) state().bstrs.insert(b);
  return b;
}
SAFEARRAY* track(SAFEARRAY* a) {
  if (a) state().arrays.insert(a);
  return a;
}

// Tests the feature flag as well as the data pointer, because only then may the data be read as an
// array of BSTR.
bool holds_bstrs(SAFEARRAY* a) { return a && (a->fFeatures & FADF_BSTR) && a->pvData; }

// The BSTR elements from index `first` (0-based in the data) on.
std::vector<BSTR> bstr_elements(SAFEARRAY* a, ULONG first) {
  std::vector<BSTR> out;
  if (!holds_bstrs(a) || a->cDims == 0) return out;
  ULONG total = 1;
  // The element count is the product over all dimensions, so 2 by 3 gives 6 strings.
  for (USHORT d = 0; d < a->cDims; ++d) total *= a->rgsabound[d].cElements;
  for (ULONG i = first; i < total; ++i) out.push_back(static_cast<BSTR*>(a->pvData)[i]);
  return out;
}

// Strings that were never tracked, such as copies oleaut32 made itself, are simply not found, and
// nulls likewise. Neither counts as a bad free.
void forget_bstrs(const std::vector<BSTR>& freed) {
  for (BSTR b : freed) state().bstrs.erase(b);
}

BSTR WINAPI w_SysAllocString(const OLECHAR* s) {
  if (failing(OleFn::SysAllocString)) return nullptr;
  return track(real_SysAllocString(s));
}
BSTR WINAPI w_SysAllocStringLen(const OLECHAR* s, UINT n) {
  if (failing(OleFn::SysAllocStringLen)) return nullptr;
  return track(real_SysAllocStringLen(s, n));
}
BSTR WINAPI w_SysAllocStringByteLen(LPCSTR s, UINT n) {
  if (failing(OleFn::SysAllocStringByteLen)) return nullptr;
  return track(real_SysAllocStringByteLen(s, n));
}
void WINAPI w_SysFreeString(BSTR b) {
  // Called for the count alone. It stands before the null test, so freeing null is counted as a
  // call too.
  failing(OleFn::SysFreeString);
  if (b == nullptr) return;
  if (state().bstrs.erase(b) == 0) {
    ++state().badFrees;
    return;  // freeing it again could corrupt the heap
  }
  real_SysFreeString(b);
}
SAFEARRAY* WINAPI w_SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  if (failing(OleFn::SafeArrayCreate)) return nullptr;
  return track(real_SafeArrayCreate(vt, dims, bounds));
}
SAFEARRAY* WINAPI w_SafeArrayCreateVector(VARTYPE vt, LONG lb, ULONG n) {
  if (failing(OleFn::SafeArrayCreateVector)) return nullptr;
  return track(real_SafeArrayCreateVector(vt, lb, n));
}
HRESULT WINAPI w_SafeArrayCopy(SAFEARRAY* a, SAFEARRAY** out) {
  HRESULT hr = E_OUTOFMEMORY;
  if (failing(OleFn::SafeArrayCopy, &hr)) return hr;
  hr = real_SafeArrayCopy(a, out);
  // Only the new array is tracked. The string copies inside it are made within oleaut32, past the
  // wrappers, and do not show in the BSTR count.
  if (SUCCEEDED(hr) && out) track(*out);
  return hr;
}
HRESULT WINAPI w_SafeArrayDestroy(SAFEARRAY* a) {
  HRESULT hr = E_FAIL;
  if (failing(OleFn::SafeArrayDestroy, &hr)) return hr;
  if (a == nullptr) return real_SafeArrayDestroy(a);
  // An unknown array is refused before anything reads its descriptor, which may already be freed
  // memory.
  if (state().arrays.count(a) == 0) {
    ++state().badFrees;
    return E_INVALIDARG;
  }
  // The element pointers have to be collected first, since the data is gone after the destroy. A
  // locked array gives none, as the real function refuses to destroy it.
  const std::vector<BSTR> elements = a->cLocks == 0 ? bstr_elements(a, 0) : std::vector<BSTR>{};
  hr = real_SafeArrayDestroy(a);
  // On failure both the array and its strings stay in the counts, because they are still live.
  if (SUCCEEDED(hr)) {
    state().arrays.erase(a);
    forget_bstrs(elements);
  }
  return hr;
}
HRESULT WINAPI w_SafeArrayRedim(SAFEARRAY* a, SAFEARRAYBOUND* bound) {
  HRESULT hr = E_FAIL;
  if (failing(OleFn::SafeArrayRedim, &hr)) return hr;
  std::vector<BSTR> dropped;
  // Only shrinking frees strings. Going from 5 elements to 3 drops those at 3 and 4, which must be
  // read before the call releases them.
  if (a && bound && a->cDims == 1 && bound->cElements < a->rgsabound[0].cElements && a->cLocks == 0)
    dropped = bstr_elements(a, bound->cElements);
  hr = real_SafeArrayRedim(a, bound);
  if (SUCCEEDED(hr)) forget_bstrs(dropped);
  return hr;
}
HRESULT WINAPI w_SafeArrayLock(SAFEARRAY* a) {
  HRESULT hr = E_FAIL;
  if (failing(OleFn::SafeArrayLock, &hr)) return hr;
  return real_SafeArrayLock(a);
}
HRESULT WINAPI w_SafeArrayUnlock(SAFEARRAY* a) {
  HRESULT hr = E_FAIL;
  if (failing(OleFn::SafeArrayUnlock, &hr)) return hr;
  return real_SafeArrayUnlock(a);
}
HRESULT WINAPI w_SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* lb) {
  HRESULT hr = E_FAIL;
  if (failing(OleFn::SafeArrayGetLBound, &hr)) return hr;
  return real_SafeArrayGetLBound(a, dim, lb);
}
HRESULT WINAPI w_SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* ub) {
  HRESULT hr = E_FAIL;
  if (failing(OleFn::SafeArrayGetUBound, &hr)) return hr;
  return real_SafeArrayGetUBound(a, dim, ub);
}
HRESULT WINAPI w_SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt) {
  HRESULT hr = E_FAIL;
  if (failing(OleFn::SafeArrayGetVartype, &hr)) return hr;
  return real_SafeArrayGetVartype(a, vt);
}
HRESULT WINAPI w_SafeArrayGetElement(SAFEARRAY* a, LONG* index, void* out) {
  HRESULT hr = E_FAIL;
  if (failing(OleFn::SafeArrayGetElement, &hr)) return hr;
  // For a string array this hands out a fresh copy of the element, not the pointer held in the
  // array.
  hr = real_SafeArrayGetElement(a, index, out);
  // The copy it makes is the caller's to free.
  if (SUCCEEDED(hr) && holds_bstrs(a)) track(*static_cast<BSTR*>(out));
  return hr;
}
HRESULT WINAPI w_SafeArrayPutElement(SAFEARRAY* a, LONG* index, void* value) {
  HRESULT hr = E_FAIL;
  if (failing(OleFn::SafeArrayPutElement, &hr)) return hr;
  BSTR old = nullptr;
  // The real function frees the string it replaces, so its pointer is noted while the slot still
  // holds it. With a lower bound of 1, index 3 is data position 2. The new element is a copy made
  // by oleaut32 and is not tracked.
  if (holds_bstrs(a) && a->cDims == 1 && index) {
    const LONG i = *index - a->rgsabound[0].lLbound;
    if (i >= 0 && ULONG(i) < a->rgsabound[0].cElements) old = static_cast<BSTR*>(a->pvData)[i];
  }
  hr = real_SafeArrayPutElement(a, index, value);
  if (SUCCEEDED(hr) && old) state().bstrs.erase(old);
  return hr;
}

// Pairs an exported name with its wrapper. The name serves only to look up the address that the
// import entries are compared with.
struct Hook {
  const char* name;
  void* wrapper;
};

const Hook hooks[] = {
    {"SysAllocString", reinterpret_cast<void*>(&w_SysAllocString)},
    {"SysAllocStringLen", reinterpret_cast<void*>(&w_SysAllocStringLen)},
    {"SysAllocStringByteLen", reinterpret_cast<void*>(&w_SysAllocStringByteLen)},
    {"SysFreeString", reinterpret_cast<void*>(&w_SysFreeString)},
    {"SafeArrayCreate", reinterpret_cast<void*>(&w_SafeArrayCreate)},
    {"SafeArrayCreateVector", reinterpret_cast<void*>(&w_SafeArrayCreateVector)},
    {"SafeArrayCopy", reinterpret_cast<void*>(&w_SafeArrayCopy)},
    {"SafeArrayDestroy", reinterpret_cast<void*>(&w_SafeArrayDestroy)},
    {"SafeArrayRedim", reinterpret_cast<void*>(&w_SafeArrayRedim)},
    {"SafeArrayLock", reinterpret_cast<void*>(&w_SafeArrayLock)},
    {"SafeArrayUnlock", reinterpret_cast<void*>(&w_SafeArrayUnlock)},
    {"SafeArrayGetLBound", reinterpret_cast<void*>(&w_SafeArrayGetLBound)},
    {"SafeArrayGetUBound", reinterpret_cast<void*>(&w_SafeArrayGetUBound)},
    {"SafeArrayGetVartype", reinterpret_cast<void*>(&w_SafeArrayGetVartype)},
    {"SafeArrayGetElement", reinterpret_cast<void*>(&w_SafeArrayGetElement)},
    {"SafeArrayPutElement", reinterpret_cast<void*>(&w_SafeArrayPutElement)},
};

// Replaces every import address table entry of `module` for `dll` that holds
// `from` by `to`; returns the number replaced.
int replace_import(HMODULE module, const char* dll, DWORD from, DWORD to) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return 0;
  int replaced = 0;
  // A module may have more than one descriptor for the same DLL, so the walk goes on after a
  // match; a zero Name ends the list.
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    // The zero slot ends the table before any comparison, so a `from` of 0, a failed lookup,
    // replaces nothing.
    for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->FirstThunk); slot->u1.Function != 0; ++slot) {
      if (slot->u1.Function != from) continue;
      DWORD old = 0;
      // Import entries may lie in read-only memory, so the page is opened for the write and its
      // former protection put back afterwards.
      if (!VirtualProtect(&slot->u1.Function, sizeof(DWORD), PAGE_READWRITE, &old)) {
        std::fprintf(stderr, "cannot patch an import from %s\n", dll);
        std::exit(2);
      }
      slot->u1.Function = to;
      VirtualProtect(&slot->u1.Function, sizeof(DWORD), old, &old);
      ++replaced;
    }
  }
  return replaced;
}

// Redirects `module`'s imports of the hooked oleaut32 functions to the
// wrappers. The import address table entries are matched by value, so
// neither names nor ordinals are needed.
void patch_imports(HMODULE module) {
  HMODULE oleaut = LoadLibraryA("oleaut32.dll");
  // The number replaced is ignored: a module need not import every hooked function.
  for (const Hook& h : hooks)
    replace_import(module, "oleaut32.dll", reinterpret_cast<DWORD>(GetProcAddress(oleaut, h.name)),
                   reinterpret_cast<DWORD>(h.wrapper));
}

}  // namespace

void olecount_install() {
  // The static's initialiser runs once, so repeated calls do nothing. The test program is patched
  // along with the DLL, so its direct calls are counted as well.
  static const bool installed = [] {
    patch_imports(vetaid_dll());
    patch_imports(GetModuleHandleA(nullptr));
    return true;
  }();
  (void)installed;
}

// Bad frees add up over the whole process and are never reset, so tests compare against an earlier
// reading.
OleCounts olecount_now() {
  const State& s = state();
  return OleCounts{static_cast<long>(s.bstrs.size()), static_cast<long>(s.arrays.size()), s.badFrees};
}

void olecount_fail(OleFn fn, int n, HRESULT hr) {
  // Overwrites whatever was pending for this function, including a countdown already partly used.
  state().pending[static_cast<int>(fn)] = Pending{n, hr};
}

// Leaves the call counts and the live sets as they are.
void olecount_clear_failures() {
  for (Pending& p : state().pending) p = Pending{};
}

void* import_redirect(const char* dll, const char* function, void* replacement) {
  // What each redirected import holds now, so that it can be found again.
  static std::map<std::string, DWORD> current;
  // The key is case-sensitive, unlike the DLL name comparison in replace_import, so undoing a
  // redirect needs the same spelling.
  const std::string key = std::string(dll) + "!" + function;
  auto it = current.find(key);
  // After a first redirect the entry no longer holds the exported address, so the search has to
  // use the last replacement instead.
  DWORD from = it != current.end()
                   ? it->second
                   : reinterpret_cast<DWORD>(GetProcAddress(LoadLibraryA(dll), function));
  if (from == 0 || replace_import(vetaid_dll(), dll, from, reinterpret_cast<DWORD>(replacement)) == 0) return nullptr;
  // Recorded only once an entry was really changed. Passing the returned pointer back later finds
  // the replacement through this map and restores the former value.
  current[key] = reinterpret_cast<DWORD>(replacement);
  return reinterpret_cast<void*>(from);
}

long olecount_calls(OleFn fn) { return state().calls[static_cast<int>(fn)]; }

BSTR counted_SysAllocString(const OLECHAR* s) { return w_SysAllocString(s); }
BSTR counted_SysAllocStringLen(const OLECHAR* s, UINT n) { return w_SysAllocStringLen(s, n); }
void counted_SysFreeString(BSTR s) { w_SysFreeString(s); }
SAFEARRAY* counted_SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  return w_SafeArrayCreate(vt, dims, bounds);
}
HRESULT counted_SafeArrayDestroy(SAFEARRAY* a) { return w_SafeArrayDestroy(a); }

}  // namespace vetaid::test
