// COM objects shared by our stand-in components, the benchmarks and the
// tests: a TypeInfoHelper whose every method succeeds and does nothing, and
// the class factory of an in-process server's one class.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <new>

#include "netbridge/typeinfo_helper.h"

namespace vetaid {

// Every method of the interface returns S_OK and writes nothing; IUnknown is
// left to the class that derives from it, which overrides what it needs.
class NullTypeInfo : public ITypeInfoHelper {
 public:
  // clang-format off
  HRESULT STDMETHODCALLTYPE Initialize() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Terminate() override { return S_OK; }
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
  // clang-format on
};

// The usual CreateInstance of a class T: refuses aggregation, makes a T with
// new (std::nothrow) (its one reference is the maker's), hands out the
// interface asked for and drops the maker's reference.
template <typename T>
HRESULT create_object(IUnknown* outer, REFIID iid, void** out) {
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  T* object = new (std::nothrow) T;
  if (object == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

// A static class factory: its references are not counted. CreateInstance
// clears *out and hands the request to `Create`; LockServer counts the
// locks, which the server's DllCanUnloadNow reads through locks().
template <HRESULT (*Create)(IUnknown* outer, REFIID iid, void** out)>
class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return Create(outer, iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) ++locks_;
    else --locks_;
    return S_OK;
  }
  long locks() const noexcept { return locks_; }

 private:
  std::atomic<long> locks_{0};
};

}  // namespace vetaid
