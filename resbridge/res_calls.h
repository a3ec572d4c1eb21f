// The resource-writer exports of vetaid.dll: the compiler's thin bridge to
// the ResourceWriter component (resource_writer.h).
//
// RES_Initialize enters a single-threaded apartment and creates the
// component; the setting exports forward one method call each, in the order
// received; RES_Terminate finishes, releases the component and leaves the
// apartment. While no component is held, every export but RES_Initialize
// returns at once without any COM call. COM initialisation is not counted:
// one CoInitializeEx per RES_Initialize that creates, one CoUninitialize per
// RES_Terminate that releases. All calls must come from the thread that
// called RES_Initialize.
//
// Texts are NUL-terminated byte strings in the calling thread's ANSI code
// page (CP_THREAD_ACP); each becomes a BSTR for the one call. A null, too
// long or unconvertible text reaches the component as a null BSTR. When
// memory is too short to build a BSTR the export returns at once without
// calling the component.
// The exports and their contracts are declared in vetaid.h.
#pragma once

#include <windows.h>

#include "vetaid.h"
