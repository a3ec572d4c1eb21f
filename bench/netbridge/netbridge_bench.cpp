// What the bridge adds to a component call: NET_isClass and
// NET_findBestMethod (two argument types) through vetaid.dll with tracing
// off, against calling the same component methods directly with BSTRs and
// arrays made once beforehand.
//
// The component here is a small stand-in that does what any callee does
// with its inputs and nothing more: it reads every character of every
// string it is given (and every element of the argument-type array) and
// sets its out values. The direct loop therefore measures the interface
// call and the callee's own reading; the bridge loop adds the conversions
// of the compiler's items into BSTRs and arrays, their release, and the
// copying back of the results.
//
// Built with NETBRIDGE_BENCH_TEST_FAKE (in builds with the tests), the
// component is instead the tests' scriptable fake, which records every call
// it receives; both loops then pay for that recording alike.
#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "bench/bench_clock.h"
#include "components/shared/com_objects.h"
#include "netbridge/typeinfo_helper.h"
#ifdef NETBRIDGE_BENCH_TEST_FAKE
#include "tests/fakes/fake_typeinfo.h"
#endif

namespace {

using vetaid::ITypeInfoHelper;

volatile uint32_t sink;

uint32_t read_string(BSTR s) {
  uint32_t h = 0;
  const UINT n = SysStringLen(s);
  for (UINT i = 0; i < n; ++i) h = h * 31 + s[i];
  return h;
}

uint32_t read_array(SAFEARRAY* a) {
  if (a == nullptr) return 0;
  BSTR* items = nullptr;
  if (FAILED(SafeArrayAccessData(a, reinterpret_cast<void**>(&items)))) return 0;
  uint32_t h = 0;
  for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) h += read_string(items[i]);
  SafeArrayUnaccessData(a);
  return h;
}

// Every method succeeds; IsClass and FindBestMethod read their inputs and
// answer "found, not generic".
struct BenchHelper final : vetaid::NullTypeInfo {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE IsClass(BSTR* name, int32_t* info, int32_t* flags, BSTR*,
                                    int32_t* rc) override {
    sink = read_string(*name);
    *info = 1;
    *flags = 0;
    *rc = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindBestMethod(int32_t, BSTR* className, BSTR* method, BSTR*, BSTR*,
                                           BSTR*, int32_t, int32_t* flags, SAFEARRAY** argTypes,
                                           SAFEARRAY**, int32_t* rc) override {
    sink = read_string(*className) + read_string(*method) + read_array(*argTypes);
    *flags = 0;
    *rc = 0;
    return S_OK;
  }
};

#ifdef NETBRIDGE_BENCH_TEST_FAKE
using Helper = vetaid::test::FakeTypeInfo;
const char* const HELPER_NAME = "the tests' scriptable fake";
// The fake keeps every call; forgetting them now and then bounds memory.
void forget(Helper& h) {
  if (h.calls.size() >= 256) h.calls.clear();
}
#else
using Helper = BenchHelper;
const char* const HELPER_NAME = "a callee that reads its inputs";
void forget(Helper&) {}
#endif

using vetaid::bench::now_ns;

template <typename F>
double per_call(int32_t n, F body) {
  const double start = now_ns();
  for (int32_t i = 0; i < n; ++i) {
    body();
    asm volatile("" : : : "memory");
  }
  return (now_ns() - start) / n;
}

double least(double a, double b) { return a < b ? a : b; }

// A SignatureBuffer of the given names, no repeats.
void put_signature(uint8_t* out, std::initializer_list<const char*> names) {
  int32_t count = static_cast<int32_t>(names.size());
  std::memcpy(out, &count, 4);
  size_t at = 4;
  for (const char* name : names) {
    const int32_t n = static_cast<int32_t>(std::strlen(name));
    std::memcpy(out + at, &n, 4);
    std::memcpy(out + at + 4, name, static_cast<size_t>(n));
    at += 4 + static_cast<size_t>(n);
  }
}

SAFEARRAY* string_array(std::initializer_list<const wchar_t*> items) {
  SAFEARRAYBOUND bound{static_cast<ULONG>(items.size()), 0};
  SAFEARRAY* a = SafeArrayCreate(VT_BSTR, 1, &bound);
  LONG i = 0;
  for (const wchar_t* s : items) {
    BSTR b = SysAllocString(s);
    SafeArrayPutElement(a, &i, b);
    SysFreeString(b);
    ++i;
  }
  return a;
}

using IsClassFn = int32_t(int32_t*, char*, int32_t*, int32_t*, int32_t*, int32_t*, char*);
using FindBestFn = int32_t(int32_t, int32_t*, char*, int32_t*, char*, int32_t*, char*, int32_t,
                           int32_t*, int32_t*, char*, int32_t*, char*, void*, int32_t*, void*,
                           int32_t*);
using AttachFn = int32_t(ITypeInfoHelper*);

template <typename F>
F* lookup(HMODULE dll, const char* name) {
  FARPROC p = GetProcAddress(dll, name);
  if (p == nullptr) {
    std::fprintf(stderr, "vetaid.dll does not export %s\n", name);
    std::exit(1);
  }
  return reinterpret_cast<F*>(reinterpret_cast<void*>(p));
}

}  // namespace

int main() {
  HMODULE dll = LoadLibraryA("vetaid.dll");
  if (dll == nullptr) {
    std::fprintf(stderr, "cannot load vetaid.dll (error %lu)\n", GetLastError());
    return 1;
  }
  auto attach = lookup<AttachFn>(dll, "NET_Attach");
  auto isClass = lookup<IsClassFn>(dll, "NET_isClass");
  auto findBest = lookup<FindBestFn>(dll, "NET_findBestMethod");
  // `vetaid` is never called, so the trace threshold stays at 0xFFFFFFFF:
  // tracing is off and every message costs one comparison.
  Helper helper;
  attach(&helper);
  ITypeInfoHelper* h = &helper;

  const int32_t n = 200'000;
  const char* const typeName = "System.Collections.Generic.List`1";
  std::printf("netbridge: %s, tracing off, %ld calls a run, best of 7\n", HELPER_NAME,
              static_cast<long>(n));

  // --- NET_isClass ---------------------------------------------------------
  BSTR name = SysAllocString(L"System.Collections.Generic.List`1");
  char nameBuf[128], detailBuf[128];
  int32_t nameLength = 0, detailLength = 0, info = 0, flags = 0, generic = 0;
  auto direct_is_class = [&] {
    BSTR detail = nullptr;
    int32_t i = 0, f = 0, rc = 0;
    h->IsClass(&name, &i, &f, &detail, &rc);
    if (rc < 16) info = i;
    forget(helper);
  };
  auto bridge_is_class = [&] {
    nameLength = static_cast<int32_t>(std::strlen(typeName));
    std::memcpy(nameBuf, typeName, static_cast<size_t>(nameLength));
    isClass(&nameLength, nameBuf, &info, &flags, &generic, &detailLength, detailBuf);
    forget(helper);
  };

  // --- NET_findBestMethod, two argument types ------------------------------
  BSTR cls = SysAllocString(L"System.Text.StringBuilder");
  BSTR method = SysAllocString(L"Append");
  BSTR r1 = SysAllocString(L""), r2 = SysAllocString(L""), r3 = SysAllocString(L"");
  SAFEARRAY* args = string_array({L"System.String", L"System.Int32"});
  SAFEARRAY* generics = string_array({});
  char clsBuf[128] = "System.Text.StringBuilder", methodBuf[128] = "Append";
  char r1Buf[128], r2Buf[128], r3Buf[128];
  int32_t clsLength = 25, methodLength = 6, r1Length, r2Length, r3Length, methodFlags = 0;
  int32_t sigSize = 0, genericSize = 0;
  uint8_t signature[256], genericSig[256];
  auto direct_find_best = [&] {
    int32_t f = 0, rc = 0;
    h->FindBestMethod(1, &cls, &method, &r1, &r2, &r3, 0, &f, &args, &generics, &rc);
    methodFlags = f;
    forget(helper);
  };
  auto bridge_find_best = [&] {
    put_signature(signature, {"System.String", "System.Int32"});
    findBest(1, &clsLength, clsBuf, &methodLength, methodBuf, &r1Length, r1Buf, 0, &methodFlags,
             &r2Length, r2Buf, &r3Length, r3Buf, signature, &sigSize, genericSig, &genericSize);
    forget(helper);
  };

  // Warm up, then let the four loops take turns so that a change of clock
  // speed touches them alike; each keeps its best run.
  bridge_is_class();
  bridge_find_best();
  double isDirect = 1e300, isBridge = 1e300, fbDirect = 1e300, fbBridge = 1e300;
  for (int run = 0; run < 7; ++run) {
    isDirect = least(isDirect, per_call(n, direct_is_class));
    isBridge = least(isBridge, per_call(n, bridge_is_class));
    fbDirect = least(fbDirect, per_call(n, direct_find_best));
    fbBridge = least(fbBridge, per_call(n, bridge_find_best));
  }
  if (info != (std::is_same_v<Helper, BenchHelper> ? 1 : 0) || nameLength != 33 || sigSize != 4 + 4 + 13 + 4 + 12) {
    std::fprintf(stderr, "unexpected results: info %ld, name length %ld, signature size %ld\n",
                 static_cast<long>(info), static_cast<long>(nameLength),
                 static_cast<long>(sigSize));
    return 1;
  }

  auto row = [](const char* what, double direct, double bridge) {
    std::printf("  %-34s direct %8.1f ns  bridge %8.1f ns  bridge/direct %5.2f  added/direct %5.2f\n",
                what, direct, bridge, bridge / direct, (bridge - direct) / direct);
  };
  row("NET_isClass", isDirect, isBridge);
  row("NET_findBestMethod, 2 parameters", fbDirect, fbBridge);

  // The OLE Automation calls the bridge cannot do without, for scale: what
  // each costs under this Windows (or Wine).
  const double alloc = per_call(n, [] { SysFreeString(SysAllocStringLen(L"System.String", 13)); });
  const double arrays = per_call(n, [] {
    SAFEARRAYBOUND bound{0, 0};
    SafeArrayDestroy(SafeArrayCreate(VT_BSTR, 1, &bound));
  });
  BSTR left = SysAllocString(L"System.String"), right = SysAllocString(L"System.Int32");
  const double compare = per_call(n / 10, [&] { sink = VarBstrCmp(left, right, LOCALE_USER_DEFAULT, 0); });
  SysFreeString(left);
  SysFreeString(right);
  std::printf("  primitives: BSTR alloc+free %.1f ns, SAFEARRAY create+destroy %.1f ns, "
              "VarBstrCmp %.1f ns\n", alloc, arrays, compare);

  SysFreeString(name);
  SysFreeString(cls);
  SysFreeString(method);
  SysFreeString(r1);
  SysFreeString(r2);
  SysFreeString(r3);
  SafeArrayDestroy(args);
  SafeArrayDestroy(generics);
  return 0;
}
