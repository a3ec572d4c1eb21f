// reswriter.dll, our ResourceWriter server, driven directly through its
// class factory (no registry), and its registration.
#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/holders.h"
#include "resbridge/resource_writer.h"
#include "tests/resbridge/res_fixtures.h"

namespace {

using resfix::Bytes;
using vetaid::IResourceManifest;
using vetaid::IResourceWriter;
using vetaid::UniqueBstr;
using vetaid::UniqueCom;

// Widens char by char, which is right for ASCII only. The text ends at the first NUL, because
// SysAllocString gets a plain C string.
UniqueBstr bstr(const std::string& ascii) {
  return UniqueBstr(SysAllocString(std::wstring(ascii.begin(), ascii.end()).c_str()));
}

// Gives each test a new writer object and file names of its own. The helpers below wrap the
// interface calls, so a test reads as the sequence of calls a client would make.
class Writer : public ::testing::Test {
 protected:
  // The order matters: the apartment comes first, then the library, its exports, and last the
  // object created through them.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    module_.reset(LoadLibraryA("reswriter.dll"));
    ASSERT_TRUE(module_) << "cannot load reswriter.dll";
    get_class_ = reinterpret_cast<decltype(get_class_)>(
        reinterpret_cast<void*>(GetProcAddress(module_.get(), "DllGetClassObject")));
    can_unload_ = reinterpret_cast<decltype(can_unload_)>(
        reinterpret_cast<void*>(GetProcAddress(module_.get(), "DllCanUnloadNow")));
    ASSERT_NE(get_class_, nullptr);
    ASSERT_NE(can_unload_, nullptr);
    writer_ = create();
    ASSERT_TRUE(writer_);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Takes the test's name up to a slash, or all of it when there is none, so tests do not share
    // files: the first one writes rw_WritesIconsVersionAndManifest.res.
    base_ = "rw_" + name.substr(0, name.find('/'));
    out_ = base_ + ".res";
    // A file left by an earlier run would mislead the checks on whether an output exists.
    DeleteFileA(out_.c_str());
  }
  void TearDown() override {
    // The writer goes first: its Release runs code in the library, needs the apartment still open,
    // and drops an unfinished output before the files are deleted.
    writer_.reset();
    for (const std::string& f : made_) DeleteFileA(f.c_str());
    DeleteFileA(out_.c_str());
    CoUninitialize();
  }

  // Does by hand what CoCreateInstance does after its registry lookup: class object, then
  // instance. The result is empty if either step fails, so callers must check it.
  UniqueCom<IResourceWriter> create() {
    UniqueCom<IClassFactory> factory;
    UniqueCom<IResourceWriter> writer;
    void* p = nullptr;
    if (FAILED(get_class_(vetaid::CLSID_ResourceWriter, IID_IClassFactory, &p))) return writer;
    factory.reset(static_cast<IClassFactory*>(p));
    if (SUCCEEDED(factory.get()->CreateInstance(nullptr, vetaid::IID_IResourceWriter, &p)))
      writer.reset(static_cast<IResourceWriter*>(p));
    return writer;
  }
  // Asks the same object for its second interface. Each call takes a new reference, which the
  // returned holder owns.
  UniqueCom<IResourceManifest> manifest() {
    UniqueCom<IResourceManifest> m;
    void* p = nullptr;
    if (SUCCEEDED(writer_.get()->QueryInterface(vetaid::IID_IResourceManifest, &p)))
      m.reset(static_cast<IResourceManifest*>(p));
    return m;
  }
  // An input file of this test, removed afterwards.
  std::string make(const std::string& suffix, const Bytes& data) {
    const std::string path = base_ + suffix;
    EXPECT_TRUE(resfix::write_file(path, data));
    made_.push_back(path);
    return path;
  }

  // Each call checks that the 32-bit result agrees with the HRESULT.
  HRESULT initialize(const char* path) {
    // The start value of -1 is neither of the expected results for success, so a method that
    // succeeds without storing its result is caught.
    int32_t r = -1;
    // The temporary BSTR lives until the end of the full expression, so it is still valid during
    // the call. A null path is passed on as a null BSTR.
    const HRESULT hr = writer_.get()->Initialize(path ? bstr(path).get() : nullptr, &r);
    EXPECT_EQ(r, SUCCEEDED(hr) ? 0 : hr);
    return hr;
  }
  HRESULT icon(const char* path) {
    int32_t r = -1;
    const HRESULT hr = writer_.get()->WriteIconFile(path ? bstr(path).get() : nullptr, &r);
    EXPECT_EQ(r, SUCCEEDED(hr) ? 0 : hr);
    return hr;
  }
  // Only the name can be null here; an empty value still reaches the writer as an empty BSTR.
  HRESULT entry(const char* name, const std::string& value) {
    int32_t r = -1;
    const HRESULT hr =
        writer_.get()->AddVersionEntry(name ? bstr(name).get() : nullptr, bstr(value).get(), &r);
    EXPECT_EQ(r, SUCCEEDED(hr) ? 0 : hr);
    return hr;
  }
  HRESULT version(int32_t value) {
    int32_t r = -1;
    const HRESULT hr = writer_.get()->WriteVersionInfo(value, &r);
    EXPECT_EQ(r, SUCCEEDED(hr) ? 0 : hr);
    return hr;
  }
  HRESULT set_manifest(const char* path) {
    int32_t r = -1;
    // The temporary holder from manifest() keeps its reference until the call has returned.
    const HRESULT hr = manifest().get()->SetManifestFile(path ? bstr(path).get() : nullptr, &r);
    EXPECT_EQ(r, SUCCEEDED(hr) ? 0 : hr);
    return hr;
  }
  HRESULT no_manifest() {
    int32_t r = -1;
    const HRESULT hr = manifest().get()->NoWin32Manifest(&r);
    EXPECT_EQ(r, SUCCEEDED(hr) ? 0 : hr);
    return hr;
  }
  HRESULT terminate() {
    int32_t r = -1;
    const HRESULT hr = writer_.get()->Terminate(&r);
    EXPECT_EQ(r, SUCCEEDED(hr) ? 0 : hr);
    return hr;
  }

  // Call it after terminate(), which completes the file. Faults are recorded without stopping the
  // test, so the caller may get a short or empty list.
  std::vector<resfix::ResEntry> written() {
    Bytes file;
    std::vector<resfix::ResEntry> entries;
    EXPECT_TRUE(resfix::read_file(out_, file)) << out_ << " was not written";
    EXPECT_TRUE(resfix::read_res(file, entries)) << out_ << " is not a well-framed .res file";
    return entries;
  }

  // Declared before writer_ and so destroyed after it: the library must stay loaded while an
  // object from it exists.
  vetaid::UniqueModule module_;
  HRESULT(WINAPI* get_class_)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(WINAPI* can_unload_)() = nullptr;
  UniqueCom<IResourceWriter> writer_;
  std::string base_, out_;
  std::vector<std::string> made_;
};

// What the tests compare about an entry's place in the file; flags and data are left out.
struct Shape {
  uint16_t type, name, language;
  bool operator==(const Shape&) const = default;
};
// GoogleTest finds this by its name and uses it to print a Shape when a comparison fails.
void PrintTo(const Shape& s, std::ostream* os) {
  *os << "{type " << s.type << ", name " << s.name << ", lang " << s.language << "}";
}
std::vector<Shape> shapes(const std::vector<resfix::ResEntry>& entries) {
  std::vector<Shape> out;
  for (const auto& e : entries) out.push_back({e.type, e.name, e.language});
  return out;
}

TEST_F(Writer, WritesIconsVersionAndManifest) {
  // Two images here and one in the next file, so the numbering of icons and groups across files
  // shows. The second file's directory has zero planes and bit count.
  const Bytes ico_a = resfix::ico_file({16, 32});
  const std::string a = make("_a.ico", ico_a);
  const std::string b = make("_b.ico", resfix::ico_file({48}, /*zero_planes=*/true));
  const std::string m = make(".manifest", Bytes(std::begin(resfix::kManifest), std::end(resfix::kManifest) - 1));

  ASSERT_EQ(initialize(out_.c_str()), S_OK);
  EXPECT_EQ(icon(a.c_str()), S_OK);
  EXPECT_EQ(icon(b.c_str()), S_OK);
  EXPECT_EQ(entry("CompanyName", "Acme"), S_OK);
  EXPECT_EQ(entry("FileVersion", "1.2.3.4"), S_OK);
  EXPECT_EQ(entry("ProductVersion", "10, 20"), S_OK);
  // A name given twice keeps its last value, which is checked below as Acme Ltd.
  EXPECT_EQ(entry("CompanyName", "Acme Ltd"), S_OK);
  EXPECT_EQ(entry("Comments", ""), S_OK);
  // The high half, the code page, is 0 here. The block is then filed under 04B0, which is 1200,
  // the code page for UTF-16.
  EXPECT_EQ(version(0x0407), S_OK);
  EXPECT_EQ(set_manifest(m.c_str()), S_OK);
  EXPECT_EQ(terminate(), S_OK);

  const auto entries = written();
  // Types 3, 14, 16 and 24 are icon, icon group, version and manifest. Icon names run on from one
  // file to the next, because groups refer to icons by name; group names count the icon files.
  ASSERT_EQ(shapes(entries), (std::vector<Shape>{{0, 0, 0}, {3, 1, 0}, {3, 2, 0}, {14, 1, 0},
                                                 {3, 3, 0}, {14, 2, 0}, {16, 1, 0x0407}, {24, 1, 0}}));
  // The first image of a.ico, byte for byte, starts after the 2-entry directory.
  EXPECT_EQ(entries[1].data, Bytes(ico_a.begin() + 38, ico_a.begin() + 38 + entries[1].data.size()));
  // Group 2 names icon 3 and knows its planes and depth from the bitmap header.
  const Bytes& group2 = entries[5].data;
  // A group entry has 14 bytes where the .ico directory has 16: a 2-byte icon name replaces the
  // 4-byte file offset.
  ASSERT_EQ(group2.size(), 6u + 14u);
  EXPECT_EQ(resfix::get16(group2, 4), 1);    // count
  EXPECT_EQ(group2[6], 48);                  // width
  EXPECT_EQ(resfix::get16(group2, 10), 1);   // planes
  EXPECT_EQ(resfix::get16(group2, 12), 32);  // bit count
  EXPECT_EQ(resfix::get32(group2, 14), entries[4].data.size());
  EXPECT_EQ(resfix::get16(group2, 18), 3);   // RT_ICON name
  // Skips the 6-byte header and the first 14-byte entry, then 12 bytes into the second entry to
  // its icon name.
  EXPECT_EQ(resfix::get16(entries[3].data, 6 + 14 + 12), 2);  // group 1's second icon

  Bytes block = entries[6].data;
  block.resize(block.size() * 2);  // room that the readers may use
  void* p = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040704B0\\CompanyName", &p, &len));
  EXPECT_STREQ(static_cast<wchar_t*>(p), L"Acme Ltd");
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040704B0\\Comments", &p, &len));
  EXPECT_STREQ(static_cast<wchar_t*>(p), L"");
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &p, &len));
  // Two words read as one DWORD: language 0407 in the low half, code page 04B0 in the high half.
  EXPECT_EQ(*static_cast<DWORD*>(p), 0x04B00407u);
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &p, &len));
  const auto* fixed = static_cast<VS_FIXEDFILEINFO*>(p);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
  // The text "10, 20" gives 0x000A and 0x0014; the two numbers it lacks are 0, as the next check
  // shows.
  EXPECT_EQ(fixed->dwProductVersionMS, 0x000A0014u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);

  EXPECT_EQ(std::string(entries[7].data.begin(), entries[7].data.end()), resfix::kManifest);
}

TEST_F(Writer, ResourcesOnlyWhenAskedFor) {
  const std::string m = make(".manifest", Bytes(std::begin(resfix::kManifest), std::end(resfix::kManifest) - 1));
  ASSERT_EQ(initialize(out_.c_str()), S_OK);
  EXPECT_EQ(entry("CompanyName", "Acme"), S_OK);  // without WriteVersionInfo: no RT_VERSION
  EXPECT_EQ(set_manifest(m.c_str()), S_OK);
  // Coming after SetManifestFile, this drops the manifest. In the end-to-end test the calls come
  // the other way round and the manifest is written.
  EXPECT_EQ(no_manifest(), S_OK);
  EXPECT_EQ(terminate(), S_OK);
  // The empty entry that opens a .res file is there even when no resource follows.
  EXPECT_EQ(shapes(written()), (std::vector<Shape>{{0, 0, 0}}));
}

// A setting that fails spoils the output: Terminate reports the first
// failure and leaves no file, not even the one that was there before.
TEST_F(Writer, FailedSettingLeavesNoFile) {
  Bytes truncated = resfix::ico_file({32});
  // Header and directory stay whole; only the image data ends 10 bytes early.
  truncated.resize(truncated.size() - 10);
  const std::string bad_ico = make("_text.ico", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'o'});
  const std::string cut_ico = make("_cut.ico", truncated);
  const std::string good_ico = make("_good.ico", resfix::ico_file({16}));
  const struct {
    const char* what;
    std::function<HRESULT()> call;
  } cases[] = {
      {"missing icon", [&] { return icon("rw_missing.ico"); }},
      {"not an icon", [&] { return icon(bad_ico.c_str()); }},
      {"truncated icon", [&] { return icon(cut_ico.c_str()); }},
      {"null icon path", [&] { return icon(nullptr); }},
      {"missing manifest", [&] { return set_manifest("rw_missing.manifest"); }},
      {"null manifest path", [&] { return set_manifest(nullptr); }},
      {"nameless version entry", [&] { return entry(nullptr, "x"); }},
      {"version block over 64 KB",
       [&] {
         // 40000 characters take 80000 bytes in UTF-16, more than a 16-bit length can hold. The
         // case's result is the one from WriteVersionInfo.
         entry("Comments", std::string(40000, 'x'));
         return version(0x0409);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, so a failure remembered by the last one cannot carry over.
    writer_ = create();
    ASSERT_TRUE(resfix::write_file(out_, "stale", 5));
    ASSERT_EQ(initialize(out_.c_str()), S_OK);
    const HRESULT failure = c.call();
    EXPECT_TRUE(FAILED(failure));
    EXPECT_EQ(icon(good_ico.c_str()), S_OK);  // later settings are still checked
    // The good icon in between succeeded, yet the earlier failure is what comes back.
    EXPECT_EQ(terminate(), failure);
    EXPECT_FALSE(resfix::file_exists(out_));
    // The first Terminate ended the sequence even though it failed, so a second one is out of
    // order.
    EXPECT_EQ(terminate(), E_UNEXPECTED);
  }
}

TEST_F(Writer, UnusableOutputOrOrder) {
  // The order of calls is checked before the path: this file does not exist, but the error is not
  // about that.
  EXPECT_EQ(icon("any.ico"), E_UNEXPECTED);  // before Initialize
  EXPECT_EQ(terminate(), E_UNEXPECTED);
  EXPECT_EQ(initialize(nullptr), E_INVALIDARG);
  // A failed Initialize leaves the object as if it had not been called. The calls after it are out
  // of order, and a later Initialize with a usable path succeeds on the same object.
  EXPECT_TRUE(FAILED(initialize("rw_no_such_dir\\x.res")));
  EXPECT_EQ(entry("CompanyName", "Acme"), E_UNEXPECTED);
  EXPECT_EQ(terminate(), E_UNEXPECTED);
  EXPECT_FALSE(resfix::file_exists("rw_no_such_dir\\x.res"));

  ASSERT_EQ(initialize(out_.c_str()), S_OK);
  EXPECT_EQ(initialize(out_.c_str()), E_UNEXPECTED);
}

TEST_F(Writer, ReleasedUnfinishedLeavesNoFile) {
  const std::string ico = make(".ico", resfix::ico_file({16}));
  ASSERT_EQ(initialize(out_.c_str()), S_OK);
  EXPECT_EQ(icon(ico.c_str()), S_OK);
  // The library must refuse to unload while the writer exists. S_OK after the release also shows
  // that the factory used in create() left no count behind.
  EXPECT_EQ(can_unload_(), S_FALSE);
  writer_.reset();
  EXPECT_FALSE(resfix::file_exists(out_));
  EXPECT_EQ(can_unload_(), S_OK);
}

// What DllRegisterServer writes lets CoCreateInstance find the server, with
// both interfaces, in a single-threaded apartment.
TEST(Registration, RegisterCreateUnregister) {
  vetaid::UniqueModule module(LoadLibraryA("reswriter.dll"));
  ASSERT_TRUE(module);
  auto reg = reinterpret_cast<HRESULT(WINAPI*)()>(
      reinterpret_cast<void*>(GetProcAddress(module.get(), "DllRegisterServer")));
  auto unreg = reinterpret_cast<HRESULT(WINAPI*)()>(
      reinterpret_cast<void*>(GetProcAddress(module.get(), "DllUnregisterServer")));
  ASSERT_NE(reg, nullptr);
  ASSERT_NE(unreg, nullptr);
  ASSERT_EQ(reg(), S_OK);
  // Unregisters even when an ASSERT leaves the test early. Declared after module, it runs before
  // the library is freed; after a full run it is one more harmless call.
  auto cleanup = vetaid::scope_exit([&] { unreg(); });

  const char* key = "CLSID\\{6A0F93D4-2E71-4B58-9C3A-D7E41B8265F0}\\InprocServer32";
  char value[MAX_PATH] = {}, self[MAX_PATH] = {};
  DWORD size = sizeof value;
  ASSERT_EQ(RegGetValueA(HKEY_CLASSES_ROOT, key, "ThreadingModel", RRF_RT_REG_SZ, nullptr, value, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(value, "Apartment");
  // RegGetValueA stored the length it read in size, 10 bytes for "Apartment" with its NUL. Without
  // the reset the path would not fit.
  size = sizeof value;
  // A null value name reads the key's default value, the path of the server.
  ASSERT_EQ(RegGetValueA(HKEY_CLASSES_ROOT, key, nullptr, RRF_RT_REG_SZ, nullptr, value, &size), ERROR_SUCCESS);
  GetModuleFileNameA(module.get(), self, MAX_PATH);
  EXPECT_EQ(lstrcmpiA(value, self), 0) << value;

  // S_OK and not S_FALSE: COM must not already be initialized on this thread, so an unbalanced
  // CoInitializeEx in an earlier test would show here.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  {
    // The inner block releases the writer before CoUninitialize closes the apartment.
    void* p = nullptr;
    ASSERT_EQ(CoCreateInstance(vetaid::CLSID_ResourceWriter, nullptr,
                               CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, vetaid::IID_IResourceWriter, &p),
              S_OK);
    UniqueCom<IResourceWriter> writer(static_cast<IResourceWriter*>(p));
    ASSERT_EQ(writer.get()->QueryInterface(vetaid::IID_IResourceManifest, &p), S_OK);
    // QueryInterface added a reference that no holder owns, so it is released by hand.
    static_cast<IUnknown*>(p)->Release();
  }
  CoUninitialize();

  EXPECT_EQ(unreg(), S_OK);
  HKEY gone = nullptr;
  // Opens the parent key, so the whole CLSID entry must be gone and not just InprocServer32.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{6A0F93D4-2E71-4B58-9C3A-D7E41B8265F0}", 0, KEY_READ, &gone),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(unreg(), S_OK);  // twice is no error
}

}  // namespace
