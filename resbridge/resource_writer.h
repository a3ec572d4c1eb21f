// The ResourceWriter component: an in-process COM server that writes the
// Win32 resources (icon, version information, manifest) of the program the
// compiler builds.
//
// The compiler reaches it only through the RES_ exports of vetaid.dll, each
// of which makes one method call. Both interfaces derive from IUnknown; the
// methods below sit in slots 3 onwards in the order declared, use the COM
// calling convention, and end with a pointer to a 32-bit result that the
// component fills in. IResourceManifest is obtained from the same object
// with QueryInterface.
//
// Our own implementation lives in components/reswriter; the outside one has
// the same CLSID and interfaces.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <cstdint>

namespace vetaid {

// {6A0F93D4-2E71-4B58-9C3A-D7E41B8265F0}
inline constexpr CLSID CLSID_ResourceWriter = {
    0x6A0F93D4, 0x2E71, 0x4B58, {0x9C, 0x3A, 0xD7, 0xE4, 0x1B, 0x82, 0x65, 0xF0}};
// {6A0F93D5-2E71-4B58-9C3A-D7E41B8265F0}
inline constexpr IID IID_IResourceWriter = {
    0x6A0F93D5, 0x2E71, 0x4B58, {0x9C, 0x3A, 0xD7, 0xE4, 0x1B, 0x82, 0x65, 0xF0}};
// {C19E5B07-4D28-4A6C-8F31-72B0E9D4A5C3}
inline constexpr IID IID_IResourceManifest = {
    0xC19E5B07, 0x4D28, 0x4A6C, {0x8F, 0x31, 0x72, 0xB0, 0xE9, 0xD4, 0xA5, 0xC3}};

// Slots 3 to 7.
struct IResourceWriter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(BSTR text, int32_t* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteIconFile(BSTR text, int32_t* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddVersionEntry(BSTR first, BSTR second, int32_t* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteVersionInfo(int32_t value, int32_t* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE Terminate(int32_t* result) = 0;
};

// Slots 3 and 4.
struct IResourceManifest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE NoWin32Manifest(int32_t* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetManifestFile(BSTR text, int32_t* result) = 0;
};

}  // namespace vetaid
