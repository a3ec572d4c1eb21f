// ITypeInfoHelper: the interface of the outside TypeInfoHelper component,
// which answers the compiler's questions about .NET types and records the
// classes it defines.
//
// The declaration order below is the vtable order: IUnknown takes slots 0 to
// 2, and each method's slot is given in its trailing comment. Every method
// uses the COM calling convention (stdcall) and returns an HRESULT; `rc`, the
// last 32-bit out parameter where there is one, is the component's return
// code, which the bridge hands back to the compiler.
//
// Parameter forms: BSTR in; BSTR* in/out (the callee may free and replace
// it); int32_t in; int32_t* out; SAFEARRAY* in (the caller keeps it);
// SAFEARRAY** in/out (the callee may keep, replace or destroy it). The
// bridge owns what it passes in and frees what comes back.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

#include <cstdint>

namespace vetaid {

// {3B7E1A52-9C04-4D6F-A1E8-5F20C7D94B16}
inline constexpr CLSID CLSID_TypeInfoHelper = {
    0x3B7E1A52, 0x9C04, 0x4D6F, {0xA1, 0xE8, 0x5F, 0x20, 0xC7, 0xD9, 0x4B, 0x16}};
// {8D4C2F71-06AB-4E93-B7D5-1E9A3C60F28B}
inline constexpr IID IID_ITypeInfoHelper = {
    0x8D4C2F71, 0x06AB, 0x4E93, {0xB7, 0xD5, 0x1E, 0x9A, 0x3C, 0x60, 0xF2, 0x8B}};

// Class context used to create the component: in-process server or handler.
inline constexpr DWORD TYPEINFO_HELPER_CLSCTX = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

struct ITypeInfoHelper : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize() = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE Terminate() = 0;   // 4
  virtual HRESULT STDMETHODCALLTYPE SpareA() = 0;      // 5, never called
  virtual HRESULT STDMETHODCALLTYPE LoadAssemblies(SAFEARRAY* names, SAFEARRAY** reply,
                                                   int32_t* rc) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE AddUsing(BSTR name, int32_t* rc) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE SetSourceFile(BSTR file) = 0;        // 8
  virtual HRESULT STDMETHODCALLTYPE GetConstant(BSTR className, BSTR property, int32_t* kind,
                                                int64_t* integer, float* single, double* dbl,
                                                BSTR* text, int32_t* rc) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE FindBestMethod(int32_t selector, BSTR* className,
                                                   BSTR* method, BSTR* result1, BSTR* result2,
                                                   BSTR* result3, int32_t value, int32_t* flags,
                                                   SAFEARRAY** argTypes, SAFEARRAY** generics,
                                                   int32_t* rc) = 0;  // 10
  virtual HRESULT STDMETHODCALLTYPE FindMethodByName(BSTR className, BSTR method, BSTR* result1,
                                                     int32_t value, SAFEARRAY** params,
                                                     BSTR* result2, int32_t* rc) = 0;  // 11
  virtual HRESULT STDMETHODCALLTYPE AddPropertyOrMethod(int32_t kind, BSTR name, int32_t value8,
                                                        int32_t value9, int32_t value10,
                                                        int32_t word0, int32_t word1,
                                                        BSTR returnType, SAFEARRAY* signature1,
                                                        SAFEARRAY* signature2, BSTR fourth,
                                                        int32_t* rc) = 0;  // 12
  virtual HRESULT STDMETHODCALLTYPE IsClass(BSTR* name, int32_t* info, int32_t* flags,
                                            BSTR* detail, int32_t* rc) = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE IsIterator(BSTR name, BSTR* detail, int32_t* rc) = 0;  // 14
  virtual HRESULT STDMETHODCALLTYPE GetGenericCount(BSTR name, int32_t* count,
                                                    int32_t* rc) = 0;  // 15
  virtual HRESULT STDMETHODCALLTYPE IsInterface(BSTR name, int32_t* rc) = 0;  // 16
  virtual HRESULT STDMETHODCALLTYPE GetNames(SAFEARRAY** names, int32_t* rc) = 0;  // 17
  virtual HRESULT STDMETHODCALLTYPE GetVersion(BSTR assembly, int32_t value1, int32_t value2,
                                               int32_t value3, int32_t value4, BSTR* version,
                                               int32_t* rc) = 0;  // 18
  virtual HRESULT STDMETHODCALLTYPE GetPublicKeyToken(BSTR assembly, SAFEARRAY** token,
                                                      int32_t* rc) = 0;  // 19, VT_UI1 array
  virtual HRESULT STDMETHODCALLTYPE SpareB() = 0;  // 20, never called
  virtual HRESULT STDMETHODCALLTYPE IsConforming(BSTR first, BSTR second, int32_t* rc) = 0;  // 21
  virtual HRESULT STDMETHODCALLTYPE SetConstantSingle(float value) = 0;   // 22
  virtual HRESULT STDMETHODCALLTYPE SetConstantDouble(double value) = 0;  // 23
  virtual HRESULT STDMETHODCALLTYPE SetConstantString(BSTR value) = 0;    // 24
  virtual HRESULT STDMETHODCALLTYPE AttributeData(BSTR className, int32_t value1, int32_t value2,
                                                  int32_t value3, int32_t* rc) = 0;  // 25
  virtual HRESULT STDMETHODCALLTYPE AddClass(BSTR name, int32_t value1, int32_t value2,
                                             int32_t value3, BSTR second, int32_t* rc) = 0;  // 26
  virtual HRESULT STDMETHODCALLTYPE AddInherits(BSTR className, int32_t* rc) = 0;  // 27
  virtual HRESULT STDMETHODCALLTYPE RestartClassInherits(BSTR className, int32_t value,
                                                         int32_t* rc) = 0;  // 28
  virtual HRESULT STDMETHODCALLTYPE ChkClassInherits(BSTR className, int32_t value1,
                                                     int32_t value2, int32_t value3,
                                                     int32_t* count, SAFEARRAY** names,
                                                     int32_t* rc) = 0;  // 29
  virtual HRESULT STDMETHODCALLTYPE SetNamespace(BSTR name, int32_t* rc) = 0;       // 30
  virtual HRESULT STDMETHODCALLTYPE AddInterface(BSTR name, int32_t* rc) = 0;       // 31
  virtual HRESULT STDMETHODCALLTYPE SetUnderlyingType(int32_t value, int32_t* rc) = 0;  // 32
  virtual HRESULT STDMETHODCALLTYPE EndClass(int32_t* rc) = 0;                      // 33
  virtual HRESULT STDMETHODCALLTYPE TidyClasses(int32_t* rc) = 0;                   // 34
  virtual HRESULT STDMETHODCALLTYPE InitInstances() = 0;                            // 35
  virtual HRESULT STDMETHODCALLTYPE ClassId(BSTR className, int32_t value1, int32_t value2,
                                            int32_t* rc) = 0;  // 36
  virtual HRESULT STDMETHODCALLTYPE GetInherits(BSTR* name, int32_t* rc) = 0;  // 37
  virtual HRESULT STDMETHODCALLTYPE GetImplements(int32_t* count, SAFEARRAY** names,
                                                  int32_t* rc) = 0;  // 38
  virtual HRESULT STDMETHODCALLTYPE DefaultConstructor(int32_t* rc) = 0;  // 39
  virtual HRESULT STDMETHODCALLTYPE GetAssemblyQualified(BSTR className, int32_t* info,
                                                         int32_t* flags, BSTR* qualified,
                                                         int32_t* rc) = 0;  // 40
  virtual HRESULT STDMETHODCALLTYPE FindConversion(BSTR className, BSTR method, BSTR* result1,
                                                   int32_t value, BSTR* result2, BSTR* result3,
                                                   int32_t* rc) = 0;  // 41
  virtual HRESULT STDMETHODCALLTYPE InitGenericParams(int32_t value, int32_t* rc) = 0;  // 42
  virtual HRESULT STDMETHODCALLTYPE AddConstraint(int32_t value1, int32_t value2, int32_t value3,
                                                  BSTR text, int32_t* rc) = 0;  // 43
  virtual HRESULT STDMETHODCALLTYPE ImplementsInterface(int32_t token, int32_t* rc) = 0;  // 44
  virtual HRESULT STDMETHODCALLTYPE SetData(int32_t value1, int32_t value2, int32_t* rc) = 0;  // 45
  virtual HRESULT STDMETHODCALLTYPE GetData(int32_t value1, int32_t value2, int32_t* rc) = 0;  // 46
  virtual HRESULT STDMETHODCALLTYPE Xmldoc(BSTR text1, BSTR text2) = 0;  // 47
};

}  // namespace vetaid
