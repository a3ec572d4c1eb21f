// Linked with the .res that reswriter wrote, this program reports the
// resources it finds in itself, one fact a line, through the system's own
// readers: GetFileVersionInfo and VerQueryValue for the version information,
// LoadIcon for the icon group, FindResource for the manifest. Text beyond
// ASCII is printed as \uXXXX. The argument is the manifest file whose bytes
// the resource must equal. Exits 0 when every lookup worked.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Counts failed checks rather than stopping at the first, so one run reports on all three kinds of
// resource; main turns it into the exit code.
int failures = 0;

// Call it straight after the failing system call, since another call in between may change the
// error code that it prints.
void fail(const char* what) {
  std::printf("FAILED %s (error %lu)\n", what, GetLastError());
  ++failures;
}

std::string printable(const wchar_t* text) {
  std::string out;
  for (; *text != 0; ++text) {
    if (*text >= 0x20 && *text < 0x7F) {
      out += static_cast<char>(*text);
    } else {
      // Backslash, u, four digits and the ending NUL need 7 bytes.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(*text));
      out += esc;
    }
  }
  return out;
}

void report_version(const wchar_t* self) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(self, &ignored);
  if (size == 0) return fail("GetFileVersionInfoSizeW");
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(self, 0, size, data.data())) return fail("GetFileVersionInfoW");
  // VerQueryValueW points p into data, so data must outlive every read through p.
  void* p = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(data.data(), L"\\", &p, &len) || len < sizeof(VS_FIXEDFILEINFO))
    return fail("VerQueryValueW \\");
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(p);
  // Each DWORD packs two numbers, the first in the high half: 0x00010002 and 0x00030004 print as
  // 1.2.3.4.
  std::printf("file version %lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
              fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
  std::printf("product version %lu.%lu.%lu.%lu\n", fixed->dwProductVersionMS >> 16,
              fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
              fixed->dwProductVersionLS & 0xFFFF);
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &p, &len) || len < 4)
    return fail("VerQueryValueW Translation");
  // Only the first language and code page pair is used. It names the string table to search: 0409
  // and 04E4 give \StringFileInfo\040904e4.
  const WORD language = static_cast<const WORD*>(p)[0], code_page = static_cast<const WORD*>(p)[1];
  std::printf("translation %04X %04X\n", language, code_page);
  for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                              L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
    wchar_t query[128];
    std::swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", language, code_page, name);
    // A missing string counts as a failure, but the remaining names are still looked up.
    if (!VerQueryValueW(data.data(), query, &p, &len)) {
      std::printf("%s: missing\n", printable(name).c_str());
      ++failures;
      continue;
    }
    std::printf("%s: %s\n", printable(name).c_str(), printable(static_cast<const wchar_t*>(p)).c_str());
  }
}

void report_icon() {
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  if (icon == nullptr) return fail("LoadIconW 1");
  ICONINFO info;
  // GetIconInfo creates new bitmaps that the caller must delete. hbmColor is null for a monochrome
  // icon, whose mask bitmap then holds two masks, one above the other.
  if (!GetIconInfo(icon, &info)) return fail("GetIconInfo");
  BITMAP mask;
  GetObjectW(info.hbmMask, sizeof mask, &mask);
  // A colour icon's mask is as tall as the icon.
  std::printf("icon 1 loads, %ldx%ld, %s\n", mask.bmWidth, info.hbmColor ? mask.bmHeight : mask.bmHeight / 2,
              info.hbmColor ? "colour" : "monochrome");
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  int images = 0;
  // Type 3 is RT_ICON. Only names 1 to 15 are tried, so images numbered higher would not be
  // counted.
  for (WORD id = 1; id < 16; ++id) {
    if (FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3)) != nullptr) ++images;
  }
  std::printf("icon images %d\n", images);
}

void report_manifest(const char* expected_file) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (found == nullptr) return fail("FindResourceW RT_MANIFEST 1");
  const DWORD size = SizeofResource(nullptr, found);
  const void* bytes = LockResource(LoadResource(nullptr, found));
  if (bytes == nullptr) return fail("LoadResource");
  std::string expected;
  // If the file cannot be opened, expected stays empty and any non-empty manifest is reported as
  // different.
  if (FILE* f = std::fopen(expected_file, "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) expected.append(buf, n);
    std::fclose(f);
  }
  // Sizes are compared first, so memcmp cannot read past the end of either buffer.
  const bool same = size == expected.size() && std::memcmp(bytes, expected.data(), size) == 0;
  std::printf("manifest %s the file\n", same ? "equals" : "differs from");
  if (!same) ++failures;
}

}  // namespace

// Exit code 2 means wrong usage, 1 that at least one check failed.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: res_probe MANIFEST\n");
    return 2;
  }
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  report_version(self);
  report_icon();
  report_manifest(argv[1]);
  return failures == 0 ? 0 : 1;
}
