// The preprocessor: the text the compiler reads after COPY and REPLACE.
// A COPY statement (and EXEC SQL INCLUDE) is replaced by its member, found
// in the including file's folder and then in the copy folders, read once
// per run through the copy cache, with its REPLACING operands (pseudo-text,
// words, identifiers) applied to the member's tokens. A REPLACE statement
// applies to the text that follows it, up to the next REPLACE or REPLACE
// OFF; replaced text is not searched again.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cli/cobol/front/front.h"

namespace vetaid::cobol::front {

namespace {

// The text of tokens as written between pseudo-text delimiters.
std::string tokens_text(const std::vector<Token>& toks) {
  std::string t;
  for (const Token& x : toks) {
    if (!t.empty() && x.kind != Tk::Other && !(t.back() == ':' || t.back() == '(')) t += ' ';
    if (x.kind == Tk::Literal) t += '"' + std::string(x.sv()) + '"';
    else t += x.sv();
  }
  return t;
}

// Parses `REPLACING a BY b ...` from toks[i..]: whole-word operands into
// the result, partial-word ones (==:TAG:==, LEADING, TRAILING) into
// `partial`. Cannot fail.
std::vector<Replacement> parse_replacing(const std::vector<Token>& toks, size_t i,
                                         std::vector<PartialReplacement>& partial) {
  std::vector<Replacement> reps;
  bool pseudo = false;
  auto operand = [&](std::vector<Token>& out) {
    if (i >= toks.size()) return false;
    pseudo = toks[i].kind == Tk::Other && toks[i].sv() == "==";
    if (pseudo) {
      ++i;
      while (i < toks.size() && !(toks[i].kind == Tk::Other && toks[i].sv() == "==")) out.push_back(toks[i++]);
      if (i < toks.size()) ++i;
      return true;
    }
    // An identifier or word: up to the next BY or the next operand.
    out.push_back(toks[i++]);
    while (i + 1 < toks.size() && (toks[i].is("OF") || toks[i].is("IN"))) {
      out.push_back(toks[i++]);
      out.push_back(toks[i++]);
    }
    return true;
  };
  while (i < toks.size()) {
    auto where = PartialReplacement::Anywhere;
    bool edge = toks[i].is("LEADING") || toks[i].is("TRAILING");
    if (edge) where = toks[i++].is("LEADING") ? PartialReplacement::Leading : PartialReplacement::Trailing;
    Replacement r;
    if (!operand(r.from)) break;
    bool tagged = pseudo && r.from.size() == 3 && r.from[0].sv() == ":" && r.from[2].sv() == ":";
    if (i >= toks.size() || !toks[i].is("BY")) break;
    ++i;
    if (!operand(r.to)) break;
    if (edge || tagged) {
      std::string from = tokens_text(r.from);
      if (!from.empty()) partial.push_back(PartialReplacement{where, upper_name(from), tokens_text(r.to)});
    } else {
      reps.push_back(std::move(r));
    }
  }
  return reps;
}

// The names of the files in folder `dir` ("" is the current folder).
std::unordered_set<std::string> list_folder(const std::string& dir) {
  std::unordered_set<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    names.insert(it->path().filename().string());
  return names;
}

// The largest copy member read: members are some kilobytes; a file of
// gigabytes named like one would cost the language server its memory.
constexpr uintmax_t kMaxMember = uintmax_t(64) << 20;

// Reads a copy member found in a folder listing. A folder of that name (a
// -I folder holding "linkage/") is no member: the search goes on. Neither
// is a pipe or a device, whose reading may never end: the search goes on
// and `refused` says why, for the message if nothing else is found.
bool read_member(const std::string& p, std::string& text, std::string& refused) {
  std::error_code ec;
  if (std::string kind = cobol_not_regular(p); !kind.empty()) {
    if (refused.empty()) refused = p + " is " + kind;
    return false;
  }
  uintmax_t size = std::filesystem::file_size(p, ec);
  if (!ec && size > kMaxMember) {
    if (refused.empty()) refused = p + " is over " + std::to_string(kMaxMember >> 20) + " MiB";
    return false;
  }
  return cobol_read_file(p, text);
}

}  // namespace

std::string dir_of(const std::string& path) {
  size_t k = path.find_last_of("/\\");
  return k == std::string::npos ? std::string() : path.substr(0, k + 1);
}

void Lexer::include_member(const Token& at, const Token& name) {
  if (count_ == 0) open_member(at, name, {});
  note_plain();
}

// The source on top of the stack has been read to its end.
void Lexer::close_source() {
  const Source& s = *stack_.back();
  if (stack_.size() == 1) {
    endLine_ = s.line;
    endFile_ = s.file;
  }
  // The scanned file read to its end has had every line checked for
  // binary data as it was read: nothing of it is left to look at.
  if (&s == main_) main_ = nullptr;
  stack_.pop_back();
}

// EXEC, EXECUTE, END-EXEC, COPY and REPLACE, which the caller has told
// apart by their length and first letter: notes EXEC ... END-EXEC, and
// reads a COPY or REPLACE statement. Returns true for a statement read,
// after which the token is the next one.
bool Lexer::directing(const Token& t) {
  // EXEC ... END-EXEC is another language's text: REPLACE there is a
  // function name (SQL's REPLACE(...)), not a statement.
  if (t.is("EXEC") || t.is("EXECUTE")) inExec_ = true;
  else if (t.is("END-EXEC")) inExec_ = false;
  const bool copy = t.is("COPY");
  if (!copy && !(t.is("REPLACE") && !inExec_)) return false;
  if (copy) copy_statement(t);
  else replace_statement(t);
  return true;
}

// The next token with COPY statements expanded. Small, so that the
// callers below take it in: a call a token costs more than its tests.
inline void Lexer::expanded(Token& t) {
  for (;;) {
    if (stack_.empty()) {
      t.kind = Tk::End;
      t.len = 0;
      t.line = endLine_;
      t.file = endFile_;
      return;
    }
    Source& s = *stack_.back();
    // Most sources have no REPLACING: the raw tokens, without a call more.
    if (!(s.replacing.empty() ? raw(s, t) : cooked(s, t))) {
      close_source();
      continue;
    }
    if (t.may_be_directing() && directing(t)) continue;
    return;
  }
}

// Reads tokens into the ring up to k positions ahead: the tokens after
// COPY expansion and the REPLACE statement in force. (fill() takes the
// common case, raw tokens that nothing applies to, and comes here for the
// others.)
void Lexer::fill_preprocessed(size_t k) {
  while (count_ <= k) {
    Token& t = ring_[(head_ + count_) % RING];
    ++count_;
    if (replace_.empty() && pending_.empty()) {
      expanded(t);
      replace_next(t);
    } else {
      replaced(t);
    }
  }
}

// t, a token of expanded(): a REPLACE statement may just have been read,
// whose first candidate it is.
void Lexer::replace_next(Token& t) {
  if (replace_.empty() || t.kind == Tk::End) return;
  pending_.push_back(t);
  replaced(t);
}

// What the preprocessor makes of a ring slot's token that fill() read raw:
// the end of its source (`lexed` false: the token is the next source's,
// or the end) or a word that may be COPY, REPLACE or EXEC.
void Lexer::preprocess_raw(Token& t, bool lexed) {
  if (!lexed) close_source();
  if (!lexed || directing(t)) expanded(t);
  replace_next(t);
}

// The next token under the REPLACE statement in force, the tokens not yet
// matched against it in pending_. Replaced text is not searched again.
void Lexer::replaced(Token& t) {
  for (;;) {
    if (!ready_.empty()) {
      t = ready_.back();
      ready_.pop_back();
      return;
    }
    if (pending_.empty()) {
      Token x;
      expanded(x);
      if (x.kind == Tk::End) {
        t = x;
        return;
      }
      pending_.push_back(x);
    }
    // Enough tokens for the longest pattern first: reading them may meet
    // another REPLACE, which changes the patterns.
    size_t longest = 0;
    for (const Replacement& r : replace_) longest = std::max(longest, r.from.size());
    uint32_t gen = replaceGen_;
    while (pending_.size() < longest && replaceGen_ == gen) {
      Token x;
      expanded(x);
      if (x.kind == Tk::End) break;
      pending_.push_back(x);
    }
    if (replaceGen_ != gen) continue;
    if (!replace_match()) {
      t = pending_.front();
      pending_.erase(pending_.begin());
      return;
    }
  }
}

// Replaces the pending tokens that the first matching REPLACE operand
// matches by its replacement, onto ready_. Returns false when none matches.
bool Lexer::replace_match() {
  for (const Replacement& r : replace_) {
    if (r.from.empty() || pending_.size() < r.from.size()) continue;
    bool eq = true;
    for (size_t i = 0; i < r.from.size() && eq; ++i) eq = pending_[i].same(r.from[i]);
    if (!eq) continue;
    Token first = pending_[0];
    pending_.erase(pending_.begin(), pending_.begin() + long(r.from.size()));
    for (auto it = r.to.rbegin(); it != r.to.rend(); ++it) {
      Token x = *it;
      x.line = first.line;
      x.col = first.col;
      x.file = first.file;
      x.areaA = false;
      ready_.push_back(x);
    }
    if (!r.to.empty()) ready_.back().areaA = first.areaA;
    return true;
  }
  return false;
}



// Next token of s after REPLACING. Returns false at the end of s.
bool Lexer::cooked(Source& s, Token& out) {
  if (s.replacing.empty()) return raw(s, out);
  for (;;) {
    if (!s.ready.empty()) {
      out = s.ready.back();
      s.ready.pop_back();
      return true;
    }
    if (s.pending.empty()) {
      Token t;
      if (!raw(s, t)) return false;
      s.pending.push_back(t);
    }
    bool matched = false;
    for (const Replacement& r : s.replacing) {
      while (s.pending.size() < r.from.size()) {
        Token t;
        if (!raw(s, t)) break;
        s.pending.push_back(t);
      }
      if (s.pending.size() < r.from.size() || r.from.empty()) continue;
      bool eq = true;
      for (size_t i = 0; i < r.from.size() && eq; ++i) eq = s.pending[i].same(r.from[i]);
      if (!eq) continue;
      uint32_t line = s.pending[0].line;
      uint16_t col = s.pending[0].col;
      s.pending.erase(s.pending.begin(), s.pending.begin() + long(r.from.size()));
      for (auto it = r.to.rbegin(); it != r.to.rend(); ++it) {
        Token t = *it;
        t.line = line;
        t.col = col;
        t.file = s.file;
        s.ready.push_back(t);
      }
      matched = true;
      break;
    }
    if (!matched) {
      out = s.pending.front();
      s.pending.erase(s.pending.begin());
      return true;
    }
  }
}


// Tokens of the copy statement up to its period, from the source in hand.
std::vector<Token> Lexer::statement_tokens(bool copy) {
  std::vector<Token> toks;
  Source& s = *stack_.back();
  bool pseudo = false;  // inside ==pseudo-text==, which may hold periods
  // A member's name and its library keep their case, for the search.
  keepCase_ = copy;
  for (;;) {
    Token t;
    bool ok = cooked(s, t);
    keepCase_ = copy && ok && (iequal(t.sv(), "OF") || iequal(t.sv(), "IN"));
    if (!ok) break;
    if (t.kind == Tk::Period && !pseudo) break;
    if (t.kind == Tk::Other && t.is_pseudo()) pseudo = !pseudo;
    toks.push_back(t);
  }
  return toks;
}

void Lexer::copy_statement(const Token& copyTok) {
  std::vector<Token> toks = statement_tokens(true);
  if (toks.empty()) {
    diags_.add(copyTok.file, copyTok.line, inProcedure, "COPY without a member name");
    if (inProcedure) copyMissing = true;
    return;
  }
  std::string lib;
  size_t i = 1;
  if (i + 1 < toks.size() && (iequal(toks[i].sv(), "OF") || iequal(toks[i].sv(), "IN"))) {
    lib = std::string(toks[i + 1].sv());
    i += 2;
  }
  if (i < toks.size() && toks[i].is("SUPPRESS")) ++i;
  std::vector<Replacement> reps;
  std::vector<PartialReplacement> partial;
  if (i < toks.size() && toks[i].is("REPLACING")) reps = parse_replacing(toks, i + 1, partial);
  if (open_member(copyTok, toks[0], std::move(reps), lib) && !partial.empty()) stack_.back()->partial = std::move(partial);
}

// "; searched ./, copy/ (add its folder with -I DIR)": where a member
// was looked for, and how to say where it is.
std::string searched_folders(const std::string& own, const std::vector<std::string>& copyDirs) {
  std::string s = "; searched " + (own.empty() ? std::string("./") : own);
  for (const std::string& d : copyDirs) s += ", " + d;
  return s + " (add its folder with -I DIR)";
}

void Lexer::missing_member(const Token& copyTok, const std::string& member) {
  // Outside the procedure division a missing member (most often a system
  // one: DFHAID, DFHBMSCA) leaves the analysis whole: a note, unless
  // --strict-copy makes it a warning. Inside, the program is lost.
  // The note comes once per member per file; the tool gathers the notes of
  // a run into one per member, naming the programs that use it.
  bool note = !inProcedure && !opts_.strictCopy;
  if (inProcedure) copyMissing = true;
  if (note && !noted_.insert(upper_name(member)).second) return;
  if (!refused_.empty()) {
    // Found, but a pipe or a device: an error wherever it stands.
    diags_.add(copyTok.file, copyTok.line, true, "copy member " + member + " refused: " + refused_);
    refused_.clear();
    return;
  }
  diags_.add(copyTok.file, copyTok.line, inProcedure,
             "copy member " + member + " not found" + (note ? " (outside the PROCEDURE DIVISION)" : "") +
                 searched_folders(dir_of(res_.files[copyTok.file]), opts_.copyDirs));
  Diagnostic& d = diags_.out->back();
  d.member = member;
  d.note = note;
}

bool Lexer::open_member(const Token& copyTok, const Token& nameTok, std::vector<Replacement> reps,
                        const std::string& lib) {
  std::string member(nameTok.sv());
  if (copyStopped_) {
    // The expansion was cut off already (one error said so): the program
    // is not whole.
    if (inProcedure) copyMissing = true;
    return false;
  }
  if (stack_.size() >= MAX_COPY_DEPTH) {
    diags_.add(copyTok.file, copyTok.line, true, "COPY " + member + " nested too deeply");
    if (inProcedure) copyMissing = true;
    return false;
  }
  refused_.clear();
  const CopyCache::Lookup& hit =
      lookup_member(member, nameTok.kind == Tk::Literal, lib, dir_of(res_.files[copyTok.file]));
  refused_ = hit.refused;
  if (!hit.text) {
    missing_member(copyTok, member);
    return false;
  }
  const std::string& found = hit.path;
  for (const auto& open : stack_) {
    if (res_.files[open->file] == found) {
      diags_.add(copyTok.file, copyTok.line, true, "COPY " + member + " includes itself");
      if (inProcedure) copyMissing = true;
      return false;
    }
  }
  if (hit.binaryLine) {
    // What the scanned file must not hold, its members must not either:
    // the lines after a NUL byte are no COBOL text.
    diags_.add(copyTok.file, copyTok.line, true,
               "copy member " + member + ": " + found + " is not a COBOL source file (binary data at line " +
                   std::to_string(hit.binaryLine) + ")");
    if (inProcedure) copyMissing = true;
    return false;
  }
  if (!copy_bounded(copyTok, member, hit.lines)) return false;
  auto src = std::make_unique<Source>();
  src->file = file_number(found, *hit.text);
  src->text = *hit.text;
  src->format = stack_.back()->format;
  src->replacing = std::move(reps);
  stack_.push_back(std::move(src));
  return true;
}

// Members that include each other several times each grow without bound
// (ten COPYs a level, six levels: a million inclusions), and a file may
// name more members than a file number holds: past either the file gets
// one error and no more members, its program is not analysed.
bool Lexer::copy_bounded(const Token& copyTok, const std::string& member, uint32_t lines) {
  copyLines_ += lines;
  bool numbered = fileNumbers_.size() < NONE - 1;
  if (copyLines_ <= opts_.maxCopyLines && numbered) return true;
  std::string at = res_.files[copyTok.file];
  at = at.substr(dir_of(at).size()) + ":" + std::to_string(copyTok.line);
  std::string why = numbered ? "COPY expansion exceeds " + std::to_string(opts_.maxCopyLines) + " lines"
                             : "more than " + std::to_string(NONE - 1) + " copy members";
  // Said where the user's program stands, which names the outermost COPY.
  const Source& top = *stack_.front();
  diags_.add(top.file, top.line, true, why + " (COPY " + member + " at " + at + ")");
  copyStopped_ = true;
  if (inProcedure) copyMissing = true;
  return false;
}

// A member included again keeps its number: the numbers count files, not
// inclusions, so they last as long as the distinct members do.
uint16_t Lexer::file_number(const std::string& found, const std::string& text) {
  auto [it, fresh] = fileNumbers_.emplace(found, uint16_t(res_.files.size()));
  if (fresh) {
    res_.files.push_back(found);
    res_.texts.push_back(text);
  }
  return it->second;
}

// The search for `member` (find_member), made once per run for each
// name, including folder and library, whether it finds the member or not:
// a run over a team's tree meets the same COPY statements in file after
// file, and a missing member costs a search of every folder. Cannot fail.
const CopyCache::Lookup& Lexer::lookup_member(const std::string& member, bool literal, const std::string& lib,
                                              const std::string& ownDir) {
  CopyCache& cache = opts_.cache ? *opts_.cache : ownCache_;
  if (searchKey_.empty()) {
    size_t k = 0;
    while (k < cache.searches.size() &&
           !(cache.searches[k].first == opts_.copyDirs && cache.searches[k].second == opts_.copyExts))
      ++k;
    if (k == cache.searches.size()) cache.searches.emplace_back(opts_.copyDirs, opts_.copyExts);
    searchKey_ = "\1" + std::to_string(k) + "\1";
  }
  std::string key = searchKey_;
  key.append(ownDir).append(1, '\1').append(lib).append(1, literal ? '\2' : '\3').append(member);
  auto known = cache.lookups.find(key);
  if (known != cache.lookups.end()) return known->second;
  CopyCache::Lookup l;
  std::string text;
  refused_.clear();
  if (find_member(member, literal, lib, ownDir, text, l.path)) {
    auto m = cache.members.find(l.path);
    if (m == cache.members.end()) m = cache.members.emplace(l.path, std::move(text)).first;
    l.text = &m->second;
    l.binaryLine = front::binary_line(m->second);
    // Counted once: a member is included by file after file.
    const std::string& t = m->second;
    l.lines = uint32_t(std::count(t.begin(), t.end(), '\n')) + (!t.empty() && t.back() != '\n');
  }
  l.refused = refused_;
  return cache.lookups.emplace(std::move(key), std::move(l)).first->second;
}

// REPLACE pseudo-text BY pseudo-text ... . holds for the text that
// follows, up to the next REPLACE; REPLACE OFF ends it.
void Lexer::replace_statement(const Token& tok) {
  std::vector<Token> toks = statement_tokens();
  ++replaceGen_;
  if (!toks.empty() && toks[0].is("OFF")) {
    replace_.clear();
    replacePartial_.clear();
    return;
  }
  size_t from = !toks.empty() && toks[0].is("ALSO") ? 1 : 0;
  std::vector<PartialReplacement> partial;
  std::vector<Replacement> reps = parse_replacing(toks, from, partial);
  if (reps.empty() && partial.empty()) diags_.add(tok.file, tok.line, false, "REPLACE statement not understood");
  if (from == 0) {
    replace_.clear();
    replacePartial_.clear();
  }
  for (PartialReplacement& r : partial) replacePartial_.push_back(std::move(r));
  for (Replacement& r : reps) replace_.push_back(std::move(r));
}

// The name of a member as the search tries it: as written, then in upper
// and in lower case (words only: a literal names a file).
std::vector<std::string> member_spellings(const std::string& name, bool literal) {
  std::vector<std::string> v{name};
  if (literal) return v;
  std::string up, low;
  for (char c : name) {
    up.push_back((c >= 'a' && c <= 'z') ? char(c - 32) : c);
    low.push_back((c >= 'A' && c <= 'Z') ? char(c + 32) : c);
  }
  for (const std::string& x : {up, low})
    if (std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
  return v;
}

std::string as_folder(std::string d) {
  if (!d.empty() && d.back() != '/' && d.back() != '\\') d.push_back('/');
  return d;
}

// The stems of the names of folder `dir` (CopyCache::stems), made once.
const std::unordered_set<std::string>& folder_stems(CopyCache& cache, const std::string& dir,
                                                    const std::unordered_set<std::string>& names) {
  auto known = cache.stems.find(dir);
  if (known != cache.stems.end()) return known->second;
  std::unordered_set<std::string> stems;
  for (const std::string& n : names) {
    for (size_t dot = n.find('.', 1); dot != std::string::npos; dot = n.find('.', dot + 1)) stems.insert(n.substr(0, dot));
    stems.insert(n);
  }
  return cache.stems.emplace(dir, std::move(stems)).first->second;
}

bool Lexer::find_in(const std::string& dir, const std::vector<std::string>& names, std::string& text,
                    std::string& found) {
  static const char* const builtin[] = {"", ".cpy", ".CPY", ".cbl", ".CBL", ".cob", ".COB", ".copy"};
  CopyCache& cache = opts_.cache ? *opts_.cache : ownCache_;
  auto listed = cache.folders.find(dir);
  if (listed == cache.folders.end()) listed = cache.folders.emplace(dir, list_folder(dir)).first;
  const size_t extCount = std::size(builtin) + opts_.copyExts.size();
  const std::unordered_set<std::string>& stems = folder_stems(cache, dir, listed->second);
  for (const std::string& name : names) {
    if (!stems.count(name)) continue;  // no file is the name, with or without an extension
    for (size_t e = 0; e < extCount; ++e) {
      std::string leaf = name;
      if (e < std::size(builtin)) {
        leaf += builtin[e];
      } else {
        const std::string& x = opts_.copyExts[e - std::size(builtin)];
        if (!x.empty() && x[0] != '.') leaf += '.';
        leaf += x;
      }
      if (!listed->second.count(leaf)) continue;
      std::string p = dir + leaf;
      if (cache.open) {
        auto editing = cache.open->find(p);
        if (editing != cache.open->end()) {
          text = editing->second;
          found = p;
          return true;
        }
      }
      auto known = cache.members.find(p);
      if (known == cache.members.end()) {
        std::string t;
        if (!read_member(p, t, refused_)) continue;
        known = cache.members.emplace(p, std::move(t)).first;
      }
      text = known->second;
      found = p;
      return true;
    }
  }
  return false;
}

// Looks `member` up as a compiler does: in the including file's folder,
// then in each copy folder, each spelling of the name with each extension
// (none, the usual ones, then those given). A literal's folder part is
// taken relative to each of those folders (an absolute one alone); with
// OF/IN lib, a folder lib under each copy folder is searched first. Each
// folder is listed once (a failed open per guess costs dearly under Wine).
// Returns false when no folder has it.
bool Lexer::find_member(const std::string& member, bool literal, const std::string& lib,
                        const std::string& ownDir, std::string& text, std::string& found) {
  std::string sub = dir_of(member), leaf = member.substr(sub.size());
  bool absolute = !member.empty() && (member[0] == '/' || member[0] == '\\' ||
                                      (member.size() > 1 && member[1] == ':'));
  std::vector<std::string> names = member_spellings(leaf, literal);
  if (absolute) return find_in(sub, names, text, found);
  if (!lib.empty()) {
    for (const std::string& d : opts_.copyDirs)
      for (const std::string& l : member_spellings(lib, false))
        if (find_in(as_folder(d) + l + "/" + sub, names, text, found)) return true;
  }
  if (find_in(ownDir + sub, names, text, found)) return true;
  for (const std::string& d : opts_.copyDirs)
    if (find_in(as_folder(d) + sub, names, text, found)) return true;
  return false;
}

}  // namespace vetaid::cobol::front

namespace vetaid::cobol {

std::string cobol_not_regular(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec) return "";
  switch (st.type()) {
    case fs::file_type::fifo: return "a named pipe (FIFO), not a regular file";
    case fs::file_type::socket: return "a socket, not a regular file";
    case fs::file_type::character: return "a character device, not a regular file";
    case fs::file_type::block: return "a block device, not a regular file";
    default: return "";
  }
}

}  // namespace vetaid::cobol
