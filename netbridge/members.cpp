// Member resolution: the method that best fits a list of argument types
// (or, without argument types, the method of a name), a conversion between
// types, and the value of a constant. Each export wraps TypeInfoHelper
// methods in the frame of frame.h; results are copied back when the return
// code is found (below 16, as signed), except for NET_findConversion, which
// asks for a clean call (S_OK and 0).
#include "netbridge/exports_calls.h"
#include "netbridge/frame.h"
#include "netbridge/marshal.h"
#include "trace/trace.h"

#include <cstring>

using namespace vetaid;

// FindBestMethod when argument 14 gives argument types (count 0 or more),
// FindMethodByName when its count is negative. The flags word is set to 0
// first (FindBestMethod then writes it directly; after FindMethodByName it
// stays 0). When the return code is found, whatever the HRESULT:
//   - the method name, the parameter types of the method found (into
//     argument 14, equal neighbours as -1, its size with the count word in
//     word 15) and the first and second results are written back;
//   - with flags bit 0x2, the generic parameter types as well (argument 16,
//     as many as there are parameters, no repeat markers; size in word 17)
//     and the third result; a generic array with fewer elements than that
//     abandons the call before anything is written;
//   - when the compiler passed a class of length 0, the class as the
//     component left it (and the method name once more).
// Out texts are written without a terminator. No buffer here has a stated
// size. Returns the return code.
extern "C" int32_t NET_findBestMethod(int32_t selector, int32_t* classLength, char* className,
                                      int32_t* methodLength, char* method,
                                      int32_t* result1Length, char* result1, int32_t value,
                                      int32_t* flags, int32_t* result2Length, char* result2,
                                      int32_t* result3Length, char* result3, void* signature,
                                      int32_t* signatureSize, void* generics,
                                      int32_t* genericsSize) noexcept {
  return net_frame(L"NET_findBestMethod", [&](NetCall& call) {
    const int32_t classGiven = *classLength;
    InOutBstr cls(CreateString(classGiven, className));
    InOutBstr name(CreateString(*methodLength, method));
    InOutBstr r1(EmptyString()), r2(EmptyString()), r3(EmptyString());
    ArrayHolder genericTypes = EmptyArray();
    trace_info(L"NET_findBestMethod Class:'%s', Method:'%s'", cls.get(), name.get());

    ArrayHolder params;
    if (sig_count(signature) >= 0) {
      params = MakeSignatureArray(signature);
      *flags = 0;
      call.invoke([&](ITypeInfoHelper& h, int32_t* rc) {
        return h.FindBestMethod(selector, cls.slot(), name.slot(), r1.slot(), r2.slot(),
                                r3.slot(), value, flags, params.hand_out(),
                                genericTypes.hand_out(), rc);
      });
      params.take_back();
      genericTypes.take_back();
    } else {
      params = EmptyArray();
      call.invoke([&](ITypeInfoHelper& h, int32_t* rc) {
        return h.FindMethodByName(cls.get(), name.get(), r1.slot(), value, params.hand_out(),
                                  r2.slot(), rc);
      });
      params.take_back();
      *flags = 0;
    }
    call.report();
    if (!call.found()) return;

    const bool withGenerics = (*flags & NET_FLAG_GENERIC) != 0;
    if (withGenerics && genericTypes.count() < params.count()) net_abandon(E_INVALIDARG);
    ReturnString(name.get(), methodLength, method);
    const int32_t paramBytes = ReturnMethodParams(params, signature);
    ReturnString(r1.get(), result1Length, result1);
    ReturnString(r2.get(), result2Length, result2);
    *signatureSize = paramBytes + 4;
    if (withGenerics) {
      sig_set_count(generics, sig_count(signature));
      *genericsSize = ReturnGenericParams(genericTypes, generics) + 4;
      ReturnString(r3.get(), result3Length, result3);
    }
    if (classGiven == 0) {
      ReturnString(cls.get(), classLength, className);
      ReturnString(name.get(), methodLength, method);
    }
  });
}

// FindConversion with the class, the method, argument 7 as passed and the
// third text (arguments 9 and 10) in and out; argument 8 is never read. On
// a clean call the first result goes into pair 5/6, the second into pair
// 11/12 and the third into pair 9/10, without terminators; nothing is
// written otherwise. The buffers have no stated size. Returns the return
// code.
extern "C" int32_t NET_findConversion(const int32_t* classLength, const char* className,
                                      const int32_t* methodLength, const char* method,
                                      int32_t* result1Length, char* result1, int32_t value,
                                      int32_t, int32_t* result3Length, char* result3,
                                      int32_t* result2Length, char* result2) noexcept {
  return net_frame(L"NET_findConversion", [&](NetCall& call) {
    UniqueBstr cls = CreateString(*classLength, className);
    UniqueBstr name = CreateString(*methodLength, method);
    InOutBstr r1(EmptyString()), r2(EmptyString());
    InOutBstr r3(CreateString(*result3Length, result3));
    trace_info(L"NET_findConversion, Class:'%s', Method:'%s'", cls.get(), name.get());
    call.call([&](ITypeInfoHelper& h, int32_t* rc) {
      return h.FindConversion(cls.get(), name.get(), r1.slot(), value, r2.slot(), r3.slot(), rc);
    });
    if (!call.clean()) return;
    ReturnString(r1.get(), result1Length, result1);
    ReturnString(r2.get(), result2Length, result2);
    ReturnString(r3.get(), result3Length, result3);
  });
}

// GetConstant. The record's first 8 bytes are cleared before the call;
// when the return code is found, whatever the HRESULT, they receive the
// 64-bit integer and then, by kind, the single (kind 1, over bytes 0 to 3),
// the double (kind 2) or the text (kind 3: length at offset 0, the bytes
// from offset 4 without a terminator; the record then has no stated size).
// Returns the return code.
extern "C" int32_t NET_getConstant(const int32_t* classLength, const char* className,
                                   const int32_t* propertyLength, const char* property,
                                   ConstantValue* value) noexcept {
  return net_frame(L"NET_getConstant", [&](NetCall& call) {
    UniqueBstr cls = CreateString(*classLength, className);
    UniqueBstr prop = CreateString(*propertyLength, property);
    trace_info(L"NET_getConstant, Class:'%s', Property:'%s'", cls.get(), prop.get());
    std::memset(value, 0, sizeof *value);
    int32_t kind = 0;
    int64_t integer = 0;
    float single = 0;
    double dbl = 0;
    InOutBstr text;
    call.call([&](ITypeInfoHelper& h, int32_t* rc) {
      return h.GetConstant(cls.get(), prop.get(), &kind, &integer, &single, &dbl, text.slot(), rc);
    });
    if (!call.found()) return;
    std::memcpy(value, &integer, sizeof integer);
    switch (kind) {
      case 1:
        std::memcpy(value, &single, sizeof single);
        break;
      case 2:
        std::memcpy(value, &dbl, sizeof dbl);
        break;
      case 3: {
        int32_t length = 0;
        ReturnString(text.get(), &length, reinterpret_cast<char*>(value) + offsetof(ConstantValue, high));
        store_i32(&value->low, length);
        break;
      }
      default:
        break;
    }
  });
}
