// Owners for Windows resources.
//
// One small generic owner whose close routine is part of its type, and a
// one-line alias per resource: a BSTR is freed with SysFreeString, an HKEY
// closed with RegCloseKey, an HMODULE with FreeLibrary, a LocalAlloc block
// with LocalFree, a kernel handle with CloseHandle, a COM interface with
// Release. The verbs are the same for every owner of the library, the
// SAFEARRAY holder of the .NET bridge (netbridge/marshal.h) included:
//   get()      the raw value, ownership kept;
//   put()      the address of the raw value for an out-parameter, after
//              destroying what was held;
//   release()  detaches: hands ownership away and leaves the owner empty;
//   reset(v)   destroys what is held and takes v.
// Owners move but never copy. Nothing here throws, so they are safe in
// noexcept exports.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace vetaid {

template <typename T, auto Close, T Empty = T{}>
class Unique {
 public:
  Unique() noexcept = default;
  explicit Unique(T v) noexcept : v_(v) {}
  Unique(Unique&& o) noexcept : v_(o.release()) {}
  Unique& operator=(Unique&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  ~Unique() { reset(); }

  T get() const noexcept { return v_; }
  T* put() noexcept {
    reset();
    return &v_;
  }
  T release() noexcept { return std::exchange(v_, Empty); }
  void reset(T v = Empty) noexcept {
    T old = std::exchange(v_, v);
    if (old != Empty) Close(old);
  }
  explicit operator bool() const noexcept { return v_ != Empty; }

 private:
  T v_ = Empty;
};

namespace detail {
inline void close_bstr(BSTR b) noexcept { SysFreeString(b); }
inline void close_hkey(HKEY k) noexcept { RegCloseKey(k); }
inline void close_module(HMODULE m) noexcept { FreeLibrary(m); }
inline void close_local(HLOCAL h) noexcept { LocalFree(h); }
inline void close_handle(HANDLE h) noexcept { CloseHandle(h); }
// A received array may still be locked by its maker; unlock until Wine's
// SafeArrayUnlock reports it unlocked, then destroy.
inline void close_safearray(SAFEARRAY* a) noexcept {
  while (a->cLocks > 0 && SUCCEEDED(SafeArrayUnlock(a))) {
  }
  SafeArrayDestroy(a);
}
template <typename I>
inline void close_com(I* p) noexcept { p->Release(); }
}  // namespace detail

using UniqueBstr = Unique<BSTR, detail::close_bstr>;
using UniqueHkey = Unique<HKEY, detail::close_hkey>;
using UniqueModule = Unique<HMODULE, detail::close_module>;
using UniqueLocal = Unique<HLOCAL, detail::close_local>;
using UniqueHandle = Unique<HANDLE, detail::close_handle>;
template <typename I>
using UniqueCom = Unique<I*, detail::close_com<I>>;

// Runs a routine when the scope ends.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) noexcept : f_(std::move(f)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { f_(); }

 private:
  F f_;
};

template <typename F>
ScopeExit<F> scope_exit(F f) noexcept {
  return ScopeExit<F>(std::move(f));
}

}  // namespace vetaid
