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

// The system's reason in lower case, as the rest of a message.
std::string reason(const std::error_code& ec) {
  std::string r = ec.message();
  if (r.size() > 1 && r[0] >= 'A' && r[0] <= 'Z' && !(r[1] >= 'A' && r[1] <= 'Z')) r[0] = char(r[0] + 32);
  return r;
}

// A folder of the walk that cannot be listed (or stops being listable half
// way) is skipped, and said so: its programs are missing from the run.
void warn_folder(const std::string& dir, const std::error_code& ec, std::vector<std::string>& warnings) {
  warnings.push_back(dir + ": warning: cannot read the folder (" + reason(ec) + "): skipped");
}

// A symbolic link whose target cannot be reached: it loops, or leads to
// nothing. A link to a folder is not followed and needs no word.
void warn_link(const fs::path& link, const std::error_code& ec, std::vector<std::string>& warnings) {
  const bool loops = ec == std::errc::too_many_symbolic_link_levels;
  warnings.push_back(link.generic_string() + ": warning: " +
                     (loops ? "a symbolic link that loops" : "a symbolic link to nothing (" + reason(ec) + ")") +
                     ": skipped");
}

void walk(const std::string& dir, const std::vector<std::string>& exts, std::vector<std::string>& files,
          std::vector<std::string>& warnings) {
  std::error_code ec;
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  std::vector<std::string> skipped;                   // links, said in the order of their names
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    fs::file_status st = it->symlink_status(sec);
    if (sec) continue;
    entries.emplace_back(it->path().filename().string(), fs::is_directory(st));
    if (entries.back().second) continue;
    fs::file_status target = it->status(sec);
    if (sec && fs::is_symlink(st)) warn_link(it->path(), sec, skipped);
    if (!fs::is_regular_file(target)) entries.pop_back();
  }
  if (ec) warn_folder(dir, ec, warnings);
  std::sort(skipped.begin(), skipped.end());
  warnings.insert(warnings.end(), skipped.begin(), skipped.end());
  std::sort(entries.begin(), entries.end());
  const std::string prefix = dir.empty() || dir.back() == '/' || dir.back() == '\\' ? dir : dir + "/";
  for (const auto& [name, folder] : entries) {
    if (folder) walk(prefix + name, exts, files, warnings);
    else if (has_program_ending(name, exts)) files.push_back(prefix + name);
  }
}

void add_operand(const std::string& op, const std::vector<std::string>& exts, std::vector<std::string>& files,
                 std::vector<std::string>& warnings) {
  std::error_code ec;
  if (fs::is_directory(op, ec)) walk(op, exts, files, warnings);
  else files.push_back(op);
}

bool read_list(const std::string& list, const std::vector<std::string>& exts, std::vector<std::string>& files,
               std::vector<std::string>& warnings, std::string& error) {
  std::ifstream in(list, std::ios::binary);
  if (!in) {
    error = "cannot read the list " + list;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) add_operand(line, exts, files, warnings);
  }
  if (in.bad()) {
    error = "cannot read the list " + list;
    return false;
  }
  return true;
}

}  // namespace

bool inputs_expand(const Options& o, std::vector<std::string>& files, std::vector<std::string>& warnings,
                   std::string& error) {
  for (const std::string& op : o.inputs) {
    if (op.size() > 1 && op[0] == '@') {
      if (!read_list(op.substr(1), o.exts, files, warnings, error)) return false;
    } else {
      add_operand(op, o.exts, files, warnings);
    }
  }
  return true;
}

bool inputs_has_ending(const std::string& name, const std::vector<std::string>& exts) {
  return has_program_ending(name, exts);
}

}  // namespace vetaid::cobol
