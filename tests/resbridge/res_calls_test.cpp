// The RES_ exports against a recording fake of the ResourceWriter component.
//
// The fake's interfaces are laid out by hand as plain function tables in the
// component's slot order, independently of resbridge/resource_writer.h, so
// a method declared in the wrong slot shows up as a wrong call here. Its
// class factory is registered in the test's own apartment with
// CoRegisterClassObject, which CoCreateInstance prefers to the registry.
#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/holders.h"
#include "components/shared/com_objects.h"
#include "resbridge/resource_writer.h"
#include "tests/support/vetaid_dll.h"

namespace {

using vetaid::CLSID_ResourceWriter;
using vetaid::IID_IResourceManifest;
using vetaid::IID_IResourceWriter;
using Log = std::vector<std::wstring>;

// What the fake saw and how it behaves; reset by each test.
struct Recorder {
  Log log;
  int creates = 0;
  bool outer_given = false;
  IID asked_iid{};
  LONG refs = 0;  // one count for the object and both its interfaces
  int manifest_queries = 0;
  bool bad_text = false;  // a text arrived that is not a well-formed BSTR
  bool bad_result = false;  // a method got no result pointer
  // Behaviour.
  HRESULT create_hr = S_OK;
  bool give_manifest = true;
  HRESULT terminate_hr = S_OK;
  HRESULT version_hr = S_OK;
};
Recorder rec;

std::wstring describe(BSTR text) {
  if (text == nullptr) return L"<null>";
  if (SysStringLen(text) != std::wcslen(text)) rec.bad_text = true;
  return text;
}

HRESULT fake_result(int32_t* result, HRESULT hr = S_OK) {
  if (result == nullptr) rec.bad_result = true;
  else *result = FAILED(hr) ? 1 : 0;
  return hr;
}

// The object: two interface pointers, each the address of its table.
struct FakeObject {
  const void* const* writer;
  const void* const* manifest;
};
extern FakeObject fake_object;

HRESULT __stdcall fake_query(void*, REFIID iid, void** out) {
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IResourceWriter)) {
    *out = &fake_object.writer;
  } else if (IsEqualIID(iid, IID_IResourceManifest)) {
    ++rec.manifest_queries;
    if (!rec.give_manifest) return E_NOINTERFACE;
    *out = &fake_object.manifest;
  } else {
    return E_NOINTERFACE;
  }
  ++rec.refs;
  return S_OK;
}
ULONG __stdcall fake_add_ref(void*) { return ++rec.refs; }
ULONG __stdcall fake_release(void*) { return --rec.refs; }

HRESULT __stdcall fake_initialize(void*, BSTR path, int32_t* result) {
  rec.log.push_back(L"Initialize(" + describe(path) + L")");
  return fake_result(result);
}
HRESULT __stdcall fake_write_icon_file(void*, BSTR file, int32_t* result) {
  rec.log.push_back(L"WriteIconFile(" + describe(file) + L")");
  return fake_result(result);
}
HRESULT __stdcall fake_add_version_entry(void*, BSTR name, BSTR value, int32_t* result) {
  rec.log.push_back(L"AddVersionEntry(" + describe(name) + L"," + describe(value) + L")");
  return fake_result(result);
}
HRESULT __stdcall fake_write_version_info(void*, int32_t value, int32_t* result) {
  wchar_t text[40];
  std::swprintf(text, 40, L"WriteVersionInfo(%08lX)", static_cast<unsigned long>(value));
  rec.log.push_back(text);
  return fake_result(result, rec.version_hr);
}
HRESULT __stdcall fake_terminate(void*, int32_t* result) {
  rec.log.push_back(L"Terminate");
  return fake_result(result, rec.terminate_hr);
}
HRESULT __stdcall fake_no_manifest(void*, int32_t* result) {
  rec.log.push_back(L"NoWin32Manifest");
  return fake_result(result);
}
HRESULT __stdcall fake_set_manifest_file(void*, BSTR file, int32_t* result) {
  rec.log.push_back(L"SetManifestFile(" + describe(file) + L")");
  return fake_result(result);
}

#define SLOT(f) reinterpret_cast<const void*>(&f)
const void* const writer_slots[] = {
    SLOT(fake_query),      SLOT(fake_add_ref),           SLOT(fake_release),
    SLOT(fake_initialize), SLOT(fake_write_icon_file),   SLOT(fake_add_version_entry),
    SLOT(fake_write_version_info), SLOT(fake_terminate)};
const void* const manifest_slots[] = {
    SLOT(fake_query), SLOT(fake_add_ref), SLOT(fake_release),
    SLOT(fake_no_manifest), SLOT(fake_set_manifest_file)};
#undef SLOT
FakeObject fake_object = {writer_slots, manifest_slots};

// Records what the bridge asked for and hands out the fake writer (or the
// failure a test set).
HRESULT fake_create(IUnknown* outer, REFIID iid, void** out) {
  ++rec.creates;
  rec.outer_given = outer != nullptr;
  rec.asked_iid = iid;
  if (FAILED(rec.create_hr)) return rec.create_hr;
  rec.refs = 1;
  *out = &fake_object.writer;
  return rec.create_hr;
}
vetaid::ClassFactory<fake_create> fake_factory;

// Whether this thread is in a COM apartment; leaves the count as it was.
bool in_apartment() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(hr)) CoUninitialize();
  return hr == S_FALSE;
}

struct ResExports {
  void (*Initialize)(const char*);
  void (*WriteIconFile)(const char*);
  void (*AddVersionEntry)(const char*, const char*);
  HRESULT (*WriteVersionInfo)(int32_t);
  void (*NoWin32Manifest)();
  void (*SetManifestFile)(const char*);
  void (*Terminate)();
};

class ResCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    using vetaid::test::vetaid_export;
    res_ = {vetaid_export<void(const char*)>("RES_Initialize"),
            vetaid_export<void(const char*)>("RES_WriteIconFile"),
            vetaid_export<void(const char*, const char*)>("RES_AddVersionEntry"),
            vetaid_export<HRESULT(int32_t)>("RES_WriteVersionInfo"),
            vetaid_export<void()>("RES_NoWin32Manifest"),
            vetaid_export<void(const char*)>("RES_SetManifestFile"),
            vetaid_export<void()>("RES_Terminate")};
    for (const void* f : {(void*)res_.Initialize, (void*)res_.WriteIconFile,
                          (void*)res_.AddVersionEntry, (void*)res_.WriteVersionInfo,
                          (void*)res_.NoWin32Manifest, (void*)res_.SetManifestFile,
                          (void*)res_.Terminate}) {
      ASSERT_NE(f, nullptr) << "a RES_ export is missing";
    }
    rec = Recorder{};
    ASSERT_FALSE(in_apartment());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_ResourceWriter, &fake_factory, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
  }
  void TearDown() override {
    if (res_.Terminate != nullptr) res_.Terminate();
    CoRevokeClassObject(cookie_);
    CoUninitialize();
    EXPECT_FALSE(in_apartment()) << "the bridge left COM initialised";
    EXPECT_FALSE(rec.bad_text) << "a text reached the fake without a BSTR's length";
    EXPECT_FALSE(rec.bad_result) << "a method got no result pointer";
  }

  ResExports res_{};
  DWORD cookie_ = 0;
};

TEST_F(ResCalls, InitializeCreatesOnceAndTerminateReleases) {
  res_.Initialize("first.res");
  res_.Initialize("second.res");
  EXPECT_EQ(rec.creates, 1);
  EXPECT_FALSE(rec.outer_given);
  EXPECT_TRUE(IsEqualIID(rec.asked_iid, IID_IResourceWriter));
  EXPECT_EQ(rec.log, (Log{L"Initialize(first.res)"}));
  EXPECT_EQ(rec.refs, 1);

  res_.Terminate();
  EXPECT_EQ(rec.log, (Log{L"Initialize(first.res)", L"Terminate"}));
  EXPECT_EQ(rec.refs, 0);
  EXPECT_TRUE(in_apartment()) << "RES_Terminate left more apartments than it entered";

  // A new cycle makes a new component.
  res_.Initialize(nullptr);
  EXPECT_EQ(rec.creates, 2);
  res_.Terminate();
  EXPECT_EQ(rec.log.at(2), L"Initialize(<null>)");
  EXPECT_EQ(rec.refs, 0);
}

TEST_F(ResCalls, NothingHeldMakesNoCall) {
  rec.version_hr = E_FAIL;
  auto every_export_but_initialize = [&] {
    res_.WriteIconFile("app.ico");
    res_.AddVersionEntry("CompanyName", "Acme");
    EXPECT_EQ(res_.WriteVersionInfo(0x04B00409), 0);
    res_.NoWin32Manifest();
    res_.SetManifestFile("app.manifest");
    res_.Terminate();
  };
  every_export_but_initialize();
  EXPECT_EQ(rec.creates, 0);
  EXPECT_TRUE(rec.log.empty());

  res_.Initialize("a.res");
  res_.Terminate();
  rec.log.clear();
  every_export_but_initialize();
  EXPECT_TRUE(rec.log.empty());
  EXPECT_EQ(rec.creates, 1);
  EXPECT_TRUE(in_apartment()) << "RES_Terminate with nothing held called CoUninitialize";
}

TEST_F(ResCalls, ForwardsTextsInOrderWithNullsAsNullBstrs) {
  res_.Initialize("out.res");
  res_.WriteIconFile("app.ico");
  res_.AddVersionEntry("CompanyName", "Acme");
  res_.AddVersionEntry(nullptr, "value");
  res_.AddVersionEntry("name", nullptr);
  res_.AddVersionEntry("", "");
  res_.WriteIconFile(nullptr);
  res_.SetManifestFile(nullptr);
  res_.SetManifestFile("app.manifest");
  res_.NoWin32Manifest();
  EXPECT_EQ(rec.refs, 1) << "IResourceManifest was kept after a call";
  EXPECT_EQ(rec.manifest_queries, 3);
  res_.Terminate();
  EXPECT_EQ(rec.log, (Log{
                         L"Initialize(out.res)",
                         L"WriteIconFile(app.ico)",
                         L"AddVersionEntry(CompanyName,Acme)",
                         L"AddVersionEntry(<null>,value)",
                         L"AddVersionEntry(name,<null>)",
                         L"AddVersionEntry(,)",
                         L"WriteIconFile(<null>)",
                         L"SetManifestFile(<null>)",
                         L"SetManifestFile(app.manifest)",
                         L"NoWin32Manifest",
                         L"Terminate",
                     }));
}

TEST_F(ResCalls, WriteVersionInfoPassesValueAndHresult) {
  const struct {
    int32_t value;
    HRESULT hr;
    const wchar_t* logged;
  } cases[] = {
      {0x04B00409, S_OK, L"WriteVersionInfo(04B00409)"},
      {0, S_FALSE, L"WriteVersionInfo(00000000)"},
      {-1, E_FAIL, L"WriteVersionInfo(FFFFFFFF)"},
      {static_cast<int32_t>(0x80000001), static_cast<HRESULT>(0x7FFF0001), L"WriteVersionInfo(80000001)"},
  };
  res_.Initialize("v.res");
  for (const auto& c : cases) {
    rec.version_hr = c.hr;
    EXPECT_EQ(res_.WriteVersionInfo(c.value), c.hr) << c.value;
    EXPECT_EQ(rec.log.back(), c.logged);
  }
}

TEST_F(ResCalls, FailingTerminateStillReleases) {
  rec.terminate_hr = E_FAIL;
  res_.Initialize("t.res");
  res_.Terminate();
  EXPECT_EQ(rec.refs, 0);
  res_.WriteIconFile("late.ico");
  EXPECT_EQ(rec.log, (Log{L"Initialize(t.res)", L"Terminate"}));
  EXPECT_TRUE(in_apartment());
}

TEST_F(ResCalls, ComponentWithoutManifestInterface) {
  rec.give_manifest = false;
  res_.Initialize("m.res");
  res_.NoWin32Manifest();
  res_.SetManifestFile("app.manifest");
  res_.WriteIconFile("app.ico");
  EXPECT_EQ(rec.manifest_queries, 2);
  EXPECT_EQ(rec.refs, 1);
  EXPECT_EQ(rec.log, (Log{L"Initialize(m.res)", L"WriteIconFile(app.ico)"}));
}

// A component that cannot be created leaves none held; the apartment entered
// for it stays entered.
TEST_F(ResCalls, CreationFailureHoldsNothing) {
  for (HRESULT hr : {REGDB_E_CLASSNOTREG, E_OUTOFMEMORY}) {
    SCOPED_TRACE(hr);
    rec = Recorder{};
    rec.create_hr = hr;
    res_.Initialize("c.res");
    EXPECT_EQ(rec.creates, 1);
    res_.WriteIconFile("app.ico");
    EXPECT_EQ(res_.WriteVersionInfo(1), 0);
    res_.Terminate();
    EXPECT_TRUE(rec.log.empty());
    CoUninitialize();  // the bridge's own
    EXPECT_TRUE(in_apartment()) << "RES_Terminate left an apartment it did not enter";
  }
}

// Bytes above 0x7F follow the thread's ANSI code page, not the process's.
TEST_F(ResCalls, TextsUseTheThreadCodePage) {
  ASSERT_EQ(GetACP(), 1252u);
  const LCID before = GetThreadLocale();
  auto restore = vetaid::scope_exit([&] { SetThreadLocale(before); });
  res_.Initialize("cp.res");
  res_.WriteIconFile("\xC0\xE9");
  ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT)));
  res_.WriteIconFile("\xC0\xE9");
  res_.AddVersionEntry("\xC0", "\xE9");
  EXPECT_EQ(rec.log, (Log{L"Initialize(cp.res)", L"WriteIconFile(\u00C0\u00E9)",
                          L"WriteIconFile(\u0410\u0439)", L"AddVersionEntry(\u0410,\u0439)"}));
}

// Reserves the address space in ever smaller pieces, down to a megabyte,
// so that no block larger than that can be allocated until the reservations
// are freed. (Wine hands out addresses from areas that VirtualQuery shows as
// reserved, so walking the free regions is not enough.)
class AddressSpaceFull {
 public:
  AddressSpaceFull() {
    reserved_.reserve(4096);
    for (size_t size = size_t{1} << 30; size >= (size_t{1} << 20); size /= 2) {
      while (reserved_.size() < reserved_.capacity()) {
        void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
        if (p == nullptr) break;
        reserved_.push_back(p);
      }
    }
  }
  ~AddressSpaceFull() {
    for (void* p : reserved_) VirtualFree(p, 0, MEM_RELEASE);
  }

 private:
  std::vector<void*> reserved_;
};

// A BSTR that cannot be built abandons the call: the component is not called
// with a null text in its place, and the export returns.
TEST_F(ResCalls, OutOfMemoryAbandonsTheCall) {
  constexpr size_t kLength = 16 << 20;
  auto* big = static_cast<char*>(VirtualAlloc(nullptr, kLength + 1, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(big, nullptr);
  auto free_big = vetaid::scope_exit([&] { VirtualFree(big, 0, MEM_RELEASE); });
  std::memset(big, 'a', kLength);
  big[kLength] = '\0';
  rec.log.reserve(16);

  res_.Initialize("oom.res");
  res_.WriteIconFile(big);  // with memory to spare the text goes through
  ASSERT_EQ(rec.log.size(), 2u);
  EXPECT_EQ(rec.log[1].size(), sizeof "WriteIconFile()" - 1 + kLength);
  rec.log.pop_back();
  rec.log.shrink_to_fit();
  rec.log.reserve(16);
  {
    AddressSpaceFull full;
    res_.WriteIconFile(big);
    res_.AddVersionEntry("name", big);
    res_.AddVersionEntry(big, "value");
    res_.SetManifestFile(big);
  }
  EXPECT_EQ(rec.log.size(), 1u) << "a call reached the component";
  res_.WriteIconFile("small.ico");
  EXPECT_EQ(rec.log.back(), L"WriteIconFile(small.ico)");
}

}  // namespace
