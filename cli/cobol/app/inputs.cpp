// Operands to files: folders walked in a fixed order, @LIST files read.
// A line of a list is an operand as on the command line (a file or a
// folder; relative names are taken from the current folder, as the shell
// would); blank lines are skipped and a CR before the line end dropped.
// A list does not name further lists: "@x" in a list is a file name.
#include "cli/cobol/app/inputs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace vetaid::cobol {
namespace {

namespace fs = std::filesystem;

bool has_program_ending(const std::string& name, const std::vector<std::string>& exts) {
  for (const std::string& e : exts) {
    if (name.size() <= e.size()) continue;
    bool same = true;
    for (size_t i = 0; i < e.size() && same; ++i) {
      char a = name[name.size() - e.size() + i], b = e[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      same = a == b;
    }
    if (same) return true;
  }
  return false;
}

void walk(const std::string& dir, const std::vector<std::string>& exts, std::vector<std::string>& files) {
  std::error_code ec;
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    fs::file_status st = it->symlink_status(sec);
    if (sec) continue;
    entries.emplace_back(it->path().filename().string(), fs::is_directory(st));
    if (!entries.back().second && !fs::is_regular_file(it->status(sec))) entries.pop_back();
  }
  std::sort(entries.begin(), entries.end());
  const std::string prefix = dir.empty() || dir.back() == '/' || dir.back() == '\\' ? dir : dir + "/";
  for (const auto& [name, folder] : entries) {
    if (folder) walk(prefix + name, exts, files);
    else if (has_program_ending(name, exts)) files.push_back(prefix + name);
  }
}

void add_operand(const std::string& op, const std::vector<std::string>& exts, std::vector<std::string>& files) {
  std::error_code ec;
  if (fs::is_directory(op, ec)) walk(op, exts, files);
  else files.push_back(op);
}

bool read_list(const std::string& list, const std::vector<std::string>& exts, std::vector<std::string>& files,
               std::string& error) {
  std::ifstream in(list, std::ios::binary);
  if (!in) {
    error = "cannot read the list " + list;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) add_operand(line, exts, files);
  }
  if (in.bad()) {
    error = "cannot read the list " + list;
    return false;
  }
  return true;
}

}  // namespace

bool inputs_expand(const Options& o, std::vector<std::string>& files, std::string& error) {
  for (const std::string& op : o.inputs) {
    if (op.size() > 1 && op[0] == '@') {
      if (!read_list(op.substr(1), o.exts, files, error)) return false;
    } else {
      add_operand(op, o.exts, files);
    }
  }
  return true;
}

}  // namespace vetaid::cobol
