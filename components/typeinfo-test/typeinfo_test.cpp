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

class Helper final : public vetaid::NullTypeInfo {
 public:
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
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) {
      ++counts.destroyed;
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE Initialize() override { ++counts.initialize; return S_OK; }
  HRESULT STDMETHODCALLTYPE Terminate() override { ++counts.terminate; return S_OK; }
  HRESULT STDMETHODCALLTYPE SpareA() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LoadAssemblies(SAFEARRAY*, SAFEARRAY**, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddUsing(BSTR, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSourceFile(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetConstant(BSTR, BSTR, int32_t*, int64_t*, float*, double*, BSTR*, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FindBestMethod(int32_t, BSTR*, BSTR*, BSTR*, BSTR*, BSTR*, int32_t, int32_t*, SAFEARRAY**, SAFEARRAY**, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FindMethodByName(BSTR, BSTR, BSTR*, int32_t, SAFEARRAY**, BSTR*, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddPropertyOrMethod(int32_t, BSTR, int32_t, int32_t, int32_t, int32_t, int32_t, BSTR, SAFEARRAY*, SAFEARRAY*, BSTR, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsClass(BSTR*, int32_t*, int32_t*, BSTR*, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsIterator(BSTR, BSTR*, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetGenericCount(BSTR, int32_t*, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsInterface(BSTR, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetNames(SAFEARRAY**, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetVersion(BSTR, int32_t, int32_t, int32_t, int32_t, BSTR*, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetPublicKeyToken(BSTR, SAFEARRAY**, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SpareB() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsConforming(BSTR, BSTR, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetConstantSingle(float) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetConstantDouble(double) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetConstantString(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AttributeData(BSTR, int32_t, int32_t, int32_t, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddClass(BSTR, int32_t, int32_t, int32_t, BSTR, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddInherits(BSTR, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RestartClassInherits(BSTR, int32_t, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ChkClassInherits(BSTR, int32_t, int32_t, int32_t, int32_t*, SAFEARRAY**, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetNamespace(BSTR, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddInterface(BSTR, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetUnderlyingType(int32_t, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndClass(int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE TidyClasses(int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE InitInstances() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ClassId(BSTR, int32_t, int32_t, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetInherits(BSTR*, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetImplements(int32_t*, SAFEARRAY**, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DefaultConstructor(int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAssemblyQualified(BSTR, int32_t*, int32_t*, BSTR*, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FindConversion(BSTR, BSTR, BSTR*, int32_t, BSTR*, BSTR*, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE InitGenericParams(int32_t, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddConstraint(int32_t, int32_t, int32_t, BSTR, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ImplementsInterface(int32_t, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetData(int32_t, int32_t, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetData(int32_t, int32_t, int32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Xmldoc(BSTR, BSTR) override { return S_OK; }

 private:
  LONG refs_;
};

// Creates a Helper and notes its address for the tests.
HRESULT create_helper(IUnknown* outer, REFIID iid, void** out) {
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  Helper* helper = new (std::nothrow) Helper;
  if (helper == nullptr) return E_OUTOFMEMORY;
  counts.lastObject = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(static_cast<ITypeInfoHelper*>(helper)));
  const HRESULT hr = helper->QueryInterface(iid, out);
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
  if (SUCCEEDED(hr)) ++counts.factories;
  return hr;
}

// Stays loaded: the counts live in this module.
extern "C" HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }

extern "C" void TYPEINFO_TEST_COUNTS(TypeInfoTestCounts* out) {
  if (out != nullptr) *out = counts;
}

extern "C" void TYPEINFO_TEST_RESET(int32_t keepReference) {
  counts = TypeInfoTestCounts{};
  extraReference = keepReference != 0;
}
