// reswriter.dll: our in-process COM server for the ResourceWriter class. It
// collects the compiler's resource settings and writes them as one Win32
// resource file (.res, see res_file.h) when Terminate is called.
//
// What the methods mean here:
//   Initialize(path)        the .res file to write; created (emptied) at once,
//                           so an unwritable path fails here;
//   WriteIconFile(path)     an .ico file: one RT_ICON per image, named 1, 2,
//                           ... across all icon files, and one RT_GROUP_ICON
//                           per file, named 1 for the first file, 2 for the
//                           next, ...;
//   AddVersionEntry(n, v)   string n of the version information (a repeated
//                           name replaces the value; a null value is empty);
//                           FileVersion and ProductVersion also set the
//                           binary versions when they read as "a.b.c.d";
//   WriteVersionInfo(lang)  asks for the RT_VERSION resource (name 1): the low
//                           word is the language, the high word the code page
//                           of the string table and translation (0 means
//                           1200, UTF-16, which is how the strings are kept);
//                           the language also tags the resource. The
//                           resource holds every entry added before Terminate;
//   NoWin32Manifest()       no RT_MANIFEST (drops one set earlier);
//   SetManifestFile(path)   the file's bytes as RT_MANIFEST 1;
//   Terminate()             writes the file and closes it.
// Icons and the manifest are language-neutral.
//
// Each method returns S_OK and sets its result to 0, or returns a failed
// HRESULT and sets its result to that HRESULT. A call that fails after
// Initialize (an unreadable or malformed icon, an unreadable manifest, a bad
// argument, short memory) spoils the output: Terminate then deletes the file
// and returns the first failure instead of writing a file that lacks what
// was asked for. So does a write that fails, and releasing the object
// without Terminate.
#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "common/holders.h"
#include "components/shared/com_objects.h"
#include "components/reswriter/res_file.h"
#include "resbridge/resource_writer.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace reswriter {
namespace {

using vetaid::CLSID_ResourceWriter;
using vetaid::IID_IResourceManifest;
using vetaid::IID_IResourceWriter;
using vetaid::IResourceManifest;
using vetaid::IResourceWriter;
using vetaid::UniqueHandle;

constexpr uint16_t RES_TYPE_ICON = 3;
constexpr uint16_t RES_TYPE_GROUP_ICON = 14;
constexpr uint16_t RES_TYPE_VERSION = 16;
constexpr uint16_t RES_TYPE_MANIFEST = 24;

// Icon and manifest files larger than this are refused rather than read.
constexpr LONGLONG RES_MAX_INPUT = 64 << 20;

std::atomic<long> live_objects{0};

// Throws std::bad_alloc when memory is short.
std::u16string to_u16(BSTR text) {
  if (text == nullptr) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
}

bool is_empty(BSTR text) { return text == nullptr || SysStringLen(text) == 0; }

HRESULT last_error() {
  const DWORD e = GetLastError();
  return e == 0 ? E_FAIL : HRESULT_FROM_WIN32(e);
}

// Reads a whole input file. Returns a failed HRESULT when the file cannot be
// opened or read or is too large. Throws std::bad_alloc when memory is short.
HRESULT read_file(BSTR path, Bytes& out) {
  UniqueHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return last_error();
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return last_error();
  if (size.QuadPart > RES_MAX_INPUT) return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
  out.resize(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  if (!out.empty() && (!ReadFile(file.get(), out.data(), static_cast<DWORD>(out.size()), &got, nullptr) ||
                       got != out.size())) {
    return FAILED(last_error()) ? last_error() : HRESULT_FROM_WIN32(ERROR_READ_FAULT);
  }
  return S_OK;
}

class ResourceWriter final : public IResourceWriter, public IResourceManifest {
 public:
  ResourceWriter() { ++live_objects; }
  ~ResourceWriter() {
    if (state_ == State::Open || state_ == State::Spoilt) discard();
    --live_objects;
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IResourceWriter)) {
      *out = static_cast<IResourceWriter*>(this);
    } else if (IsEqualIID(iid, IID_IResourceManifest)) {
      *out = static_cast<IResourceManifest*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IResourceWriter
  HRESULT STDMETHODCALLTYPE Initialize(BSTR path, int32_t* result) override {
    if (state_ != State::Fresh) return finish(result, E_UNEXPECTED);
    if (is_empty(path)) return finish(result, E_INVALIDARG);
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return finish(result, last_error());
    out_.reset(h);
    try {
      path_.assign(path, SysStringLen(path));
    } catch (const std::bad_alloc&) {
      out_.reset();
      DeleteFileW(path);
      return finish(result, E_OUTOFMEMORY);
    }
    state_ = State::Open;
    return finish(result, S_OK);
  }

  HRESULT STDMETHODCALLTYPE WriteIconFile(BSTR path, int32_t* result) override {
    return guarded(result, [&] {
      if (is_empty(path)) return E_INVALIDARG;
      Bytes file;
      if (HRESULT hr = read_file(path, file); FAILED(hr)) return hr;
      std::vector<IconImage> images;
      if (!res_parse_ico(file.data(), file.size(), images)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
      if (images.size() > 0xFFFFu - next_icon_ || next_group_ == 0xFFFF)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
      ResEntry group{RES_TYPE_GROUP_ICON, next_group_, RES_MOVEABLE | RES_PURE | RES_DISCARDABLE, 0,
                     res_group_icon(images, next_icon_)};
      std::vector<ResEntry> entries;
      uint16_t id = next_icon_;
      for (IconImage& image : images) {
        entries.push_back({RES_TYPE_ICON, id++, RES_MOVEABLE | RES_DISCARDABLE, 0, std::move(image.data)});
      }
      entries.push_back(std::move(group));
      icons_.insert(icons_.end(), std::make_move_iterator(entries.begin()),
                    std::make_move_iterator(entries.end()));
      next_icon_ = id;
      ++next_group_;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE AddVersionEntry(BSTR name, BSTR value, int32_t* result) override {
    return guarded(result, [&] {
      if (is_empty(name)) return E_INVALIDARG;
      const std::u16string key = to_u16(name), text = to_u16(value);
      bool replaced = false;
      for (auto& entry : version_.strings) {
        if (entry.first == key) {
          entry.second = text;
          replaced = true;
        }
      }
      if (!replaced) version_.strings.emplace_back(key, text);
      if (_wcsicmp(name, L"FileVersion") == 0) {
        res_parse_version(text, version_.fileVersionMS, version_.fileVersionLS);
      } else if (_wcsicmp(name, L"ProductVersion") == 0) {
        res_parse_version(text, version_.productVersionMS, version_.productVersionLS);
      }
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE WriteVersionInfo(int32_t value, int32_t* result) override {
    return guarded(result, [&] {
      const auto v = static_cast<uint32_t>(value);
      version_.language = static_cast<uint16_t>(v);
      version_.codePage = static_cast<uint16_t>(v >> 16) != 0 ? static_cast<uint16_t>(v >> 16) : 1200;
      write_version_ = true;
      Bytes check;
      return res_version_info(version_, check) ? S_OK : HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);
    });
  }

  HRESULT STDMETHODCALLTYPE Terminate(int32_t* result) override {
    if (state_ == State::Fresh || state_ == State::Done) return finish(result, E_UNEXPECTED);
    HRESULT hr = failure_;
    if (state_ == State::Open) {
      try {
        hr = write_all();
      } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
      }
    }
    if (FAILED(hr)) {
      discard();
    } else {
      out_.reset();
    }
    state_ = State::Done;
    return finish(result, hr);
  }

  // IResourceManifest
  HRESULT STDMETHODCALLTYPE NoWin32Manifest(int32_t* result) override {
    return guarded(result, [&] {
      manifest_.clear();
      has_manifest_ = false;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE SetManifestFile(BSTR path, int32_t* result) override {
    return guarded(result, [&] {
      if (is_empty(path)) return E_INVALIDARG;
      Bytes file;
      if (HRESULT hr = read_file(path, file); FAILED(hr)) return hr;
      if (file.empty()) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
      manifest_ = std::move(file);
      has_manifest_ = true;
      return S_OK;
    });
  }

 private:
  enum class State { Fresh, Open, Spoilt, Done };

  // Reports `hr` through the result pointer too. Cannot fail.
  static HRESULT finish(int32_t* result, HRESULT hr) {
    if (result != nullptr) *result = SUCCEEDED(hr) ? 0 : hr;
    return hr;
  }

  // Runs a setting while the output is open; a failure spoils the output.
  // Returns E_UNEXPECTED before Initialize and after Terminate, and
  // E_OUTOFMEMORY when the setting runs out of memory.
  template <typename F>
  HRESULT guarded(int32_t* result, F&& setting) {
    if (state_ != State::Open && state_ != State::Spoilt) return finish(result, E_UNEXPECTED);
    HRESULT hr;
    try {
      hr = setting();
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr) && state_ == State::Open) {
      state_ = State::Spoilt;
      failure_ = hr;
    }
    return finish(result, hr);
  }

  // Writes the collected resources to the open output. Returns a failed
  // HRESULT when the version block outgrows its format or the write fails.
  // Throws std::bad_alloc when memory is short.
  HRESULT write_all() {
    std::vector<ResEntry> entries = std::move(icons_);
    if (write_version_) {
      // No memory flags: Win32 ignores them, and windres cannot read back the
      // resource script it makes of a VERSIONINFO that has any.
      ResEntry version{RES_TYPE_VERSION, 1, 0, version_.language, {}};
      if (!res_version_info(version_, version.data)) return HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);
      entries.push_back(std::move(version));
    }
    if (has_manifest_) {
      entries.push_back({RES_TYPE_MANIFEST, 1, RES_MOVEABLE | RES_PURE, 0, std::move(manifest_)});
    }
    const Bytes bytes = res_file_bytes(entries);
    DWORD put = 0;
    if (!WriteFile(out_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) ||
        put != bytes.size()) {
      return FAILED(last_error()) ? last_error() : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    }
    if (!FlushFileBuffers(out_.get())) return last_error();
    return S_OK;
  }

  // Closes and deletes an unfinished output file. Cannot fail.
  void discard() noexcept {
    out_.reset();
    DeleteFileW(path_.c_str());
  }

  std::atomic<ULONG> refs_{1};
  State state_ = State::Fresh;
  HRESULT failure_ = S_OK;
  std::wstring path_;
  UniqueHandle out_;
  std::vector<ResEntry> icons_;  // RT_ICON and RT_GROUP_ICON entries in order
  uint16_t next_icon_ = 1, next_group_ = 1;
  VersionInfo version_;
  bool write_version_ = false;
  Bytes manifest_;
  bool has_manifest_ = false;
};

vetaid::ClassFactory<vetaid::create_object<ResourceWriter>> factory;

constexpr wchar_t kClassKey[] = L"CLSID\\{6A0F93D4-2E71-4B58-9C3A-D7E41B8265F0}";
constexpr wchar_t kServerKey[] = L"CLSID\\{6A0F93D4-2E71-4B58-9C3A-D7E41B8265F0}\\InprocServer32";

// Returns the registry's error code.
LSTATUS set_text(HKEY key, const wchar_t* name, const wchar_t* text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)));
}

}  // namespace
}  // namespace reswriter

using namespace reswriter;

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_ResourceWriter)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(iid, out);
}

STDAPI DllCanUnloadNow() {
  return live_objects == 0 && factory.locks() == 0 ? S_OK : S_FALSE;
}

// Registers the class under HKEY_CLASSES_ROOT: this DLL as its in-process
// server, apartment-threaded. Returns a failed HRESULT when the registry
// refuses.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  wchar_t module[MAX_PATH];
  const DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), module, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return E_FAIL;
  vetaid::UniqueHkey cls, server;
  LSTATUS e = RegCreateKeyExW(HKEY_CLASSES_ROOT, kClassKey, 0, nullptr, 0, KEY_WRITE, nullptr, cls.put(), nullptr);
  if (e == ERROR_SUCCESS) e = set_text(cls.get(), nullptr, L"ResourceWriter");
  if (e == ERROR_SUCCESS)
    e = RegCreateKeyExW(HKEY_CLASSES_ROOT, kServerKey, 0, nullptr, 0, KEY_WRITE, nullptr, server.put(), nullptr);
  if (e == ERROR_SUCCESS) e = set_text(server.get(), nullptr, module);
  if (e == ERROR_SUCCESS) e = set_text(server.get(), L"ThreadingModel", L"Apartment");
  return e == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(e);
}

// Removes what DllRegisterServer wrote; a class not registered is no error.
// Returns a failed HRESULT when the registry refuses.
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  LSTATUS e = RegDeleteKeyW(HKEY_CLASSES_ROOT, kServerKey);
  if (e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND) e = RegDeleteKeyW(HKEY_CLASSES_ROOT, kClassKey);
  return e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(e);
}
