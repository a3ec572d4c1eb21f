// The call-script parser and order check of vetaid-replay; see script.h.
#include "cli/calls/script.h"

#include <iterator>
#include <unordered_set>

namespace vetaid::replay {

namespace {

// Marks an absent procedure; it can never equal an accepted procedure number, as those are below
// 65535.
constexpr uint32_t NONE = 0xFFFFFFFFu;
constexpr uint32_t MAX_PAIRS = VETAID_MAX_RANGES;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Decimal or 0x hexadecimal, at most 32 bits, nothing else.
bool parse_number(std::string_view s, uint32_t& value) {
  // 64 bits hold one step past the limit, so the test after each digit catches overflow:
  // 4294967296 is refused at its last digit, when 429496729 * 10 + 6 passes 0xFFFFFFFF.
  uint64_t v = 0;
  unsigned base = 10;
  // A bare "0x" is too short for the prefix, stays decimal and fails at the x. A leading zero
  // alone changes nothing: "010" is ten.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFu) return false;
  }
  value = uint32_t(v);
  return true;
}

// The state of the compiler's calling order, followed line by line.
class OrderCheck {
 public:
  explicit OrderCheck(Script& script) : script_(script) {}

  // Returns the reason the call breaks the order, or null when it fits.
  const char* accept(const ScriptCall& c) {
    if (script_.analysed) return "nothing may follow analyse_performs";
    bool handled = false;
    // A null result with `handled` set means the call was accepted, so the condition tests
    // `handled` and not `bad`. These calls skip the checks below: prfm_map and entry are accepted
    // even between alter_start_proc and alter_end_proc.
    if (const char* bad = setup_call(c, handled); handled) return bad;
    if (!collecting_) return "collection calls belong between init_goto_prfm_list and fini_goto_prfm_list";
    if (inAlter_ && c.op != Op::add_goto && c.op != Op::alter_end_proc)
      return "only add_goto and alter_end_proc may follow alter_start_proc";
    return collection_call(c);
  }

  // What a script that stops before the end must still satisfy.
  const char* at_end() const {
    // Other open states pass: a script may end with a section open or before fini_goto_prfm_list.
    if (inAlter_) return "alter_start_proc is never ended by alter_end_proc";
    return nullptr;
  }

 private:
  // The calls that make the table, number pairs and name entries, which
  // may stand outside the collection; sets `handled` for them.
  const char* setup_call(const ScriptCall& c, bool& handled) {
    handled = true;
    switch (c.op) {
      case Op::init_pridx:
        if (tableMade_) return "init_pridx may come only once";
        if (c.args[0] == 0 || c.args[0] > 0xFFFF) return "the procedure count must be 1 to 65535";
        tableMade_ = true;
        script_.procCount = c.args[0];
        return nullptr;
      case Op::init_goto_prfm_list:
        if (!tableMade_) return "init_goto_prfm_list needs init_pridx first";
        if (collecting_ || script_.finished) return "init_goto_prfm_list may come only once";
        collecting_ = true;
        return nullptr;
      case Op::prfm_map:
        // Pairs may still be numbered after fini_goto_prfm_list; such a new pair is not in
        // pairsAtFini_ and uses up EXTRA.
        if (!collecting_ && !script_.finished) return "prfm_map needs init_goto_prfm_list first";
        if (c.args[0] > 0xFFFF || c.args[1] > 0xFFFF) return "procedure numbers are 16-bit";
        return number_pair(c.args[0], c.args[1]);
      case Op::entry:
        if (!tableMade_) return "entry needs init_pridx first";
        if (c.args[0] >= script_.procCount) return "procedure number not below the procedure count";
        ++script_.entryCount;
        entryStarts_.push_back(c.args[0]);
        return nullptr;
      case Op::analyse_performs:
        return analyse();
      default:
        handled = false;
        return nullptr;
    }
  }

  // The calls between init_goto_prfm_list and fini_goto_prfm_list.
  const char* collection_call(const ScriptCall& c) {
    switch (c.op) {
      case Op::start_sect:
      case Op::start_para:
      case Op::add_label: {
        if (const char* bad = proc(c.args[0])) return bad;
        if (c.op == Op::start_sect) curSect_ = c.args[0];
        if (c.op == Op::start_para) curPara_ = c.args[0];
        // A section, a paragraph and a label each become the current procedure, replacing the one
        // before without an end call.
        curProc_ = c.args[0];
        return nullptr;
      }
      case Op::end_para:
        if (curPara_ == NONE) return "no paragraph is open";
        // curProc_ is kept, so flag_exitprog still fits after end_para, while alter_start_proc
        // does not until end_seg clears it.
        curPara_ = NONE;
        return nullptr;
      case Op::end_sect:
        if (curSect_ == NONE) return "no section is open";
        curSect_ = NONE;
        return nullptr;
      case Op::end_seg:
        curProc_ = curPara_ = curSect_ = NONE;
        return nullptr;
      case Op::add_goto:
        return proc(c.args[0]);
      case Op::add_perform:
        if (const char* bad = proc(c.args[0])) return bad;
        if (const char* bad = proc(c.args[1])) return bad;
        return number_pair(c.args[0], c.args[1]);
      case Op::flag_exitprog:
        if (curProc_ == NONE) return "no procedure is current";
        return nullptr;
      case Op::alter_start_proc:
        if (curProc_ != NONE) return "alter_start_proc while a procedure is current";
        if (const char* bad = proc(c.args[0])) return bad;
        inAlter_ = true;
        curProc_ = c.args[0];
        return nullptr;
      case Op::alter_end_proc:
        if (!inAlter_) return "alter_end_proc without alter_start_proc";
        inAlter_ = false;
        curProc_ = NONE;
        return nullptr;
      case Op::fini_goto_prfm_list:
        collecting_ = false;
        script_.finished = true;
        curProc_ = curPara_ = curSect_ = NONE;
        // Fixes the perform count as EXTRA plus the distinct pairs seen so far. analyse() measures
        // later pairs against it.
        extra_ = c.args[0];
        pairsAtFini_ = uint32_t(pairs_.size());
        return nullptr;
      default:
        return "unexpected call";
    }
  }

  const char* proc(uint32_t p) const {
    return p < script_.procCount ? nullptr : "procedure number not below the procedure count";
  }

  // Records the pair as one key, start in the high half: 2 and 5 give 0x00020005. Both numbers
  // must be below 65536, which the callers check, or different pairs would share a key. A repeated
  // pair leaves the set as it is and uses no number.
  const char* number_pair(uint32_t start, uint32_t end) {
    pairs_.insert((start << 16) | end);
    return pairs_.size() > MAX_PAIRS ? "more than 65023 distinct PERFORM pairs" : nullptr;
  }

  // The analysis makes one perform number per distinct new entry pair; the
  // count fixed by fini_goto_prfm_list must hold them, and fit 16 bits.
  const char* analyse() {
    if (!script_.finished) return "analyse_performs needs fini_goto_prfm_list first";
    if (script_.entryCount == 0) return "analyse_performs needs at least one entry";
    if (script_.entryCount > script_.procCount) return "more entry points than procedures";
    // All entry pairs share one end number: with 10 procedures and 2 entries it is 8, so entries
    // at 3 and 5 need the pairs (3, 8) and (5, 8). The check above keeps the subtraction from
    // going below zero.
    uint32_t end = (script_.procCount - script_.entryCount) & 0xFFFF;
    std::unordered_set<uint32_t> added;
    for (uint32_t s : entryStarts_) {
      uint32_t key = (s << 16) | end;
      // Pairs already collected and entries that repeat a start cost no new number.
      if (!pairs_.count(key)) added.insert(key);
    }
    // The sums are 64-bit, since EXTRA may be any 32-bit number and could wrap. Example: 4 pairs
    // at fini_goto_prfm_list with EXTRA 2 give 6; one later prfm_map pair and two new entry pairs
    // need 4 + 1 + 2 = 7, so the script is refused.
    uint64_t needed = uint64_t(pairs_.size()) + added.size();
    uint64_t performCount = uint64_t(extra_) + pairsAtFini_;
    if (needed > MAX_PAIRS) return "more than 65023 distinct PERFORM pairs";
    if (performCount > 0xFFFF) return "the perform count (EXTRA plus pairs) does not fit 16 bits";
    if (needed > performCount) return "EXTRA of fini_goto_prfm_list is too small for the entry points";
    script_.analysed = true;
    return nullptr;
  }

  Script& script_;
  bool tableMade_ = false;
  bool collecting_ = false;
  bool inAlter_ = false;
  uint32_t curSect_ = NONE, curPara_ = NONE, curProc_ = NONE;
  uint32_t extra_ = 0;
  uint32_t pairsAtFini_ = 0;
  std::unordered_set<uint32_t> pairs_;
  std::vector<uint32_t> entryStarts_;
};

}  // namespace


bool script_parse(std::string_view text, Script& script, std::string& error) {
  // OrderCheck writes procCount, entryCount, finished and analysed into `script` as lines are
  // accepted, so the reset must come first. On failure `script` keeps the calls accepted so far.
  script = Script{};
  OrderCheck order(script);
  uint32_t lineNo = 0;
  auto refuse = [&](std::string_view line, const char* reason) {
    error = "line " + std::to_string(lineNo) + ": " + std::string(line) + ": " + reason;
    return false;
  };
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // The last line may lack its newline; npos + 1 would wrap to 0, remove nothing and loop for
    // ever.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::vector<std::string_view> words;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && is_blank(line[i])) ++i;
      size_t start = i;
      while (i < line.size() && !is_blank(line[i])) ++i;
      if (i > start) words.push_back(line.substr(start, i - start));
    }
    // Skipped lines were already counted, so lineNo matches the text. Past this point `words` is
    // not empty, which the subtraction below needs.
    if (words.empty() || words[0][0] == '#') continue;

    const OpInfo* info = nullptr;
    for (const OpInfo& candidate : OPS)
      if (words[0] == candidate.name) info = &candidate;
    if (!info) return refuse(line, "unknown call");
    if (words.size() - 1 != info->argc) return refuse(line, "wrong number of arguments");
    ScriptCall call{info->op, {0, 0}, lineNo};
    for (size_t a = 0; a < info->argc; ++a) {
      if (!parse_number(words[a + 1], call.args[a])) return refuse(line, "not a 32-bit number");
    }
    if (const char* bad = order.accept(call)) return refuse(line, bad);
    script.calls.push_back(call);
  }
  if (const char* bad = order.at_end()) {
    error = std::string("end of script: ") + bad;
    return false;
  }
  return true;
}

// Writes the calls in a plain form that script_parse reads back: one per line, numbers in decimal,
// comments and blank lines gone. A line `entry 0x10` comes back as `entry 16`.
std::string script_text(const Script& script) {
  std::string text;
  text.reserve(script.calls.size() * 20);
  for (const ScriptCall& c : script.calls) {
    text += op_name(c.op);
    for (int i = 0; i < op_arity(c.op); ++i) {
      text += ' ';
      text += std::to_string(c.args[i]);
    }
    text += '\n';
  }
  return text;
}

}  // namespace vetaid::replay
