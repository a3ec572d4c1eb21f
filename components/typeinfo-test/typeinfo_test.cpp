// typeinfo_test.dll: an in-process server of the TypeInfoHelper class that
// counts its lifecycle (see typeinfo_test.h).
#include "components/typeinfo-test/typeinfo_test.h"

#include "components/shared/com_objects.h"
#include "netbridge/typeinfo_helper.h"

#include <windows.h>
#include <objbase.h>

#include <new>

using vetaid::CLSID_TypeInfoHelper;
using vetaid::IID_ITypeInfoHelper;
using vetaid::ITypeInfoHelper;

namespace {

TypeInfoTestCounts counts;
bool extraReference = false;

// Every other method is the null object's.
class Helper final : public vetaid::NullTypeInfo {
 public:
  // The first reference belongs to create_helper, which drops it once the client has its own. The
  // flag is read only here, so changing it later does not affect existing objects.
  Helper() : refs_(extraReference ? 2 : 1) { ++counts.created; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITypeInfoHelper)) {
      *out = static_cast<ITypeInfoHelper*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ++counts.addRefs;
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ++counts.releases;
    // The result is kept in a local because refs_ is gone once the object deletes itself.
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) {
      ++counts.destroyed;
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE Initialize() override { ++counts.initialize; return S_OK; }
  HRESULT STDMETHODCALLTYPE Terminate() override { ++counts.terminate; return S_OK; }

 private:
  LONG refs_;
};

// Creates a Helper and notes its address for the tests.
HRESULT create_helper(IUnknown* outer, REFIID iid, void** out) {
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  Helper* helper = new (std::nothrow) Helper;
  if (helper == nullptr) return E_OUTOFMEMORY;
  // Noted before the interface is asked for, so it is set even when the request then fails.
  counts.lastObject = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(static_cast<ITypeInfoHelper*>(helper)));
  const HRESULT hr = helper->QueryInterface(iid, out);
  // Traced: the count goes 1, 2, 1 on success, or 2, 3, 2 with the extra reference, so a
  // successful creation already shows one addRefs and one releases. If the interface was refused,
  // this call takes 1 to 0 and destroys the object.
  helper->Release();
  return hr;
}

vetaid::ClassFactory<create_helper> factory;

}  // namespace

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_TypeInfoHelper)) return CLASS_E_CLASSNOTAVAILABLE;
  const HRESULT hr = factory.QueryInterface(iid, out);
  // Refused interfaces are not counted.
  if (SUCCEEDED(hr)) ++counts.factories;
  return hr;
}

// Stays loaded: the counts live in this module.
extern "C" HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }

extern "C" void TYPEINFO_TEST_COUNTS(TypeInfoTestCounts* out) {
  if (out != nullptr) *out = counts;
}

extern "C" void TYPEINFO_TEST_RESET(int32_t keepReference) {
  // Objects alive across a reset keep counting into the fresh record: one created before and
  // released after gives created 0, destroyed 1.
  counts = TypeInfoTestCounts{};
  extraReference = keepReference != 0;
}
