// typeinfo_test.dll: a small in-process COM server of the TypeInfoHelper
// class, for tests of the bridge's lifecycle against real COM.
//
// It serves CLSID_TypeInfoHelper with the ITypeInfoHelper interface (and
// IUnknown). Its objects answer every method with S_OK and leave the out
// values alone; what the tests look at is how they are created, initialised,
// terminated and released, which the DLL counts for the whole process. A
// test registers the DLL itself (InprocServer32, ThreadingModel Apartment)
// and reads the counts through the export TYPEINFO_TEST_COUNTS of the copy
// that COM loaded (the test pins it with LoadLibrary first, so the counts
// survive COM unloading it).
#pragma once

#include <cstdint>

struct TypeInfoTestCounts {
  int32_t factories;   // DllGetClassObject calls that handed out a factory
  int32_t created;     // objects created
  int32_t destroyed;   // objects whose count reached 0
  int32_t initialize;  // Initialize calls
  int32_t terminate;   // Terminate calls
  int32_t addRefs;     // AddRef calls on objects
  int32_t releases;    // Release calls on objects
  uint32_t lastObject; // address of the last object created, as an ITypeInfoHelper*
};

extern "C" {
// Copies the counts into *out.
typedef void (*TypeInfoTestGetCounts)(TypeInfoTestCounts* out);
// Sets all counts to 0. With `extraReference` non-zero, objects created from
// now on keep one reference of their own, so their last Release by a client
// returns 1 and they are never destroyed.
typedef void (*TypeInfoTestReset)(int32_t extraReference);
}
