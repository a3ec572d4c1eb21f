// Small input files of our own making for the resource writer (icons come
// from res_ico.h), a manifest, and a reader of the .res files written.
#pragma once

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/resbridge/res_ico.h"

namespace resfix {

inline const char kManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
    "  <assemblyIdentity version=\"1.2.3.4\" name=\"Vetaid.ResourceProbe\" type=\"win32\"/>\r\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
    "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"
    "</requestedPrivileges></security></trustInfo>\r\n"
    "</assembly>\r\n";

inline bool write_file(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}
inline bool write_file(const std::string& path, const Bytes& data) {
  return write_file(path, data.data(), data.size());
}

inline bool read_file(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

inline bool file_exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// One entry of a .res file whose type and name are ordinals.
struct ResEntry {
  uint16_t type, name, flags, language;
  Bytes data;
};

// Splits a .res file into its entries, checking the framing on the way:
// 32-byte ordinal headers, 4-byte alignment, sizes inside the file. Returns
// false on the first fault.
inline bool read_res(const Bytes& file, std::vector<ResEntry>& entries) {
  entries.clear();
  size_t at = 0;
  while (at < file.size()) {
    if (at % 4 != 0 || file.size() - at < 32) return false;
    const uint32_t data_size = get32(file, at), header_size = get32(file, at + 4);
    if (header_size != 32 || get16(file, at + 8) != 0xFFFF || get16(file, at + 12) != 0xFFFF) return false;
    if (data_size > file.size() - at - 32) return false;
    ResEntry e{get16(file, at + 10), get16(file, at + 14), get16(file, at + 20), get16(file, at + 22),
               Bytes(file.begin() + at + 32, file.begin() + at + 32 + data_size)};
    entries.push_back(std::move(e));
    at += 32 + (data_size + 3) / 4 * 4;
  }
  return at == file.size();
}

}  // namespace resfix
