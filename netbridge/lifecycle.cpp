// The bridge's lifecycle exports: creating or adopting the TypeInfoHelper
// component, and letting it go.
#include "netbridge/frame.h"
#include "netbridge/typeinfo_helper.h"
#include "trace/trace.h"

#include <objbase.h>

#include <cstdint>
#include <utility>

namespace vetaid {

ITypeInfoHelper* helperPtr = nullptr;
int32_t comInitCount = 0;

namespace {

// Interface pointers are traced as 32-bit values.
uint32_t pointer_value(const void* p) noexcept {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

void terminate_helper() noexcept {
  trace_info(L"NET_terminate");
  if (ITypeInfoHelper* helper = std::exchange(helperPtr, nullptr)) {
    helper->Terminate();
    // A count above 0 means someone else still holds the component; that
    // is theirs to release, so it is only reported.
    if (helper->Release() != 0) {
      trace_warning(L"Non-zero reference count for TypeInfoHelper '%X'", pointer_value(helper));
    } else {
      trace_info(L"TypeInfoHelper '%X' destroyed", pointer_value(helper));
    }
  }
  if (comInitCount > 0) {
    CoUninitialize();
    --comInitCount;
  }
}

}  // namespace
}  // namespace vetaid

using namespace vetaid;

// Enters a single-threaded apartment and creates the component, or uses the
// one already held. Returns 0 when a component is ready, 1 when creation did
// not return S_OK.
extern "C" int32_t NET_initialize() noexcept {
  trace_info(L"NET_initialize");
  // Only a successful initialisation (S_OK or S_FALSE) is undone later: an
  // unbalanced CoUninitialize would take down an apartment we never entered.
  if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) ++comInitCount;
  if (helperPtr != nullptr) {
    trace_info(L"Using previously set TypeInfoHelper '%X'", pointer_value(helperPtr));
  } else {
    const HRESULT hr = CoCreateInstance(CLSID_TypeInfoHelper, nullptr, TYPEINFO_HELPER_CLSCTX,
                                        IID_ITypeInfoHelper, reinterpret_cast<void**>(&helperPtr));
    if (hr != S_OK) {
      if (helperPtr != nullptr) {
        trace_warning(L"TypeInfoHelper created but with HRESULT '%X'", static_cast<uint32_t>(hr));
      } else {
        trace_fatal(L"Unable to create TypeInfoHelper, HRESULT='%X'", static_cast<uint32_t>(hr));
      }
      return 1;
    }
    trace_info(L"TypeInfoHelper creation successful, '%X'", pointer_value(helperPtr));
  }
  helperPtr->Initialize();
  return 0;
}

// Terminates and releases the component, and undoes one apartment
// initialisation. Cannot fail.
extern "C" void NET_terminate() noexcept { terminate_helper(); }

// The second name of NET_terminate.
extern "C" void NET_shutDown() noexcept { terminate_helper(); }

// Adopts the compiler's component (one reference taken), releasing the one
// held before. Does not initialise it. Returns 0.
extern "C" int32_t NET_Attach(void* component) noexcept {
  auto* helper = static_cast<ITypeInfoHelper*>(component);
  trace_info(L"NET_Attach");
  ITypeInfoHelper* previous = std::exchange(helperPtr, nullptr);
  if (previous != nullptr) trace_info(L"Releasing previous TypeInfoHelper '%X'", pointer_value(previous));
  trace_info(L"Attaching TypeinfoHelper '%X'", pointer_value(helper));
  // The new reference is taken before the old one goes, so attaching the
  // component already held never lets it reach a count of 0.
  if (helper != nullptr) helper->AddRef();
  if (previous != nullptr) previous->Release();
  helperPtr = helper;
  return 0;
}

// Drops the component without terminating it. Returns 0.
extern "C" int32_t NET_Detach() noexcept {
  trace_info(L"NET_Detach");
  if (ITypeInfoHelper* helper = std::exchange(helperPtr, nullptr)) {
    trace_info(L"Detaching TypeInfoHelper '%X'", pointer_value(helper));
    helper->Release();
  }
  return 0;
}

// Returns 0 without a component, else the HRESULT of InitInstances.
extern "C" int32_t NET_InitInstances() noexcept {
  if (helperPtr == nullptr) return 0;
  return helperPtr->InitInstances();
}

// Does nothing.
extern "C" void NETHELP2() noexcept {}
