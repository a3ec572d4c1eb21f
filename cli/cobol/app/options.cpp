// The option table and the parser of vetaid-cobol's command line. Each
// option is one row of kOptions: its spellings, the name of its argument
// (null for a flag), its line in --help and the function that stores it in
// Options. The parser accepts "--name VALUE", "--name=VALUE", "-IDIR",
// "--" (everything after it is a FILE) and FILE, folder or @LIST operands.
#include "cli/cobol/app/options.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

// The project's version comes from the build (the generated header, else a
// definition on the command line); a build without it still says something
// true.
#if __has_include("vetaid_version.h")
#include "vetaid_version.h"
#endif
#ifndef VETAID_VERSION
// Reached when neither the generated header nor the build's command line has defined the macro.
// options_version joins it with std::string's operator+, so whatever replaces it has to be a
// string too, not a bare number.
#define VETAID_VERSION "unknown"
#endif

namespace vetaid::cobol {
namespace {

using Apply = bool (*)(Options&, const std::string& flag, const std::string& value, std::string& error);

// A row is enough to add an option: find_option, options_help and options_with_argument all read
// the table, so parsing, help text and the argument list cannot drift apart.
struct OptionSpec {
  // Compared with a std::string in find_option, so it must not be null, unlike the three pointers
  // below.
  const char* name;   // "--json"
  // Has to be a dash and one character for the attached form to work, because parse_option looks
  // up the first two characters of "-IDIR".
  const char* alias;  // "-I", or null
  // Also decides the parsing: non-null makes parse_option take a value, null makes it refuse one,
  // even an empty one as in "--json=".
  const char* arg;    // the argument's name in --help; null for a flag
  // A row without help is still parsed like the rest; options_help alone passes over it.
  const char* help;   // null: not shown (internal options)
  // Receives the flag as the user spelled it (name or alias, value cut off) and an empty value for
  // a flag without argument. Returning false ends the parse, so it must come with `error` set.
  Apply apply;
};

// Two options that choose the same thing differently conflict; the same
// option twice does not.
bool choose(std::string& chosenBy, const std::string& flag, std::string& error) {
  // The flags are compared, not their values: --json then --dot is refused, --json twice passes,
  // and --format gcc followed by --format text passes with the later one kept.
  if (!chosenBy.empty() && chosenBy != flag) {
    error = "conflicting options " + chosenBy + " and " + flag;
    return false;
  }
  chosenBy = flag;
  return true;
}

// The choice is claimed before it is stored, so a refused option leaves the earlier output in
// place.
bool set_output(Options& o, Output out, const std::string& flag, std::string& error) {
  if (!choose(o.outputFlag, flag, error)) return false;
  o.output = out;
  return true;
}

// Uses a flag record separate from set_output's, so --json and --free go together while --fixed
// and --free do not. The option --format is an output choice and does not come here.
bool set_format(Options& o, SourceFormat f, const std::string& flag, std::string& error) {
  if (!choose(o.formatFlag, flag, error)) return false;
  o.scan.format = f;
  return true;
}

// Checked while parsing, so a mistyped folder is reported at once and not later as a missing COPY
// member. The error_code overload makes a path that cannot be examined a plain refusal instead of
// an exception.
bool add_copy_dir(Options& o, const std::string& flag, const std::string& dir, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    error = flag + ": no such folder: " + dir;
    return false;
  }
  o.scan.copyDirs.push_back(dir);
  return true;
}

bool set_jobs(Options& o, const std::string& flag, const std::string& v, std::string& error) {
  char* end = nullptr;
  // strtoul would accept a minus sign and wrap the number round, so a leading '-' counts as 0, as
  // does an empty value. In both cases `end` stays null, and the n < 1 test must therefore come
  // first, before `end` is read. "4x" gives n = 4 with `end` at the x and is refused.
  unsigned long n = v.empty() || v[0] == '-' ? 0 : std::strtoul(v.c_str(), &end, 10);
  if (n < 1 || n > 1024 || *end != '\0') {
    error = flag + ": not a number of jobs from 1 to 1024: " + v;
    return false;
  }
  o.jobs = static_cast<unsigned>(n);
  return true;
}

// "--ext cbl,cob" or "--ext .cbl --ext .cob": replaces the default list.
bool add_exts(Options& o, const std::string& flag, const std::string& v, std::string& error) {
  // The first --ext drops the defaults, later ones add to it: "--ext cbl --ext cob" leaves .cbl
  // and .cob.
  if (!o.extsGiven) o.exts.clear(), o.extsGiven = true;
  size_t at = 0;
  // The <= lets an empty last piece be seen and refused. For "cbl," the first round stores .cbl
  // and sets `at` to 4, the size, and the second round finds an empty piece. Without a trailing
  // comma `at` ends at size + 1 and the loop stops.
  while (at <= v.size()) {
    size_t comma = v.find(',', at);
    if (comma == std::string::npos) comma = v.size();
    std::string e = v.substr(at, comma - at);
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    // Endings are compared with bare file names, which hold no folder separator, so such an ending
    // could not match.
    if (e.empty() || e.find_first_of("/\\") != std::string::npos) {
      error = flag + ": not a file name ending: " + v;
      return false;
    }
    o.exts.push_back("." + e);
    at = comma + 1;
  }
  return true;
}

// Serves both options and tells them apart by the flag. The ids go to two separate lists, so the
// order between a --disable and an --enable is not recorded.
bool set_rule(Options& o, const std::string& flag, const std::string& id, std::string& error) {
  if (!findings_rule(id)) {
    error = flag + ": no such rule: " + id;
    return false;
  }
  (flag == "--disable" ? o.rules.disabled : o.rules.enabled).push_back(id);
  return true;
}

// An option naming a file to read or write.
template <std::string Options::*Field>
bool set_file(Options& o, const std::string& flag, const std::string& v, std::string& error) {
  // An empty value arrives from "--sarif=" or a quoted empty argument. When the option is
  // repeated, the last name stays.
  if (v.empty()) error = flag + ": needs a file name";
  o.*Field = v;
  return !v.empty();
}

// The order of the rows is the order of the lines in --help. The lambdas capture nothing, which is
// what lets them convert to the plain function pointer Apply.
const OptionSpec kOptions[] = {
    {"--json", nullptr, nullptr, "the result document of each program (JSON)",
     [](Options& o, const std::string& f, const std::string&, std::string& e) {
       return set_output(o, Output::Json, f, e);
     }},
    {"--calls", nullptr, nullptr, "the call script of each program, for vetaid-replay",
     [](Options& o, const std::string& f, const std::string&, std::string& e) {
       return set_output(o, Output::Calls, f, e);
     }},
    {"--dot", nullptr, nullptr, "the perform graph of each program (Graphviz DOT)",
     [](Options& o, const std::string& f, const std::string&, std::string& e) {
       return set_output(o, Output::Dot, f, e);
     }},
    {"--compiler-view", nullptr, nullptr,
     "the report also shows what the compiler is told (overlap groups, graph nodes)",
     [](Options& o, const std::string&, const std::string&, std::string&) { return o.compilerView = true; }},
    // Options of further output formats go here.
    {"--lsp", nullptr, nullptr, "serve the Language Server Protocol on standard input and output (no FILE)",
     [](Options& o, const std::string& f, const std::string&, std::string& e) {
       return set_output(o, Output::Lsp, f, e);
     }},
    {"--format", nullptr, "FORMAT", "text: the report (the default); gcc: the findings alone, one a line",
     [](Options& o, const std::string& f, const std::string& v, std::string& e) {
       if (v == "gcc") return set_output(o, Output::Gcc, f, e);
       // Asking for the default still counts as a choice, so "--json --format text" is a conflict.
       if (v == "text") return set_output(o, Output::Report, f, e);
       e = f + ": not a format (text or gcc): " + v;
       return false;
     }},
    {"--sarif", nullptr, "FILE", "also write the findings of every file to FILE as SARIF 2.1.0",
     set_file<&Options::sarifPath>},
    {"--html", nullptr, "FILE", "also write the run's HTML page to FILE (graphs laid out by Graphviz's dot)",
     set_file<&Options::htmlPath>},
    {"--fixed", nullptr, nullptr, "fixed-format source (the default)",
     [](Options& o, const std::string& f, const std::string&, std::string& e) {
       return set_format(o, SourceFormat::Fixed, f, e);
     }},
    {"--free", nullptr, nullptr, "free-format source",
     [](Options& o, const std::string& f, const std::string&, std::string& e) {
       return set_format(o, SourceFormat::Free, f, e);
     }},
    {"--copy-dir", "-I", "DIR", "a folder to find COPY members in (after the file's own); repeatable",
     add_copy_dir},
    // Options of the source dialect go here.
    {"--variable", nullptr, nullptr, "variable-format source (fixed columns, text to column 250)",
     [](Options& o, const std::string& f, const std::string&, std::string& e) {
       return set_format(o, SourceFormat::Variable, f, e);
     }},
    {"--copy-ext", nullptr, "EXT", "also try COPY members ending in .EXT (after the built-in ones); repeatable",
     [](Options& o, const std::string&, const std::string& v, std::string& e) {
       if (v.empty() || v == ".") {
         e = "option --copy-ext needs an extension";
         return false;
       }
       // "cpy" and ".cpy" are both stored as ".cpy". Unlike --ext, a comma does not separate
       // several endings here.
       o.scan.copyExts.push_back(v[0] == '.' ? v : "." + v);
       return true;
     }},
    {"--copy-limit", nullptr, "LINES",
     "the most lines COPY may bring into one file (default: 1000000); past it the file is an error",
     [](Options& o, const std::string& f, const std::string& v, std::string& e) {
       char* end = nullptr;
       unsigned long n = v.empty() || v[0] == '-' ? 0 : std::strtoul(v.c_str(), &end, 10);
       // The upper bound is the largest value maxCopyLines' cast to uint32_t can carry. As in
       // set_jobs, n < 1 is tested first because `end` may be null.
       if (n < 1 || n > 0xFFFFFFFFul || *end != '\0') {
         e = f + ": not a number of lines from 1 to 4294967295: " + v;
         return false;
       }
       o.scan.maxCopyLines = static_cast<uint32_t>(n);
       return true;
     }},
    {"--define", "-D", "NAME[=VALUE]", "a compile-time name for >>IF and >>DEFINE; repeatable",
     [](Options& o, const std::string&, const std::string& v, std::string& e) {
       // Without '=' the position is npos, and substr(0, npos) yields the whole text as the name.
       size_t eq = v.find('=');
       std::string name = v.substr(0, eq);
       if (name.empty()) {
         e = "option -D needs a name";
         return false;
       }
       // "NAME" and "NAME=" both end up with an empty value.
       std::string value = eq == std::string::npos ? std::string() : v.substr(eq + 1);
       // One pair of equal quotes is taken off, so 'A B' becomes A B. The size test keeps a lone
       // quote character from counting as both ends of a pair.
       if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
         value = value.substr(1, value.size() - 2);
       o.scan.defines.emplace_back(name, value);
       return true;
     }},
    {"--strict-copy", nullptr, nullptr, "a COPY member missing outside the PROCEDURE DIVISION is a warning",
     [](Options& o, const std::string&, const std::string&, std::string&) { return o.scan.strictCopy = true; }},
    {"--jobs", "-j", "N", "analyse with N worker processes (default: one per core, fewer for few files)", set_jobs},
    {"--ext", nullptr, "LIST", "endings of the programs taken from a folder, any case (default: cbl,cob,cobol)",
     add_exts},
    // Options of the findings go here.
    {"--disable", nullptr, "RULE", "do not run the rule RULE (see docs/rules.md); repeatable", set_rule},
    {"--enable", nullptr, "RULE", "run the rule RULE; repeatable", set_rule},
    {"--baseline", nullptr, "FILE",
     "the SARIF log of an accepted run: only findings not in it are shown and count for --fail-on",
     set_file<&Options::baselinePath>},
    {"--write-baseline", nullptr, "FILE", "also write the run's SARIF log to FILE, to be a later --baseline",
     set_file<&Options::writeBaselinePath>},
    {"--fail-on", nullptr, "LEVEL", "exit 1 when a finding is at least LEVEL (error, warning or note)",
     [](Options& o, const std::string& f, const std::string& v, std::string& e) {
       o.failOn = true;
       if (v == "error") o.failLevel = Severity::Error;
       else if (v == "warning") o.failLevel = Severity::Warning;
       else if (v == "note") o.failLevel = Severity::Note;
       else e = f + ": not a severity (error, warning or note): " + v;
       // Success is read from `e` itself, so the string the caller hands to options_parse has to
       // be empty at the start.
       return e.empty();
     }},
    {"--timing", nullptr, nullptr, "times of reading, scanning and analysis on standard error",
     [](Options& o, const std::string&, const std::string&, std::string&) { return o.timing = true; }},
    {"--help", "-h", nullptr, "this text on standard output",
     [](Options& o, const std::string&, const std::string&, std::string&) { return o.help = true; }},
    {"--version", nullptr, nullptr, "the version of vetaid-cobol",
     [](Options& o, const std::string&, const std::string&, std::string&) { return o.version = true; }},
    {"--worker", nullptr, nullptr, nullptr,
     [](Options& o, const std::string&, const std::string&, std::string&) { return o.worker = true; }},
    {"--argument-options", nullptr, nullptr, nullptr,
     [](Options& o, const std::string&, const std::string&, std::string&) { return o.listArgOptions = true; }},
};

// Matches whole spellings, with no abbreviations. The result points into the static table and
// needs no freeing.
const OptionSpec* find_option(const std::string& name) {
  for (const OptionSpec& s : kOptions)
    if (name == s.name || (s.alias && name == s.alias)) return &s;
  return nullptr;
}

// One option at argv[i] (advanced past its argument). Returns false with
// `error` set.
bool parse_option(int argc, char** argv, int& i, Options& o, std::string& error) {
  std::string a = argv[i], value;
  bool inlineValue = false;
  const OptionSpec* spec = nullptr;
  // Only words starting with "--" are split, at their first '='. "--define=A=1" gives the value
  // "A=1", while "-DA=1" is left whole here and is taken apart by the short form below.
  if (size_t eq = a.find('='); a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
    value = a.substr(eq + 1);
    a.resize(eq);
    inlineValue = true;
    spec = find_option(a);
  } else if (!(spec = find_option(a)) && a.size() > 2 && a[1] != '-') {
    // "-IDIR", "-j4": a short option with its argument attached.
    spec = find_option(a.substr(0, 2));
    if (spec && spec->arg) {
      value = a.substr(2);
      a.resize(2);
      inlineValue = true;
    } else {
      // A flag such as -h takes nothing attached, so "-hx" falls through to the unknown option
      // message, with the word still uncut.
      spec = nullptr;
    }
  }
  if (!spec) {
    error = "unknown option " + a;
    return false;
  }
  if (!spec->arg && inlineValue) {
    error = "option " + a + " takes no argument";
    return false;
  }
  if (spec->arg && !inlineValue) {
    if (i + 1 >= argc) {
      error = "option " + a + " needs an argument (" + spec->arg + ")";
      return false;
    }
    // The next word is taken whatever it looks like, even with a leading dash. Advancing `i`, the
    // caller's loop index, keeps that word from being parsed again.
    value = argv[++i];
  }
  return spec->apply(o, a, value, error);
}

}  // namespace

// The dot is part of each ending; without it a file named "mycbl" would be picked up from a
// folder.
std::vector<std::string> options_default_exts() { return {".cbl", ".cob", ".cobol"}; }

// Stops at the first wrong option, leaving `o` partly filled. Lists in `o` are appended to, so it
// should start out fresh.
bool options_parse(int argc, char** argv, Options& o, std::string& error) {
  // Set before the loop, since add_exts replaces this list when --ext turns up.
  o.exts = options_default_exts();
  bool operands = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // A lone "-" and an empty word count as operands, and after "--" so does a word like "--json".
    if (operands || a[0] != '-' || a[1] == '\0') {
      o.inputs.push_back(a);
    } else if (std::strcmp(a, "--") == 0) {
      operands = true;
    } else {
      // parse_option may move `i` on to the option's argument, so the start is kept for copying
      // the whole option: "--ext cbl" adds two words to optionArgs, "-j4" one.
      const int first = i;
      if (!parse_option(argc, argv, i, o, error)) return false;
      // jobs.cpp starts its workers with optionArgs, which holds options without operands or "--";
      // the internal --worker is not passed along in it.
      if (std::strcmp(argv[first], "--worker") != 0)
        for (int k = first; k <= i; ++k) o.optionArgs.push_back(argv[k]);
    }
  }
  return true;
}

std::string options_help() {
  std::string h =
      "usage: vetaid-cobol [OPTION]... [FILE | FOLDER | @LIST]...\n"
      "The PERFORM-range report of COBOL programs. A FOLDER is searched for programs\n"
      "(by file name ending, see --ext); @LIST reads files and folders from LIST, one\n"
      "a line, relative ones taken from the current folder (not from LIST's).\n"
      "With no FILE: the report of the bundled example program.\n\n"
      "Options:\n";
  for (const OptionSpec& s : kOptions) {
    if (!s.help) continue;
    std::string left = "  ";
    if (s.alias) left += std::string(s.alias) + (s.arg ? std::string(" ") + s.arg : "") + ", ";
    left += s.name;
    if (s.arg) left += std::string(" ") + s.arg;
    // Help texts start at column 24. "  --format FORMAT" has 17 characters and is padded; "  -I
    // DIR, --copy-dir DIR" has exactly 24, which would leave no gap, so its text moves to the next
    // line.
    if (left.size() < 24) left.resize(24, ' ');
    else left += "\n" + std::string(24, ' ');
    h += left + s.help + "\n";
  }
  h +=
      "\nExit status:\n"
      "  0  every file was analysed\n"
      "  1  --fail-on was given and some finding (not in the --baseline) is at least that severe\n"
      "  2  some file could not be analysed, or the command line is wrong\n"
      "  3  the analysis library cannot be loaded or lacks the analysis\n";
  return h;
}

// Plain text, one spelling a line with the name before its alias, such as "--copy-dir" and then
// "-I". Rows hidden from --help are not filtered out here.
std::string options_with_argument() {
  std::string list;
  for (const OptionSpec& s : kOptions)
    if (s.arg) list += std::string(s.name) + "\n" + (s.alias ? std::string(s.alias) + "\n" : "");
  return list;
}

std::string options_version() { return std::string("vetaid-cobol ") + VETAID_VERSION + "\n"; }

}  // namespace vetaid::cobol
