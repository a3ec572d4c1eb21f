// The call frame's reports and the abandonment of a call.
#include "netbridge/frame.h"

namespace vetaid {

void net_abandon(HRESULT hr) { throw NetAbandon{hr}; }

void net_report_abandoned(const wchar_t* exportName, HRESULT hr) noexcept {
  trace_fatal(L"%s abandoned, HRESULT='%X'", exportName, static_cast<uint32_t>(hr));
}

void net_report_rc(int32_t rc) noexcept {
  if (rc != 0) trace_warning(L"return code '%d' from TypeInfoHelper", rc);
}

void net_report_hresult(HRESULT hr) noexcept {
  if (hr != S_OK) trace_warning(L"COM HRESULT '%X' returned from TypeInfoHelper", static_cast<uint32_t>(hr));
}

}  // namespace vetaid
