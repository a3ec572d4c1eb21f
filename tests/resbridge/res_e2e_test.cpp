// A compiler's sequence of RES_ calls through vetaid.dll and the registered
// reswriter.dll. It leaves resbridge_e2e\app.res, with its icon and manifest
// inputs, for the next steps of the chain: windres reads the file back and a
// small program linked with it reports its resources (res_windres.sh).
#include <windows.h>

#include <string>
#include <vector>

#include "common/holders.h"
#include "tests/resbridge/res_fixtures.h"
#include "tests/support/vetaid_dll.h"

namespace {

// The server is registered for this process's run only: the recording tests
// elsewhere must not find it when they look for their fake.
class RegisteredWriter {
 public:
  RegisteredWriter() : module_(LoadLibraryA("reswriter.dll")) {
    if (!module_) return;
    reg_ = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(module_.get(), "DllRegisterServer")));
    unreg_ = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(module_.get(), "DllUnregisterServer")));
    ok_ = reg_ != nullptr && unreg_ != nullptr && reg_() == S_OK;
  }
  ~RegisteredWriter() {
    if (ok_) unreg_();
  }
  bool ok() const { return ok_; }

 private:
  vetaid::UniqueModule module_;
  HRESULT(WINAPI* reg_)() = nullptr;
  HRESULT(WINAPI* unreg_)() = nullptr;
  bool ok_ = false;
};

TEST(ResEndToEnd, CompilerSequenceWritesResFile) {
  VETAID_EXPORT(res_initialize, void(const char*), "RES_Initialize");
  VETAID_EXPORT(res_icon, void(const char*), "RES_WriteIconFile");
  VETAID_EXPORT(res_entry, void(const char*, const char*), "RES_AddVersionEntry");
  VETAID_EXPORT(res_version, HRESULT(int32_t), "RES_WriteVersionInfo");
  VETAID_EXPORT(res_no_manifest, void(), "RES_NoWin32Manifest");
  VETAID_EXPORT(res_manifest, void(const char*), "RES_SetManifestFile");
  VETAID_EXPORT(res_terminate, void(), "RES_Terminate");

  RegisteredWriter registered;
  ASSERT_TRUE(registered.ok()) << "cannot register reswriter.dll";

  CreateDirectoryA("resbridge_e2e", nullptr);
  const std::string out = "resbridge_e2e\\app.res";
  DeleteFileA(out.c_str());
  ASSERT_TRUE(resfix::write_file("resbridge_e2e\\app.ico", resfix::ico_file({16, 32, 48})));
  ASSERT_TRUE(resfix::write_file("resbridge_e2e\\app.manifest", resfix::kManifest, sizeof resfix::kManifest - 1));

  // Texts in the thread's ANSI code page, 1252 here: \xE9 is e acute.
  res_initialize(out.c_str());
  res_no_manifest();
  res_icon("resbridge_e2e\\app.ico");
  res_entry("CompanyName", "Caf\xE9 Vetaid Ltd");
  res_entry("FileDescription", "Resource probe");
  res_entry("FileVersion", "1.2.3.4");
  res_entry("InternalName", "probe");
  res_entry("LegalCopyright", "(c) 2026");
  res_entry("OriginalFilename", "probe.exe");
  res_entry("ProductName", "vetaid");
  res_entry("ProductVersion", "5.6.7");
  EXPECT_EQ(res_version(0x04E40409), S_OK);  // US English, code page 1252
  res_manifest("resbridge_e2e\\app.manifest");
  res_terminate();

  resfix::Bytes file;
  std::vector<resfix::ResEntry> entries;
  ASSERT_TRUE(resfix::read_file(out, file)) << "no .res file was written";
  ASSERT_TRUE(resfix::read_res(file, entries));
  EXPECT_EQ(entries.size(), 1u + 3u + 1u + 1u + 1u);  // empty, 3 icons, group, version, manifest
}

}  // namespace
