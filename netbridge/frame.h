// The bridge's state and the call frame that every NET_ export runs in.
//
// The bridge holds at most one TypeInfoHelper component for the whole
// process (`helperPtr`, one reference held). An export that talks to it is
// written as
//
//   return net_frame(L"NET_addInterface", [&](NetCall& call) {
//     UniqueBstr name = CreateString(*length, text);          // inputs
//     trace_info(L"NET_addInterface '%s'", name.get());       // entry message
//     call.call([&](ITypeInfoHelper& h, int32_t* rc) {        // rc at 0, call,
//       return h.AddInterface(name.get(), rc);                //   level-2 pair
//     });
//     // outputs go here, tested with call.found() / call.clean()
//   });                                                        // release, result
//
// net_frame returns 0 at once when no component is held, so the body (and
// its conversions and messages) never runs then. The body's holders release
// every BSTR and array when it returns, before the frame returns. A body that
// returns nothing yields the component's return code; a body may instead
// return its own int32_t result.
//
// Abandoned calls: the marshalling routines raise NetAbandon (through
// net_abandon) when an allocation fails, an array query fails, an element
// index is out of bounds, an array is missing or has the wrong element type.
// The exception unwinds the body, so its holders release what they hold and
// nothing more is copied back; net_frame catches it, reports level 4
// "<export> abandoned, HRESULT='<hr>'" and returns NET_CALL_ABANDONED. No
// exception ever leaves net_frame.
#pragma once

#include "netbridge/typeinfo_helper.h"
#include "trace/trace.h"

#include <cstdint>
#include <new>
#include <type_traits>

namespace vetaid {

// The component in use, or null; the bridge holds one reference on it.
extern ITypeInfoHelper* helperPtr;
// Apartment initialisations made by NET_initialize that NET_terminate has
// not yet undone.
extern int32_t comInitCount;

// Return codes below this (compared as signed) mean "found" to the compiler.
inline constexpr int32_t NET_FOUND_LIMIT = 16;

// What an export returns when its call was abandoned: the largest positive
// 32-bit value, so it never reads as "found" and is not a plausible
// component return code.
inline constexpr int32_t NET_CALL_ABANDONED = 0x7FFFFFFF;

// The exception that carries an abandoned call's HRESULT up to net_frame.
struct NetAbandon {
  HRESULT hr;
};

// Abandons the current call with `hr`. Does not return.
[[noreturn]] void net_abandon(HRESULT hr);

// Level 4 "<exportName> abandoned, HRESULT='<hr>'". Cannot fail.
void net_report_abandoned(const wchar_t* exportName, HRESULT hr) noexcept;

// Level 2 "return code '%d' from TypeInfoHelper" when rc is not 0. Cannot fail.
void net_report_rc(int32_t rc) noexcept;
// Level 2 "COM HRESULT '%X' returned from TypeInfoHelper" when hr is not
// S_OK. Cannot fail.
void net_report_hresult(HRESULT hr) noexcept;

// One call of a component method within net_frame: the return code and
// HRESULT of the last method invoked.
class NetCall {
 public:
  explicit NetCall(ITypeInfoHelper* h) noexcept : helper(h) {}

  ITypeInfoHelper* const helper;
  int32_t rc = 0;
  HRESULT hr = S_OK;

  // Sets rc to 0 and calls `method`, keeping its HRESULT. `method` is
  // either (ITypeInfoHelper&, int32_t* rc) -> HRESULT, for methods with a
  // return code, or (ITypeInfoHelper&) -> HRESULT, for those without.
  template <typename Method>
  void invoke(Method&& method) {
    rc = 0;
    if constexpr (std::is_invocable_v<Method&, ITypeInfoHelper&, int32_t*>) {
      hr = method(*helper, &rc);
    } else {
      hr = method(*helper);
    }
  }

  // invoke, then the two level-2 messages.
  template <typename Method>
  void call(Method&& method) {
    invoke(method);
    report();
  }

  // The level-2 pair: the return code first, then the HRESULT.
  void report() const noexcept {
    net_report_rc(rc);
    net_report_hresult(hr);
  }

  // Below 16, compared as signed (negative codes count as found).
  bool found() const noexcept { return rc < NET_FOUND_LIMIT; }
  // S_OK and a return code of 0.
  bool clean() const noexcept { return hr == S_OK && rc == 0; }
};

// Runs `body` (NetCall&) -> void or int32_t with the held component.
// Returns 0 when no component is held, NET_CALL_ABANDONED when the call was
// abandoned, else the body's result (the return code for a void body).
template <typename Body>
int32_t net_frame(const wchar_t* exportName, Body&& body) noexcept {
  ITypeInfoHelper* helper = helperPtr;
  if (helper == nullptr) return 0;
  try {
    NetCall call(helper);
    if constexpr (std::is_void_v<std::invoke_result_t<Body&, NetCall&>>) {
      body(call);
      return call.rc;
    } else {
      return static_cast<int32_t>(body(call));
    }
  } catch (const NetAbandon& abandoned) {
    net_report_abandoned(exportName, abandoned.hr);
  } catch (const std::bad_alloc&) {
    net_report_abandoned(exportName, E_OUTOFMEMORY);
  } catch (...) {
    net_report_abandoned(exportName, E_UNEXPECTED);
  }
  return NET_CALL_ABANDONED;
}

}  // namespace vetaid
