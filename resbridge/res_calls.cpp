#include "resbridge/res_calls.h"

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "common/holders.h"
#include "resbridge/resource_writer.h"

namespace vetaid {
namespace {

// The one component this library holds; null while none is.
IResourceWriter* res_writer = nullptr;

// Longest text, terminator included, that is converted; longer ones give a
// null BSTR.
constexpr int64_t RES_MAX_UNITS = 0x3FFFFFFF;

// Converts `text` (CP_THREAD_ACP) into `out`. A null, too long or
// unconvertible text leaves `out` null and still succeeds.
// Returns false when memory is short; `out` is then null.
bool res_make_bstr(const char* text, UniqueBstr& out) noexcept {
  out.reset();
  if (text == nullptr) return true;
  const int64_t units = int64_t{lstrlenA(text)} + 1;
  if (units > RES_MAX_UNITS) return true;
  std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[units]);
  if (!wide) return false;
  if (MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, wide.get(), static_cast<int>(units)) == 0)
    return true;
  out.reset(SysAllocString(wide.get()));
  return static_cast<bool>(out);
}

// The held component's second interface, for one call; empty when the
// component does not give it. Cannot fail otherwise.
UniqueCom<IResourceManifest> res_manifest() noexcept {
  UniqueCom<IResourceManifest> manifest;
  void* p = nullptr;
  if (SUCCEEDED(res_writer->QueryInterface(IID_IResourceManifest, &p))) {
    manifest.reset(static_cast<IResourceManifest*>(p));
  }
  return manifest;
}

}  // namespace
}  // namespace vetaid

using namespace vetaid;

extern "C" void RES_Initialize(const char* text) noexcept {
  if (res_writer != nullptr) return;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  void* p = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_ResourceWriter, nullptr,
                                      CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                      IID_IResourceWriter, &p);
  if (hr != S_OK) return;
  res_writer = static_cast<IResourceWriter*>(p);
  UniqueBstr path;
  if (!res_make_bstr(text, path)) return;
  int32_t result = 0;
  res_writer->Initialize(path.get(), &result);
}

extern "C" void RES_WriteIconFile(const char* text) noexcept {
  if (res_writer == nullptr) return;
  UniqueBstr file;
  if (!res_make_bstr(text, file)) return;
  int32_t result = 0;
  res_writer->WriteIconFile(file.get(), &result);
}

extern "C" void RES_AddVersionEntry(const char* first, const char* second) noexcept {
  if (res_writer == nullptr) return;
  // Declared in this order so that the second is freed first.
  UniqueBstr name, value;
  if (!res_make_bstr(first, name) || !res_make_bstr(second, value)) return;
  int32_t result = 0;
  res_writer->AddVersionEntry(name.get(), value.get(), &result);
}

extern "C" int32_t RES_WriteVersionInfo(int32_t value) noexcept {
  if (res_writer == nullptr) return 0;
  int32_t result = 0;
  return res_writer->WriteVersionInfo(value, &result);
}

extern "C" void RES_NoWin32Manifest() noexcept {
  if (res_writer == nullptr) return;
  UniqueCom<IResourceManifest> manifest = res_manifest();
  if (!manifest) return;
  int32_t result = 0;
  manifest.get()->NoWin32Manifest(&result);
}

extern "C" void RES_SetManifestFile(const char* text) noexcept {
  if (res_writer == nullptr) return;
  UniqueCom<IResourceManifest> manifest = res_manifest();
  if (!manifest) return;
  UniqueBstr file;
  if (!res_make_bstr(text, file)) return;
  int32_t result = 0;
  manifest.get()->SetManifestFile(file.get(), &result);
}

extern "C" void RES_Terminate() noexcept {
  if (res_writer == nullptr) return;
  int32_t result = 0;
  res_writer->Terminate(&result);
  std::exchange(res_writer, nullptr)->Release();
  CoUninitialize();
}
