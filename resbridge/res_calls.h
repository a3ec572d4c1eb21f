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
#pragma once

#include <windows.h>

#include <cstdint>

extern "C" {

// Does nothing while a component is held (the text is not passed on).
// Cannot fail visibly: a component that cannot be created leaves none held.
void RES_Initialize(const char* text) noexcept;

// Cannot fail visibly.
void RES_WriteIconFile(const char* text) noexcept;

// Passes name and value in the order received. Cannot fail visibly.
void RES_AddVersionEntry(const char* first, const char* second) noexcept;

// Returns the HRESULT of WriteVersionInfo, or 0 when no component is held.
HRESULT RES_WriteVersionInfo(int32_t value) noexcept;

// Does nothing when the component lacks IResourceManifest. Cannot fail
// visibly.
void RES_NoWin32Manifest() noexcept;

// Does nothing when the component lacks IResourceManifest. Cannot fail
// visibly.
void RES_SetManifestFile(const char* text) noexcept;

// Releases the component whatever Terminate returns. Cannot fail visibly.
void RES_Terminate() noexcept;

}  // extern "C"
