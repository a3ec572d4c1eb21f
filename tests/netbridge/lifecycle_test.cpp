// The bridge's lifecycle exports through vetaid.dll: adopting, replacing,
// detaching and terminating a component (the fake), and creating one for real
// through COM (typeinfo_test.dll, registered by this program), in a
// single-threaded apartment, in a multi-threaded one, and with no server
// registered.
#include "components/typeinfo-test/typeinfo_test.h"
#include "components/zevlib/zevlib.h"
#include "netbridge/typeinfo_helper.h"
#include "tests/fakes/fake_typeinfo.h"
#include "tests/support/vetaid_dll.h"

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace vetaid::test {
namespace {

using Messages = std::vector<std::string>;

// One instance serves the whole program. Messages pile up in it until reset() is called, so a test
// that skips a reset sees the messages of earlier steps in its next comparison.
ZevTestApi& zev() {
  static ZevTestApi api;
  return api;
}

// Upper case, with no prefix and no leading zeros, as the expected messages spell numbers: 0 gives
// "0" and 0x8007000E gives "8007000E".
std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(v));
  return text;
}
// Keeps the low 32 bits of the address.
std::string hex(const void* p) { return hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))); }

// Several members share a type, initialize and detach for instance, so the compiler does not
// notice two of them swapped in the positional initializer in api(). Keep both lists in the same
// order.
struct Api {
  int32_t (*initialize)();
  void (*terminate)();
  void (*shutDown)();
  int32_t (*attach)(ITypeInfoHelper*);
  int32_t (*detach)();
  int32_t (*initInstances)();
  void (*nethelp2)();
  int32_t (*connect)();
};

// The exports are looked up once, on the first call. The result may hold null pointers until
// Lifecycle::SetUp has checked them.
const Api& api() {
  static const Api a = {
      vetaid_export<int32_t()>("NET_initialize"),   vetaid_export<void()>("NET_terminate"),
      vetaid_export<void()>("NET_shutDown"),        vetaid_export<int32_t(ITypeInfoHelper*)>("NET_Attach"),
      vetaid_export<int32_t()>("NET_Detach"),       vetaid_export<int32_t()>("NET_InitInstances"),
      vetaid_export<void()>("NETHELP2"),            vetaid_export<int32_t()>("vetaid"),
  };
  return a;
}

// Runs `f` on a thread of its own, so that its apartment starts fresh.
template <typename F>
void in_thread(F f) {
  // The join lets `f` capture the caller's locals by reference, and lets the caller read them
  // afterwards without a lock. A failing ASSERT inside `f` returns from `f` alone: the test goes
  // on after in_thread().
  std::thread t(f);
  t.join();
}

// CoInitializeEx's answer on this thread now (the call is undone at once):
// S_OK when no apartment is entered, S_FALSE when one of that kind is.
HRESULT apartment_probe(DWORD model) {
  // S_FALSE is a success too and has to be balanced by CoUninitialize. RPC_E_CHANGED_MODE, the
  // answer when the thread is in the other kind of apartment, is a failure and must not be.
  const HRESULT hr = CoInitializeEx(nullptr, model);
  if (SUCCEEDED(hr)) CoUninitialize();
  return hr;
}

// The bridge keeps its component and threshold from one test to the next, so each test starts at
// threshold 0 and ends with nothing attached. A fake is a local of the test body and is gone
// before TearDown runs, so a test has to detach or terminate it before returning.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    const Api& a = api();
    for (const void* f : {(const void*)a.initialize, (const void*)a.terminate, (const void*)a.shutDown,
                          (const void*)a.attach, (const void*)a.detach, (const void*)a.initInstances,
                          (const void*)a.nethelp2, (const void*)a.connect})
      ASSERT_NE(f, nullptr) << "a lifecycle export is missing";
    // Comes after the checks because it calls through the table. A failed ASSERT in SetUp also
    // keeps the test body from running.
    threshold(0);
  }
  void TearDown() override {
    api().detach();
    zev().reset();
  }
  // A message is expected when its own level is at least `level`: one of level 1 shows at
  // thresholds 0 and 1, not at 2. The reset comes last, so earlier messages, and any from
  // connect() itself, are dropped with the change.
  static void threshold(uint32_t level) {
    zev_test_set_threshold(level);
    api().connect();
    zev().reset();
  }
  // Reads and clears in one step, so each comparison covers just what was logged since the
  // previous taken() or threshold().
  static Messages taken() {
    Messages m = zev().messages();
    zev().reset();
    return m;
  }
};

TEST_F(Lifecycle, AttachedComponentIsInitializedByNetInitializeAndTerminated) {
  FakeTypeInfo fake;
  EXPECT_EQ(api().attach(&fake), 0);
  EXPECT_EQ(taken(), (Messages{"NET_Attach", "Attaching TypeinfoHelper '" + hex(&fake) + "'"}));
  EXPECT_EQ(fake.addRefs, 1u);
  EXPECT_TRUE(fake.calls.empty()) << "NET_Attach does not initialise";

  // NET_initialize and NET_terminate run on the same thread because an apartment belongs to the
  // thread that entered it; the probe at the end checks that thread.
  in_thread([&] {
    EXPECT_EQ(api().initialize(), 0);
    EXPECT_EQ(taken(), (Messages{"NET_initialize", "Using previously set TypeInfoHelper '" + hex(&fake) + "'"}));
    EXPECT_EQ(fake.methods(), std::vector<Method>{Method::Initialize});

    api().terminate();
    EXPECT_EQ(fake.methods(), (std::vector<Method>{Method::Initialize, Method::Terminate}));
    EXPECT_EQ(fake.releases, 1u);
    EXPECT_EQ(fake.refs, 1u);
    EXPECT_EQ(apartment_probe(COINIT_APARTMENTTHREADED), S_OK) << "the apartment was left";
  });
  // Drops what NET_terminate logged on the other thread, so that the next comparison sees the
  // second call alone.
  taken();
  api().terminate();  // nothing held: no call
  EXPECT_EQ(taken(), Messages{"NET_terminate"});
  EXPECT_EQ(fake.calls.size(), 2u);
}

// NET_terminate picks its message from what Release returns. With startRefs 0, attaching makes the
// count 1 and the release returns 0: "destroyed", level 1. With startRefs 1 it goes to 2 and back
// to 1: "Non-zero", level 2.
TEST_F(Lifecycle, TerminateReportsTheReleaseCountAtItsLevel) {
  struct Case {
    const char* name;
    ULONG startRefs;  // the fake's count before NET_Attach
    std::string message;
    uint32_t level;
  };
  // Both exports must behave alike, down to the text: NET_shutDown is expected to log
  // "NET_terminate" as well.
  for (auto terminate : {api().terminate, api().shutDown}) {
    FakeTypeInfo fake;
    const Case cases[] = {
        {"count 0", 0, "TypeInfoHelper '" + hex(&fake) + "' destroyed", 1},
        {"count 1", 1, "Non-zero reference count for TypeInfoHelper '" + hex(&fake) + "'", 2},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Everything shown, the last threshold that still shows the message, and the first that
      // hides it: 0, 1, 2 for a count of 0 and 0, 2, 3 for a count of 1.
      for (uint32_t level : {0u, c.level, c.level + 1}) {
        fake.refs = c.startRefs;
        threshold(0);
        api().attach(&fake);
        // Also discards the messages of the attach above, which ran at threshold 0.
        threshold(level);
        terminate();
        Messages expected;
        if (level <= 1) expected.push_back("NET_terminate");
        if (level <= c.level) expected.push_back(c.message);
        EXPECT_EQ(taken(), expected) << "threshold " << level;
        EXPECT_EQ(fake.refs, c.startRefs);
      }
    }
    // Two cases at three thresholds each, with one Terminate call per pass, whatever the threshold
    // hides.
    EXPECT_EQ(fake.count(Method::Terminate), 6u);
  }
}

TEST_F(Lifecycle, AttachReplacesDetachDropsWithoutTerminating) {
  FakeTypeInfo q, p;
  api().attach(&q);
  taken();
  EXPECT_EQ(api().attach(&p), 0);
  EXPECT_EQ(taken(), (Messages{"NET_Attach", "Releasing previous TypeInfoHelper '" + hex(&q) + "'",
                               "Attaching TypeinfoHelper '" + hex(&p) + "'"}));
  EXPECT_EQ(q.addRefs, 1u);
  EXPECT_EQ(q.releases, 1u);
  EXPECT_EQ(p.addRefs, 1u);
  EXPECT_EQ(p.releases, 0u);

  EXPECT_EQ(api().detach(), 0);
  EXPECT_EQ(taken(), (Messages{"NET_Detach", "Detaching TypeInfoHelper '" + hex(&p) + "'"}));
  EXPECT_EQ(p.releases, 1u);
  // With nothing held, NET_terminate logs its own name and reaches neither fake.
  api().terminate();
  EXPECT_EQ(taken(), Messages{"NET_terminate"});
  EXPECT_TRUE(p.calls.empty()) << "Terminate is not called after NET_Detach";
  EXPECT_TRUE(q.calls.empty());

  EXPECT_EQ(api().detach(), 0);
  EXPECT_EQ(taken(), Messages{"NET_Detach"});
}

TEST_F(Lifecycle, AttachingTheHeldComponentAgainKeepsItAlive) {
  FakeTypeInfo fake;
  fake.refs = 0;  // the bridge's reference is the only one
  api().attach(&fake);
  api().attach(&fake);
  // The second attach has to take its new reference before dropping the old one: 1, 2, 1. In the
  // other order the count would pass through 0, where a real object destroys itself. The final
  // count is 1 either way, so the loop below checks what each Release returned.
  EXPECT_EQ(fake.refs, 1u);
  for (ULONG left : fake.releaseResults) EXPECT_NE(left, 0u) << "the count reached 0 while attached";
  api().detach();
}

// A null component is accepted and logged as '0'. The previous one is still released, and from
// then on the bridge acts as if nothing had been attached.
TEST_F(Lifecycle, AttachingNullLeavesNoComponent) {
  FakeTypeInfo fake;
  api().attach(&fake);
  taken();
  EXPECT_EQ(api().attach(nullptr), 0);
  EXPECT_EQ(taken(), (Messages{"NET_Attach", "Releasing previous TypeInfoHelper '" + hex(&fake) + "'",
                               "Attaching TypeinfoHelper '0'"}));
  EXPECT_EQ(api().initInstances(), 0);
  api().detach();
  EXPECT_EQ(taken(), Messages{"NET_Detach"});
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Lifecycle, InitInstancesReturnsTheHresultAndReportsNothing) {
  // With no component held the answer is 0, the same as S_OK from a component.
  EXPECT_EQ(api().initInstances(), 0);
  FakeTypeInfo fake;
  api().attach(&fake);
  taken();
  // S_FALSE is in the list to show that a success code other than 0 also reaches the caller
  // unchanged.
  for (HRESULT hr : {S_OK, E_FAIL, S_FALSE}) {
    fake.reset();
    fake.script(Method::InitInstances, {.hr = hr});
    EXPECT_EQ(api().initInstances(), hr);
    EXPECT_EQ(fake.methods(), std::vector<Method>{Method::InitInstances});
  }
  api().nethelp2();
  // The one call is the InitInstances of the last pass, since each pass starts by clearing the
  // fake.
  EXPECT_EQ(fake.calls.size(), 1u) << "NETHELP2 does nothing";
  EXPECT_TRUE(taken().empty());
  api().detach();
}

// CoCreateInstance as scripted by the test below: what it was asked, and what
// it answers.
struct CreateScript {
  // Independent of `hr`, so a script can pair a pointer with any HRESULT.
  FakeTypeInfo* object = nullptr;  // written to the out pointer (AddRef'd) when set
  HRESULT hr = S_OK;
  CLSID clsid{};
  IID iid{};
  DWORD context = 0;
  int calls = 0;
} create_script;

// Takes its orders from a global because CoCreateInstance has no parameter through which a test
// could pass its own state.
HRESULT WINAPI scripted_create(REFCLSID clsid, LPUNKNOWN, DWORD context, REFIID iid, LPVOID* out) {
  CreateScript& s = create_script;
  ++s.calls;
  s.clsid = clsid;
  s.iid = iid;
  s.context = context;
  *out = nullptr;
  if (s.object) {
    // The caller of CoCreateInstance owns one reference to what it gets; without this one, the
    // bridge's later Release would take the test's own.
    s.object->AddRef();
    *out = static_cast<ITypeInfoHelper*>(s.object);
  }
  return s.hr;
}

// Real COM never hands out a pointer with an HRESULT other than S_OK, so
// these cases script CoCreateInstance itself through vetaid.dll's import.
TEST_F(Lifecycle, CreationOutcomesByHresultAndPointer) {
  // import_redirect hands back the previous target, which the last line of the test puts back. No
  // ASSERT may stand between the loop and that line, or later tests would create through the
  // script.
  void* real = import_redirect("ole32.dll", "CoCreateInstance", reinterpret_cast<void*>(&scripted_create));
  ASSERT_NE(real, nullptr);
  FakeTypeInfo fake;
  struct Case {
    const char* name;
    FakeTypeInfo* object;
    HRESULT hr;
    int32_t result;
    std::string message;
    uint32_t level;
  };
  // `result` is 0 for S_OK alone: a pointer that comes with S_FALSE is kept, yet NET_initialize
  // returns 1. `level` serves as the threshold too, so the level 1 "NET_initialize" line is
  // expected in the first case and hidden at 2 and 4.
  const Case cases[] = {
      {"S_OK", &fake, S_OK, 0, "TypeInfoHelper creation successful, '" + hex(&fake) + "'", 1},
      {"a pointer with another HRESULT", &fake, S_FALSE, 1, "TypeInfoHelper created but with HRESULT '1'", 2},
      {"no pointer", nullptr, E_OUTOFMEMORY, 1, "Unable to create TypeInfoHelper, HRESULT='8007000E'", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_thread([&] {
      fake.reset();
      // The members not listed return to their defaults, which sets `calls` back to 0 for this
      // case.
      create_script = CreateScript{c.object, c.hr};
      threshold(c.level);
      EXPECT_EQ(api().initialize(), c.result);
      Messages expected{c.message};
      if (c.level == 1) expected.insert(expected.begin(), "NET_initialize");
      EXPECT_EQ(taken(), expected);
      EXPECT_EQ(create_script.calls, 1);
      EXPECT_TRUE(IsEqualCLSID(create_script.clsid, CLSID_TypeInfoHelper));
      EXPECT_TRUE(IsEqualIID(create_script.iid, IID_ITypeInfoHelper));
      EXPECT_EQ(create_script.context, DWORD(CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER));
      threshold(0);
      if (c.object && c.result == 1) {
        // Held but not initialised; later calls use it, and a later
        // NET_initialize initialises it without creating another.
        EXPECT_TRUE(fake.calls.empty());
        // A value that the bridge does not return when it holds nothing, so getting it back proves
        // that the call reached the fake.
        fake.script(Method::InitInstances, {.hr = E_NOTIMPL});
        EXPECT_EQ(api().initInstances(), E_NOTIMPL);
        EXPECT_EQ(api().initialize(), 0);
        EXPECT_EQ(create_script.calls, 1);
        EXPECT_EQ(fake.methods(), (std::vector<Method>{Method::InitInstances, Method::Initialize}));
        // Releases the component and undoes one of the two apartment initialisations. The
        // NET_initialize that returned 1 had entered the apartment as well, and the NET_terminate
        // after the branches undoes that one.
        api().terminate();  // the second initialisation
      } else if (c.object) {
        EXPECT_EQ(fake.methods(), std::vector<Method>{Method::Initialize});
      } else {
        EXPECT_EQ(api().initInstances(), 0) << "no component is held";
      }
      api().terminate();
      EXPECT_EQ(apartment_probe(COINIT_APARTMENTTHREADED), S_OK);
    });
  }
  // Back at the starting count: each reference the script handed out was released.
  EXPECT_EQ(fake.refs, 1u);
  import_redirect("ole32.dll", "CoCreateInstance", real);
}

// Globals, because the replacement functions must have the exact signatures of the COM functions
// they stand in for.
HRESULT apartment_answer = S_OK;
int uninitialize_calls = 0;
HRESULT WINAPI scripted_initialize(LPVOID, DWORD) { return apartment_answer; }
void WINAPI counted_uninitialize() { ++uninitialize_calls; }

// Which answers of CoInitializeEx count as an initialisation that
// NET_terminate undoes, with one CoUninitialize per NET_terminate.
TEST_F(Lifecycle, ApartmentInitialisationsCountedAndUndoneOneAtATime) {
  void* init = import_redirect("ole32.dll", "CoInitializeEx", reinterpret_cast<void*>(&scripted_initialize));
  void* uninit = import_redirect("ole32.dll", "CoUninitialize", reinterpret_cast<void*>(&counted_uninitialize));
  ASSERT_NE(init, nullptr);
  ASSERT_NE(uninit, nullptr);
  struct Case {
    const char* name;
    HRESULT answer;
    int undone;  // CoUninitialize calls over three NET_terminate calls after two NET_initialize calls
  };
  const Case cases[] = {
      {"S_OK", S_OK, 2},
      {"S_FALSE counts too", S_FALSE, 2},
      {"RPC_E_CHANGED_MODE", RPC_E_CHANGED_MODE, 0},
      {"another failure: nothing entered, nothing to undo", E_OUTOFMEMORY, 0},
  };
  FakeTypeInfo fake;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apartment_answer = c.answer;
    uninitialize_calls = 0;
    // Needed in each pass, because the first NET_terminate of the previous one let the fake go.
    api().attach(&fake);  // no creation: the apartment is all that is tested
    // Returns 0 even when CoInitializeEx fails: the attached component is initialised regardless
    // of the apartment.
    EXPECT_EQ(api().initialize(), 0);
    EXPECT_EQ(api().initialize(), 0);
    api().terminate();
    EXPECT_EQ(uninitialize_calls, c.undone ? 1 : 0) << "one per NET_terminate";
    api().terminate();
    api().terminate();
    EXPECT_EQ(uninitialize_calls, c.undone);
  }
  import_redirect("ole32.dll", "CoInitializeEx", init);
  import_redirect("ole32.dll", "CoUninitialize", uninit);
}

TEST_F(Lifecycle, LifecycleMessagesAreLevelOne) {
  FakeTypeInfo q, p;
  // With a count of its own, a fake would make NET_terminate log the "Non-zero" message, which is
  // level 2 and would show at the threshold below.
  q.refs = p.refs = 0;  // the bridge's references are the only ones
  threshold(2);
  api().attach(&q);
  api().attach(&p);
  api().detach();
  api().attach(&q);
  in_thread([] {
    api().initialize();
    api().terminate();
  });
  EXPECT_TRUE(taken().empty());
  threshold(1);
  api().attach(&p);
  api().detach();
  // NET_terminate has already let `q` go, so this attach logs two messages, with no "Releasing
  // previous", and the detach two more.
  EXPECT_EQ(taken().size(), 4u);
}

// The fixture that the export tests use counts what vetaid.dll itself
// allocates: a BSTR made for a call is live while the component has it.
class Counting : public BridgeTest {};

TEST_F(Counting, SeesTheLibrarysStringsAroundAnExportCall) {
  VETAID_EXPORT(addUsing, int32_t(const int32_t*, const char*), "NET_addUsing");
  // Either function may make the string, so the two counts are added. They are compared as before
  // and after, not with fixed numbers.
  const long allocs = olecount_calls(OleFn::SysAllocStringLen) + olecount_calls(OleFn::SysAllocString);
  const long frees = olecount_calls(OleFn::SysFreeString);
  const int32_t length = 6;
  EXPECT_EQ(addUsing(&length, "System"), 0);
  EXPECT_EQ(fake.last(Method::AddUsing).text(0), L"System");
  EXPECT_GT(olecount_calls(OleFn::SysAllocStringLen) + olecount_calls(OleFn::SysAllocString), allocs);
  EXPECT_GT(olecount_calls(OleFn::SysFreeString), frees);
  expect_balanced("after NET_addUsing");
}

// --- A real in-process server --------------------------------------------------

const wchar_t kClsidKey[] = L"CLSID\\{3B7E1A52-9C04-4D6F-A1E8-5F20C7D94B16}";

// Entry points of typeinfo_test.dll, through which a test reads what COM did with the real
// component.
struct Server {
  HMODULE module = nullptr;
  TypeInfoTestGetCounts counts = nullptr;
  TypeInfoTestReset reset = nullptr;

  TypeInfoTestCounts now() const {
    TypeInfoTestCounts c{};
    counts(&c);
    return c;
  }
};

// Removing a key that is not there counts as success, so unregistering twice is fine. Registering
// again overwrites the same values.
bool register_server(bool on) {
  if (!on) {
    const LSTATUS s = RegDeleteTreeW(HKEY_CLASSES_ROOT, kClsidKey);
    return s == ERROR_SUCCESS || s == ERROR_FILE_NOT_FOUND;
  }
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dll(path, n);
  // The server is expected next to the test program: the part up to and including the last
  // separator is kept, so C:\\t\\a.exe gives C:\\t\\typeinfo_test.dll.
  dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"typeinfo_test.dll";
  HKEY key = nullptr;
  const std::wstring sub = std::wstring(kClsidKey) + L"\\InprocServer32";
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, sub.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  // Makes COM give the object directly to a single-threaded apartment, while a multi-threaded one
  // would need a proxy. The multi-threaded test depends on this.
  const wchar_t model[] = L"Apartment";
  // Both sizes are in bytes and include the terminating null, as REG_SZ requires. The key is
  // closed whether or not the values were written.
  const bool ok =
      RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                     DWORD((dll.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
      RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof model) ==
          ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

class RealServer : public Lifecycle {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(register_server(true));
    // Pinned, so that the counts survive COM unloading the server.
    server.module = LoadLibraryA("typeinfo_test.dll");
    ASSERT_NE(server.module, nullptr);
    server.counts = reinterpret_cast<TypeInfoTestGetCounts>(
        reinterpret_cast<void*>(GetProcAddress(server.module, "TYPEINFO_TEST_COUNTS")));
    server.reset = reinterpret_cast<TypeInfoTestReset>(
        reinterpret_cast<void*>(GetProcAddress(server.module, "TYPEINFO_TEST_RESET")));
    ASSERT_NE(server.counts, nullptr);
    ASSERT_NE(server.reset, nullptr);
  }
  static void TearDownTestSuite() { register_server(false); }
  void SetUp() override {
    Lifecycle::SetUp();
    // Repeated for each test because one of them removes the registration, and tests may run in
    // any order.
    ASSERT_TRUE(register_server(true));
    // Clears the counts; 0 means that objects keep no reference of their own, so the bridge's last
    // Release destroys them.
    server.reset(0);
  }
  static Server server;
};
Server RealServer::server;

TEST_F(RealServer, CreatesInitializesTerminatesAndReleases) {
  in_thread([] {
    ASSERT_EQ(api().initialize(), 0);
    TypeInfoTestCounts c = server.now();
    EXPECT_EQ(c.created, 1);
    EXPECT_EQ(c.initialize, 1);
    const std::string object = hex(c.lastObject);
    EXPECT_EQ(taken(), (Messages{"NET_initialize", "TypeInfoHelper creation successful, '" + object + "'"}));

    // A second NET_initialize creates nothing and counts the apartment again.
    ASSERT_EQ(api().initialize(), 0);
    EXPECT_EQ(taken(), (Messages{"NET_initialize", "Using previously set TypeInfoHelper '" + object + "'"}));
    c = server.now();
    EXPECT_EQ(c.created, 1);
    EXPECT_EQ(c.initialize, 2);

    api().terminate();
    EXPECT_EQ(taken(), (Messages{"NET_terminate", "TypeInfoHelper '" + object + "' destroyed"}));
    c = server.now();
    EXPECT_EQ(c.terminate, 1);
    EXPECT_EQ(c.destroyed, 1);
    // The reference an object is born with is not among the AddRefs, hence the 1: two AddRefs need
    // three Releases, 2 - 3 + 1 = 0.
    EXPECT_EQ(c.addRefs - c.releases + 1, 0) << "every reference released";
    // One CoUninitialize: one of the two initialisations is still in place.
    EXPECT_EQ(apartment_probe(COINIT_APARTMENTTHREADED), S_FALSE);

    // No component is left, but the second apartment initialisation still is, and this call undoes
    // it.
    api().terminate();
    EXPECT_EQ(taken(), Messages{"NET_terminate"});
    EXPECT_EQ(apartment_probe(COINIT_APARTMENTTHREADED), S_OK);
  });
}

TEST_F(RealServer, ANonZeroCountAtTerminateIsOnlyReported) {
  server.reset(1);  // objects keep a reference of their own
  in_thread([] {
    ASSERT_EQ(api().initialize(), 0);
    const std::string object = hex(server.now().lastObject);
    taken();
    // Hides the level 1 "NET_terminate" line and leaves the level 2 report.
    threshold(2);
    api().terminate();
    EXPECT_EQ(taken(), Messages{"Non-zero reference count for TypeInfoHelper '" + object + "'"});
    threshold(0);
    // The component was let go all the same: the next NET_initialize creates another.
    ASSERT_EQ(api().initialize(), 0);
    EXPECT_EQ(server.now().created, 2);
    api().terminate();
    EXPECT_EQ(apartment_probe(COINIT_APARTMENTTHREADED), S_OK);
  });
}

TEST_F(RealServer, InAMultiThreadedApartmentCreationIsTriedAndTheApartmentLeftAlone) {
  in_thread([] {
    // The thread is already multi-threaded when NET_initialize asks for a single-threaded
    // apartment, so that request is refused and there is nothing for NET_terminate to undo.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    taken();
    EXPECT_EQ(api().initialize(), 1);
    const Messages m = taken();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], "NET_initialize");
    // No proxy exists for the interface, so the apartment-model object
    // cannot reach this apartment.
    EXPECT_EQ(m[1], "Unable to create TypeInfoHelper, HRESULT='" + hex(uint32_t(E_NOINTERFACE)) + "'");
    // At least one, since how often COM asks for the class factory is its own affair.
    EXPECT_GE(server.now().factories, 1) << "creation was attempted";
    EXPECT_EQ(api().initInstances(), 0) << "no component is held";

    api().terminate();
    EXPECT_EQ(taken(), Messages{"NET_terminate"});
    // Still in the multi-threaded apartment: NET_terminate did not undo ours.
    EXPECT_EQ(apartment_probe(COINIT_MULTITHREADED), S_FALSE);
    // Balances the test's own CoInitializeEx; the last probe then finds the thread in no
    // apartment.
    CoUninitialize();
    EXPECT_EQ(apartment_probe(COINIT_APARTMENTTHREADED), S_OK);
  });
}

TEST_F(RealServer, WithoutARegisteredServerCreationFailsAtLevelFour) {
  ASSERT_TRUE(register_server(false));
  in_thread([] {
    threshold(4);
    EXPECT_EQ(api().initialize(), 1);
    // 80040154 is REGDB_E_CLASSNOTREG: COM found no entry for the class, so the server's factory
    // count stays 0 below.
    EXPECT_EQ(taken(), Messages{"Unable to create TypeInfoHelper, HRESULT='80040154'"});
    EXPECT_EQ(server.now().factories, 0);
    EXPECT_EQ(api().initInstances(), 0);
    threshold(0);
    // Still needed after a NET_initialize that returned 1, because the apartment was entered
    // before the creation failed.
    api().terminate();
    EXPECT_EQ(taken(), Messages{"NET_terminate"});
    EXPECT_EQ(apartment_probe(COINIT_APARTMENTTHREADED), S_OK) << "the apartment that was entered is left";
  });
}

}  // namespace
}  // namespace vetaid::test
