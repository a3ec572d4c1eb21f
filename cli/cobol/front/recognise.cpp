// The recogniser: programs and the procedure divisions' structure, from
// the preprocessed tokens. Outside procedure divisions it looks only for
// program boundaries (IDENTIFICATION DIVISION, PROGRAM-ID, END PROGRAM),
// comment entries and WITH DEBUGGING MODE. Inside one it records sections,
// paragraphs, DECLARATIVES and ENTRY labels in source order, and the
// statements that matter to the analysis: GO TO, PERFORM of a procedure,
// SORT/MERGE INPUT and OUTPUT PROCEDURE, ALTER, and the statements that end
// the run or leave the program. Nesting of IF, EVALUATE, SEARCH, inline
// PERFORM and conditional phrases tells whether a transfer is at the outer
// level of its sentence, so that control cannot fall past it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>

#include "cli/cobol/front/front.h"
#include "cli/cobol/front/words.h"

namespace vetaid::cobol::front {

namespace {

class Parser {
 public:
  Parser(Lexer& lx, Diags d) : lx_(lx), diags_(d) {}

  void run() {
    ProgIR* cur = nullptr;
    bool inIdDivision = false;
    for (;;) {
      const Token& t = lx_.peek();
      if (t.kind == Tk::End) break;
      // Outside the procedure divisions only a few words matter; their
      // first letters turn the rest away at once.
      if (t.kind != Tk::Word || !first_letter_matters(t.text[0])) {
        if (cur && fd_.size() && t.kind == Tk::Number) file_record(*cur);
        else lx_.next();
        continue;
      }
      if (cur && (t.is("FD") || t.is("SD"))) {
        lx_.next();
        if (name_like(lx_.peek())) fd_ = std::string(lx_.next().sv());
        continue;
      }
      if ((t.is("IDENTIFICATION") || t.is("ID")) && lx_.peek(1).is("DIVISION")) {
        Token h = lx_.next();
        lx_.next();
        if (lx_.peek().kind == Tk::Period) lx_.next();
        cur = new_program(h);
        inIdDivision = true;
        continue;
      }
      if (t.is("PROGRAM-ID") || t.is("FUNCTION-ID")) {
        cur = program_id(cur);
        inIdDivision = true;
        continue;
      }
      if (inIdDivision && (t.is("AUTHOR") || t.is("INSTALLATION") || t.is("DATE-WRITTEN") ||
                           t.is("DATE-COMPILED") || t.is("SECURITY") || t.is("REMARKS")) &&
          lx_.peek(1).kind == Tk::Period) {
        lx_.next();
        lx_.next();
        lx_.skip_comment_entry();
        continue;
      }
      if ((t.is("ENVIRONMENT") || t.is("DATA")) && lx_.peek(1).is("DIVISION")) inIdDivision = false;
      if (t.is("DEBUGGING") && lx_.peek(1).is("MODE")) lx_.debugging = true;
      if (t.is("PROCEDURE") && lx_.peek(1).is("DIVISION")) {
        Token h = lx_.next();
        lx_.next();
        inIdDivision = false;
        fd_.clear();
        if (!cur || cur->hasProcedure) cur = new_program(h);
        procedure_division(*cur, h);
        finish(*cur);
        // A program that its END PROGRAM has not closed contains the
        // programs that follow, up to that END PROGRAM.
        if (!endedByMarker_) ++open_;
        cur = nullptr;
        continue;
      }
      lx_.next();
    }
  }

  std::vector<std::unique_ptr<ProgIR>> programs;

 private:
  // The class of a token: None unless it is a word of the vocabulary.
  static WordClass class_of(const Token& t) {
    return t.kind == Tk::Word ? kVocabularyTable.find_padded(t.text, t.len) : WordClass{};
  }

  // Whether c is the first letter of a word that matters outside the
  // procedure divisions: A, D, E, F, I, P, R or S (one bit each).
  static bool first_letter_matters(char c) {
    constexpr uint32_t letters = 1u << ('A' - 'A') | 1u << ('D' - 'A') | 1u << ('E' - 'A') | 1u << ('F' - 'A') |
                                 1u << ('I' - 'A') | 1u << ('P' - 'A') | 1u << ('R' - 'A') | 1u << ('S' - 'A');
    unsigned k = static_cast<unsigned char>(c) - 'A';
    return k < 26 && (letters >> k & 1);
  }

  // A level-01 entry under a file description: WRITE and REWRITE name the
  // record, the declaratives the file.
  void file_record(ProgIR& p) {
    // Every level number after an FD comes here: compared by hand, as a
    // comparison of views calls out for each.
    std::string_view v = lx_.next().sv();
    bool level01 = (v.size() == 2 && v[0] == '0' && v[1] == '1') || (v.size() == 1 && v[0] == '1');
    if (!level01) return;
    if (name_like(lx_.peek())) p.recordFile[std::string(lx_.next().sv())] = fd_;
  }

  // PROGRAM-ID. name: a new program unless the identification division
  // just started one.
  ProgIR* program_id(ProgIR* cur) {
    Token h = lx_.next();
    if (lx_.peek().kind == Tk::Period) lx_.next();
    if (!cur || !cur->prog.name.empty() || cur->hasProcedure) cur = new_program(h);
    const Token& n = lx_.peek();
    if (n.kind == Tk::Word || n.kind == Tk::Literal || n.kind == Tk::Number) {
      cur->prog.name = std::string(n.sv());
      if (n.kind == Tk::Literal)
        for (char& c : cur->prog.name) c = upper(c);
      lx_.next();
    }
    return cur;
  }

  ProgIR* new_program(const Token& h) {
    fd_.clear();
    programs.push_back(std::make_unique<ProgIR>());
    ProgIR* p = programs.back().get();
    p->prog.file = h.file;
    p->prog.line = h.line;
    p->prog.nested = open_ > 0;
    return p;
  }

  // --- procedure division ---

  void procedure_division(ProgIR& p, const Token& header) {
    p.hasProcedure = true;
    // Room for a small program's events from the start: growing the names
    // (five strings each) by doubling from one moved them over and over.
    p.events.reserve(256);
    p.names.reserve(64);
    p.prog.procs.reserve(64);
    p.prog.procLine = header.line;
    p.debugging = lx_.debugging;
    condHandlers_.clear();
    aidHandlers_.clear();
    whenever_.clear();
    prog_ = &p;
    endedByMarker_ = false;
    lx_.inProcedure = true;
    if (division_header(header)) {
      curSection_ = NONE;
      openPara_ = openSect_ = NONE;
      inDecl_ = false;
      afterDecl_ = false;
      terminated_ = false;
      scopes_.clear();
      procedure_body(header);
      drop_scopes(0);
      close_para();
      close_sect();
      finish_proc();
      cur_ = NONE;
    }
    lx_.inProcedure = false;
  }

  // The header: USING / RETURNING / CHAINING phrases up to its period.
  // Returns false (after a diagnostic) when the file ends first.
  bool division_header(const Token& header) {
    for (;;) {
      const Token& t = lx_.peek();
      if (t.kind == Tk::End) {
        truncated(header, "the file ends inside the PROCEDURE DIVISION header");
        return false;
      }
      if (t.kind == Tk::Period) {
        lx_.next();
        return true;
      }
      lx_.next();
    }
  }

  // True when the token in hand ends the procedure division: the next
  // program's header, or END PROGRAM (which it consumes).
  bool division_ends(Kw kw, bool sentenceStart) {
    if ((kw == Kw::Identification || kw == Kw::Id) && lx_.peek(1).is("DIVISION")) return true;
    if (kw == Kw::End && (lx_.peek(1).is("PROGRAM") || lx_.peek(1).is("FUNCTION"))) {
      lx_.next();
      lx_.next();
      if (lx_.peek().kind != Tk::Period) lx_.next();
      if (lx_.peek().kind == Tk::Period) lx_.next();
      endedByMarker_ = true;
      // The END PROGRAM of each program still open before this one
      // follows the contained programs.
      while (open_ > 0 && lx_.peek().is("END") && (lx_.peek(1).is("PROGRAM") || lx_.peek(1).is("FUNCTION"))) {
        lx_.next();
        lx_.next();
        if (lx_.peek().kind != Tk::Period) lx_.next();
        if (lx_.peek().kind == Tk::Period) lx_.next();
        --open_;
      }
      return true;
    }
    return sentenceStart && (kw == Kw::ProgramId || kw == Kw::FunctionId);
  }

  // A header of another division or of a data-division section, or a
  // statement of another language (DECLARE PROCEDURE ... END-DECLARE):
  // text the procedure division cannot hold. The program is not analysed,
  // rather than read with procedures named after that text.
  bool foreign_text(const Token& t, Kw kw, bool sentenceStart) {
    const Token& n = lx_.peek(1);
    bool header = ((kw == Kw::Environment || kw == Kw::Data) && n.is("DIVISION")) ||
                  ((kw == Kw::WorkingStorage || kw == Kw::Linkage || kw == Kw::LocalStorage || kw == Kw::File ||
                    kw == Kw::Configuration || kw == Kw::InputOutput || kw == Kw::Screen || kw == Kw::Report) &&
                   n.is("SECTION"));
    bool declare = sentenceStart && kw == Kw::Declare && n.is("PROCEDURE");
    if (!header && !declare) return false;
    if (!prog_->prog.error)
      diags_.add(t.file, t.line, true,
                 "program " + (prog_->prog.name.empty() ? std::string("(unnamed)") : prog_->prog.name) +
                     ": not understood at line " + std::to_string(t.line) + " (" + std::string(t.sv()) + " " +
                     std::string(n.sv()) + " in the PROCEDURE DIVISION); the program is not analysed");
    prog_->prog.error = true;
    return true;
  }

  // Whether the token before a name in area A leaves a statement waiting
  // for an operand (STRING ... INTO, then the name on its own line): the
  // name is that operand, not a paragraph.
  bool operand_expected() const {
    if (lastKind_ == Tk::Other) return true;
    return lastKind_ == Tk::Word && lastWantsOperand_;
  }
  // The sentences of the procedure division, up to its end.
  void procedure_body(const Token& header) {
    bool sentenceStart = true;
    bool inSentence = false;  // tokens since the last period
    uint16_t lastFile = header.file;  // where the last token was, for truncation
    uint32_t lastLine = header.line;
    for (;;) {
      const Token& t = lx_.peek();
      if (t.kind == Tk::End) {
        if (inDecl_) truncated(lastFile, lastLine, "the file ends inside the DECLARATIVES");
        else if (inSentence) truncated(lastFile, lastLine, "the file ends inside a sentence (no final period)");
        break;
      }
      lastFile = t.file;
      lastLine = t.line;
      WordClass c = class_of(t);
      if (c.flags & W_BOUNDARY) {
        if (division_ends(c.kw, sentenceStart)) break;
        if (foreign_text(t, c.kw, sentenceStart)) {
          lx_.next();
          continue;
        }
      }
      // A name in area A starts a procedure even when the sentence before
      // it lacks its period (text from a copy member often follows one),
      // unless the statement before it waits for an operand.
      if ((sentenceStart || (t.areaA && t.kind != Tk::Period && !operand_expected())) &&
          header_at_sentence_start(c)) {
        sentenceStart = true;
        inSentence = false;
        continue;
      }
      if (t.kind == Tk::Period) {
        lx_.next();
        sentenceStart = true;
        inSentence = false;
        drop_scopes(0);
        continue;
      }
      sentenceStart = false;
      inSentence = true;
      if (cur_ == NONE) new_proc(ProcKind::Paragraph, "", loc_of(t));
      // The first statement-level token of a procedure (new_proc starts the
      // count again) tells that it holds statements.
      if (procTokens_ == 0 && cur_ != NONE) prog_->prog.procs[cur_].statements = true;
      const Token& w = lx_.next();
      ++procTokens_;
      lastKind_ = w.kind;
      lastWantsOperand_ = c.flags & W_OPERAND;
      if (procTokens_ == 1) firstWord_ = c.kw == Kw::Exit && !lx_.peek().is("PROGRAM") && !lx_.peek().is("PERFORM") &&
                                                 !lx_.peek().is("PARAGRAPH") && !lx_.peek().is("SECTION")
                                             ? 'X'
                                             : c.kw == Kw::Go ? 'G' : 0;
      if (w.kind == Tk::Word) {
        ++statements_;
        // NOT [ON] INVALID KEY, NOT AT END, ...: the other half of a phrase.
        afterNot_ = lastWasNot_;
        if (c.kw != Kw::On && c.kw != Kw::At) lastWasNot_ = c.kw == Kw::Not;
        if (c.flags & W_PHRASE_VERB) phraseVerb_ = c.kw;
        if (c.flags & W_STATEMENT) {
          const Token& after = lx_.peek();
          Loc was = loc_of(after);
          statement_word(w, c);
          // A statement that read its own operands ends with one of them.
          const Token& now = lx_.peek();
          if (now.file != was.file || now.line != was.line || now.col != was.col) lastKind_ = Tk::End;
        }
      }
    }
  }

  void truncated(uint16_t file, uint32_t line, const std::string& why) {
    diags_.add(file, line, true, "truncated program: " + why);
    prog_->prog.error = true;
  }
  void truncated(const Token& at, const std::string& why) { truncated(at.file, at.line, why); }

  // Section and paragraph headers, DECLARATIVES and END DECLARATIVES.
  // Returns true when it consumed one.
  bool header_at_sentence_start(WordClass c) {
    const Token& t = lx_.peek();
    const Token& n = lx_.peek(1);
    if (c.kw == Kw::Declaratives && n.kind == Tk::Period) {
      lx_.next();
      lx_.next();
      inDecl_ = true;
      return true;
    }
    if (c.kw == Kw::End && n.is("DECLARATIVES")) {
      lx_.next();
      lx_.next();
      if (lx_.peek().kind == Tk::Period) lx_.next();
      drop_scopes(0);
      close_para();
      close_sect();
      finish_proc();
      inDecl_ = false;
      afterDecl_ = true;
      curSection_ = NONE;
      cur_ = NONE;
      return true;
    }
    bool nameLike = (t.kind == Tk::Word && !(c.flags & W_RESERVED)) || t.kind == Tk::Number;
    if (!nameLike) return false;
    if (n.is("SECTION")) {
      Token name = lx_.next();
      lx_.next();
      int32_t seg = 0;
      if (lx_.peek().kind == Tk::Number) {
        Token num = lx_.next();
        seg = std::atoi(std::string(num.sv()).c_str());
      }
      if (lx_.peek().kind == Tk::Period) lx_.next();
      else diags_.add(name.file, name.line, false, "section header " + std::string(name.sv()) + " lacks its period");
      new_proc(ProcKind::Section, std::string(name.sv()), loc_of(name), seg);
      return true;
    }
    if (n.kind == Tk::Period) {
      Token name = lx_.next();
      lx_.next();
      new_proc(ProcKind::Paragraph, std::string(name.sv()), loc_of(name));
      return true;
    }
    return false;
  }

  // The procedure in hand ends: whether control falls out of it, and what
  // its statements are (a lone EXIT, a lone GO TO).
  void finish_proc() {
    if (cur_ == NONE || cur_ >= prog_->prog.procs.size()) return;
    Procedure& p = prog_->prog.procs[cur_];
    p.falls = !terminated_;
    p.exitOnly = procTokens_ == 1 && firstWord_ == 'X';
    p.loneGoto = procTokens_ == 1 && firstWord_ == 'G' && loneGoto_;
    procTokens_ = 0;
    firstWord_ = 0;
    loneGoto_ = false;
  }

  void close_para() {
    if (openPara_ != NONE) prog_->prog.procs[openPara_].lastProc = cur_;
    openPara_ = NONE;
  }
  void close_sect() {
    if (openSect_ != NONE) prog_->prog.procs[openSect_].lastProc = cur_;
    openSect_ = NONE;
  }

  void new_proc(ProcKind kind, std::string name, Loc at, int32_t seg = 0) {
    ProgIR& p = *prog_;
    if (p.prog.procs.size() >= MAX_PROCS) {
      // Beyond every limit already; keep counting without storing more.
      ++overflow_;
      return;
    }
    // The scopes of the procedure before end with it (its sentence lacked
    // its period).
    if (kind != ProcKind::Label) drop_scopes(0);
    bool reach = !terminated_;
    if (p.prog.procs.empty()) reach = false;
    if (kind == ProcKind::Section && inDecl_) reach = false;
    if (afterDecl_ && p.mainStart == NONE) reach = false;
    finish_proc();
    if (kind == ProcKind::Section) {
      close_para();
      close_sect();
    } else if (kind == ProcKind::Paragraph) {
      close_para();
    }
    uint16_t idx = uint16_t(p.prog.procs.size());
    int32_t segment =
        kind == ProcKind::Section ? seg : (curSection_ != NONE ? p.prog.procs[curSection_].segment : 0);
    Procedure& pp = p.prog.procs.emplace_back();
    pp.name = std::move(name);
    pp.kind = kind;
    pp.file = at.file;
    pp.line = at.line;
    pp.column = at.col;
    pp.lastProc = kind == ProcKind::Label ? NONE : idx;
    pp.segment = segment;
    pp.reach = reach;
    pp.declarative = inDecl_;
    pp.falls = true;
    if (kind == ProcKind::Section) {
      curSection_ = idx;
      openSect_ = idx;
      if (inDecl_) {
        p.declSections.push_back(idx);
        p.declUse.push_back(Loc{});
        p.declUses.emplace_back();
      }
    } else if (kind == ProcKind::Paragraph) {
      openPara_ = idx;
    }
    pp.section = curSection_;
    if (!inDecl_ && p.mainStart == NONE) p.mainStart = idx;
    cur_ = idx;
    terminated_ = false;
  }

  // An event of the procedure in hand, or null outside one; `named`
  // gives it an entry in the names, for its caller to fill.
  Event* add_event(Ev kind, Loc verb, bool named = false, PerformVia via = PerformVia::Statement) {
    if (cur_ == NONE || cur_ >= prog_->prog.procs.size()) return nullptr;
    Event& e = prog_->events.emplace_back();
    e.kind = kind;
    e.proc = cur_;
    e.verb = verb;
    e.via = via;
    e.outer = outside_loops();
    if (named) {
      e.names = uint32_t(prog_->names.size());
      prog_->names.emplace_back();
    }
    return &e;
  }
  EventNames& names_of(const Event& e) { return prog_->names[e.names]; }
  // A PERFORM of a THRU b (b.name empty when alone) or a GO TO a.
  Event* transfer_event(Ev kind, Loc verb, Ref&& a, Ref&& b = Ref(), PerformVia via = PerformVia::Statement) {
    Event* e = add_event(kind, verb, true, via);
    if (e) {
      EventNames& n = names_of(*e);
      n.a = std::move(a);
      n.b = std::move(b);
    }
    return e;
  }
  void flow_event(Ev kind, Loc verb, FlowOp op) {
    if (Event* e = add_event(kind, verb)) e->flow = op;
  }

  static bool name_like(const Token& t) {
    return (t.kind == Tk::Word && !(class_of(t).flags & W_RESERVED)) || t.kind == Tk::Number;
  }

  // A copy of a token's text that lives as long as the program's records.
  std::string_view keep(std::string_view s) { return prog_->text.keep(s); }

  Ref parse_ref() {
    const Token& t = lx_.next();
    Ref r;
    r.name = keep(t.sv());
    r.at = loc_of(t);
    if ((lx_.peek().is("OF") || lx_.peek().is("IN")) && name_like(lx_.peek(1))) {
      lx_.next();
      r.qual = keep(lx_.next().sv());
    }
    return r;
  }

  void transfer() {
    if (scopes_.empty()) terminated_ = true;
  }

  // END-PERFORM: an endless loop that no EXIT PERFORM leaves lets nothing
  // past its end.
  void end_perform(const Token& w) {
    auto it = std::find_if(scopes_.rbegin(), scopes_.rend(), [](const Scope& x) { return is_inline(x.kind); });
    if (it == scopes_.rend()) return;
    bool halts = it->kind == 'F' && !it->exited;
    if (it->kind == 'B' && it->exited && prog_) {
      // An EXIT PERFORM leaves the body part way: what stands in it only
      // may happen, as in a loop.
      for (size_t k = it->mark; k < prog_->events.size(); ++k) prog_->events[k].outer = false;
    }
    drop_scopes(size_t(std::prev(it.base()) - scopes_.begin()));
    if (!halts) return;
    flow_event(Ev::Flow, loc_of(w), FlowOp::Halt);
    transfer();
  }

  void pop_to(char kind) {
    auto it = std::find(scopes_.rbegin(), scopes_.rend(), kind);
    if (it == scopes_.rend()) return;
    drop_scopes(size_t(std::prev(it.base()) - scopes_.begin()));
  }
  void pop_above(const char* kinds) {
    size_t keep = scopes_.size();
    while (keep > 0 && !std::strchr(kinds, scopes_[keep - 1].kind)) --keep;
    drop_scopes(keep);
  }

  // Ends the scopes above the first `keep`: an IF or EVALUATE ends with a
  // Close step of the flow.
  void drop_scopes(size_t keep) {
    while (scopes_.size() > keep) {
      char k = scopes_.back().kind;
      scopes_.pop_back();
      if (k == 'I' || k == 'E') branch_event(FlowOp::Close, 0);
    }
  }

  // Whether no loop or conditional phrase holds the statement in hand
  // (IF and EVALUATE branches are told by their own steps).
  // The scopes of an inline PERFORM: a loop (P), an endless loop (F), or
  // a body run once, with no loop phrase (B).
  static bool is_inline(char kind) { return kind == 'P' || kind == 'F' || kind == 'B'; }

  // A body run once is as the statements around it: what happens in it
  // happens (unless an EXIT PERFORM may leave it, see end_perform).
  bool outside_loops() const {
    for (const Scope& x : scopes_)
      if (x.kind != 'I' && x.kind != 'E' && x.kind != 'B') return false;
    return true;
  }

  void branch_event(FlowOp op, uint32_t ref) {
    if (cur_ == NONE || cur_ >= prog_->prog.procs.size()) return;
    Event& e = prog_->events.emplace_back();
    e.kind = Ev::Flow;
    e.proc = cur_;
    e.flow = op;
    e.outer = outside_loops();
    e.stmt = ref;
  }

  void open_branches(char kind) {
    scopes_.push_back(kind);
    scopes_.back().mark = statements_;
    branch_event(FlowOp::Open, kind == 'E' ? 1 : 0);
  }
  // A conditional phrase (AT END, INVALID KEY, ON EXCEPTION, ...) of the
  // last statement that can take it: its statements may not run. `kind`:
  // A(T END), P (END-OF-PAGE), K (INVALID KEY), S(IZE ERROR), O(VERFLOW),
  // X (EXCEPTION), 0 (a WHEN or ELSE out of place). NOT AT END after AT
  // END, or a phrase that the statement inside the open one cannot take
  // (NOT INVALID KEY after a DISPLAY there), stays in the same scope.
  void phrase(char kind = 0) {
    if (!scopes_.empty() && scopes_.back() == 'c' &&
        (afterNot_ || scopes_.back().verb == phraseVerb_ || !takes(phraseVerb_, kind)))
      return;
    scopes_.push_back('c');
    scopes_.back().verb = phraseVerb_;
  }

  // Whether statement `verb` takes the phrase `kind` (see phrase).
  static bool takes(Kw verb, char kind) {
    switch (kind) {
      case 'A': return verb == Kw::Read || verb == Kw::Return;
      case 'P': return verb == Kw::Write;
      case 'K':
        return verb == Kw::Read || verb == Kw::Write || verb == Kw::Rewrite || verb == Kw::Delete || verb == Kw::Start;
      case 'S':
        return verb == Kw::Add || verb == Kw::Subtract || verb == Kw::Multiply || verb == Kw::Divide ||
               verb == Kw::Compute;
      case 'O': return verb == Kw::String || verb == Kw::Unstring || verb == Kw::Call;
      case 'X':
        return verb == Kw::Call || verb == Kw::Accept || verb == Kw::Display || verb == Kw::Invoke ||
               verb == Kw::Json || verb == Kw::Xml || verb == Kw::Send || verb == Kw::Receive;
      default: return true;
    }
  }

  // A statement-level word that the recogniser acts on (W_STATEMENT).
  void statement_word(const Token& w, WordClass c) {
    switch (c.kw) {
      case Kw::Close: return io_statement(w, true);
      case Kw::Delete:
      case Kw::Read:
      case Kw::Rewrite:
      case Kw::Unlock:
      case Kw::Write:
      case Kw::Start: return io_statement(w, false);
      case Kw::Alter: return alter_statement(w);
      case Kw::At:
        if (lx_.peek().is("END")) return phrase('A');
        if (lx_.peek().is("END-OF-PAGE") || lx_.peek().is("EOP")) return phrase('P');
        return;
      case Kw::Go: return goto_statement(w);
      case Kw::Goback:
        flow_event(Ev::Exit, loc_of(w), FlowOp::Stop);
        return transfer();
      case Kw::If: return open_branches('I');
      case Kw::Invalid: return phrase('K');
      case Kw::Input:
      case Kw::Output: return sort_procedure(w);
      case Kw::Open: return open_statement(w);
      case Kw::Overflow: return phrase('O');
      case Kw::Perform: return perform_statement(w);
      case Kw::Merge:
      case Kw::Sort: sortVerb_ = loc_of(w); return;
      case Kw::Use: return use_statement(w);
      case Kw::When: return when_word();
      case Kw::Stop:
        if (lx_.peek().is("RUN")) {
          Loc at = loc_of(w);
          lx_.next();
          flow_event(Ev::Exit, at, FlowOp::Stop);
          return transfer();
        }
        return;
      case Kw::Search: return scopes_.push_back('S');
      case Kw::Size:
        if (lx_.peek().is("ERROR")) return phrase('S');
        return;
      case Kw::Exit: return exit_statement(w);
      case Kw::EndIf: return pop_to('I');
      case Kw::Else:
        if (std::find(scopes_.begin(), scopes_.end(), 'I') == scopes_.end()) return phrase();
        pop_above("I");
        branch_event(FlowOp::Branch, 1);
        return;
      case Kw::Evaluate: return open_branches('E');
      case Kw::EndEvaluate: return pop_to('E');
      case Kw::EndPerform: return end_perform(w);
      case Kw::EndSearch: return pop_to('S');
      case Kw::Entry: return entry_statement(w);
      case Kw::Exec:
      case Kw::Execute: return exec_statement(w);
      case Kw::End: return phrase('A');
      case Kw::Eop:
      case Kw::EndOfPage: return phrase('P');
      case Kw::Exception: return phrase('X');
      default:
        // END-v closes the phrase of its own statement only: an END-CALL
        // inside an AT END phrase closes that CALL, not the phrase.
        if ((c.flags & W_TERMINATOR) && !scopes_.empty() && scopes_.back() == 'c' &&
            (scopes_.back().verb == Kw::None || c.partner == scopes_.back().verb))
          scopes_.pop_back();
        return;
    }
  }

  // A WHEN outside any EVALUATE or SEARCH (a period ended it too soon)
  // still starts a branch that may not run.
  void when_word() {
    if (std::find(scopes_.begin(), scopes_.end(), 'E') == scopes_.end() &&
        std::find(scopes_.begin(), scopes_.end(), 'S') == scopes_.end())
      return phrase();
    pop_above("ES");
    // WHEN a WHEN b: one branch. WHEN OTHER is taken when no other is.
    if (scopes_.back() == 'E') {
      bool other = lx_.peek().is("OTHER");
      if (scopes_.back().mark + 1 != statements_ || other || !scopes_.back().branched)
        branch_event(FlowOp::Branch, other ? 1 : 0);
      scopes_.back().branched = true;
      scopes_.back().mark = statements_;
    }
  }

  void exit_statement(const Token& w) {
    // EXIT PERFORM [CYCLE] leaves or repeats an inline PERFORM: no
    // procedure is named.
    if (lx_.peek().is("PERFORM")) {
      lx_.next();
      bool cycle = lx_.peek().is("CYCLE");
      if (cycle) lx_.next();
      auto loop = std::find_if(scopes_.rbegin(), scopes_.rend(), [](const Scope& x) { return is_inline(x.kind); });
      if (!cycle && loop != scopes_.rend()) loop->exited = true;
      return;
    }
    if (lx_.peek().is("PROGRAM")) {
      Token k = lx_.next();
      flow_event(Ev::Exit, loc_of(k), FlowOp::ExitProgram);
      transfer();
      return;
    }
    if (lx_.peek().is("PARAGRAPH") || lx_.peek().is("SECTION")) {
      Token k = lx_.next();
      flow_event(Ev::Flow, loc_of(w), k.is("PARAGRAPH") ? FlowOp::ExitParagraph : FlowOp::ExitSection);
    }
  }

  void goto_statement(const Token& w) {
    Loc verb = loc_of(w);
    if (lx_.peek().is("TO")) lx_.next();
    if (lx_.peek().is("ENTRY")) {
      // GO TO ENTRY 'X' ... [DEPENDING ON], a GnuCOBOL extension: to an
      // ENTRY FOR GO TO point, not a procedure.
      lx_.next();
      while (lx_.peek().kind == Tk::Literal || lx_.peek().kind == Tk::Word) {
        if (lx_.peek().is("DEPENDING")) break;
        lx_.next();
      }
      if (!lx_.peek().is("DEPENDING")) transfer();
      return;
    }
    std::vector<Ref>& targets = gotoTargets_;
    targets.clear();
    while (name_like(lx_.peek())) targets.push_back(parse_ref());
    bool depending = false;
    if (lx_.peek().is("DEPENDING")) {
      lx_.next();
      depending = true;
    }
    loneGoto_ = targets.size() <= 1 && !depending;
    // A GO TO. whose target ALTER sets has none: control never falls past it.
    ++stmt_;
    for (Ref& r : targets)
      if (Event* e = transfer_event(Ev::Goto, verb, std::move(r))) {
        e->depending = depending;
        e->stmt = stmt_;
      }
    if (targets.empty() && !depending) add_event(Ev::BareGoto, verb);
    if (!depending) transfer();
  }

  void perform_statement(const Token& w) {
    Loc verb = loc_of(w);
    const Token& t = lx_.peek();
    // PERFORM n TIMES, PERFORM item(sub) TIMES and PERFORM FUNCTION f(...)
    // TIMES count an inline loop.
    const Token& n = lx_.peek(1);
    bool subscript = n.len == 1 && n.text[0] == '(';
    bool outOfLine = name_like(t) && !t.is("FUNCTION") && !n.is("TIMES") && !subscript;
    if (!outOfLine) {
      // PERFORM UNTIL EXIT and PERFORM FOREVER loop until an EXIT PERFORM
      // or a transfer leaves them; EXIT here is no EXIT PERFORM.
      if (t.is("FOREVER") || (t.is("UNTIL") && lx_.peek(1).is("EXIT"))) {
        if (t.is("UNTIL")) lx_.next();
        lx_.next();
        scopes_.push_back('F');
        return;
      }
      // A loop phrase (UNTIL, VARYING, WITH TEST, a TIMES count), or a
      // statement: the body runs once.
      bool loop = t.kind != Tk::Word || t.is("UNTIL") || t.is("VARYING") || t.is("WITH") || t.is("TEST") ||
                  t.is("FUNCTION") || n.is("TIMES") || subscript;
      scopes_.push_back(loop ? 'P' : 'B');
      scopes_.back().mark = uint32_t(prog_ ? prog_->events.size() : 0);
      return;
    }
    Ref a = parse_ref();
    Ref b;
    if (lx_.peek().is("THRU") || lx_.peek().is("THROUGH")) {
      lx_.next();
      if (name_like(lx_.peek())) b = parse_ref();
    }
    transfer_event(Ev::Perform, verb, std::move(a), std::move(b));
  }

  // SORT and MERGE run their INPUT and OUTPUT PROCEDURE as a PERFORM of
  // that range does, and return to the statement.
  void sort_procedure(const Token& w) {
    if (!lx_.peek().is("PROCEDURE")) return;
    Loc verb = sortVerb_.line ? sortVerb_ : loc_of(w);
    lx_.next();
    if (lx_.peek().is("IS")) lx_.next();
    if (!name_like(lx_.peek())) return;
    Ref a = parse_ref();
    Ref b;
    if (lx_.peek().is("THRU") || lx_.peek().is("THROUGH")) {
      lx_.next();
      if (name_like(lx_.peek())) b = parse_ref();
    }
    transfer_event(Ev::Perform, verb, std::move(a), std::move(b), PerformVia::Sort);
  }

  // USE in the declaratives: where and when the runtime enters the
  // section. AFTER ERROR/EXCEPTION PROCEDURE ON files or open modes, FOR
  // DEBUGGING ON procedures (or ALL PROCEDURES, or data, taken as every
  // procedure); any other USE keeps the section entered from the start.
  void use_statement(const Token& w) {
    ProgIR& p = *prog_;
    if (!inDecl_ || p.declSections.empty() || p.declSections.back() != curSection_) return;
    DeclUse& u = p.declUses.back();
    if (p.declUse.back().line == 0) {
      p.declUse.back() = loc_of(w);
      p.prog.procs[curSection_].useLine = w.line;
      p.prog.procs[curSection_].useColumn = w.col;
    }
    std::vector<Token>& toks = blockToks_;
    toks.clear();
    while (lx_.peek().kind != Tk::Period && lx_.peek().kind != Tk::End) toks.push_back(lx_.next());
    size_t i = 0;
    auto skip = [&](std::initializer_list<const char*> words) {
      while (i < toks.size() && std::any_of(words.begin(), words.end(), [&](const char* x) { return toks[i].is(x); }))
        ++i;
    };
    skip({"GLOBAL", "AFTER", "STANDARD"});
    if (i < toks.size() && (toks[i].is("ERROR") || toks[i].is("EXCEPTION")) &&
        !(i + 1 < toks.size() && toks[i + 1].is("CONDITION"))) {
      u.kind = DeclUse::Error;
      ++i;
      skip({"PROCEDURE", "ON"});
      for (; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (t.is("INPUT")) u.modes |= M_INPUT;
        else if (t.is("OUTPUT")) u.modes |= M_OUTPUT;
        else if (t.is("I-O")) u.modes |= M_IO;
        else if (t.is("EXTEND")) u.modes |= M_EXTEND;
        else if (name_like(t)) u.files.emplace_back(t.sv());
      }
    } else if (i < toks.size() && toks[i].is("FOR") && i + 1 < toks.size() && toks[i + 1].is("DEBUGGING")) {
      u.kind = DeclUse::Debug;
      for (i += 2; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (t.is("ALL")) {
          u.all = true;
          break;
        }
        if (name_like(t)) {
          Ref r;
          r.name = keep(t.sv());
          r.at = loc_of(t);
          u.procs.push_back(std::move(r));
        }
      }
    }
  }

  // OPEN {INPUT | OUTPUT | I-O | EXTEND} files ...: one record per file,
  // with the mode it is opened in.
  void open_statement(const Token& w) {
    Loc verb = loc_of(w);
    uint8_t mode = 0;
    for (;;) {
      const Token& t = lx_.peek();
      if (t.is("INPUT")) mode = M_INPUT;
      else if (t.is("OUTPUT")) mode = M_OUTPUT;
      else if (t.is("I-O")) mode = M_IO;
      else if (t.is("EXTEND")) mode = M_EXTEND;
      else if (t.is("WITH") || t.is("NO") || t.is("REWIND") || t.is("LOCK") || t.is("REVERSED") ||
               t.is("SHARING") || t.is("ALL") || t.is("OTHER") || (t.is("READ") && lx_.peek(1).is("ONLY")) || t.is("ONLY") ||
               t.is("RETRY"))
        ;
      else if (name_like(t) && mode) io_event(verb, t.sv(), mode);
      else break;
      lx_.next();
    }
  }

  // CLOSE files ..., READ, WRITE, REWRITE, DELETE, START, UNLOCK: an input-
  // output statement on a file (WRITE and REWRITE name a record of it).
  void io_statement(const Token& w, bool several) {
    Loc verb = loc_of(w);
    bool record = w.is("WRITE") || w.is("REWRITE");
    if (w.is("DELETE") && lx_.peek().is("FILE")) lx_.next();
    do {
      if (!name_like(lx_.peek())) return;
      std::string_view name = lx_.next().sv();
      if (record) {
        auto f = prog_->recordFile.find(std::string(name));
        name = f == prog_->recordFile.end() ? std::string_view() : std::string_view(f->second);
      }
      io_event(verb, name, 0);
      if (several)
        while (lx_.peek().is("WITH") || lx_.peek().is("LOCK") || lx_.peek().is("NO") ||
               lx_.peek().is("REWIND") || lx_.peek().is("REEL") || lx_.peek().is("UNIT") ||
               lx_.peek().is("FOR") || lx_.peek().is("REMOVAL"))
          lx_.next();
    } while (several);
  }

  void io_event(Loc verb, std::string_view file, uint8_t mode) {
    if (cur_ == NONE || cur_ >= prog_->prog.procs.size()) return;
    Event& e = *add_event(Ev::Io, verb, true, PerformVia::Declarative);
    e.outer = false;
    names_of(e).a.name = keep(file);
    e.mode = mode;
  }

  void alter_statement(const Token& w) {
    Loc verb = loc_of(w);
    while (name_like(lx_.peek())) {
      AlterIR al;
      al.verb = verb;
      al.from = parse_ref();
      if (lx_.peek().is("TO")) lx_.next();
      if (lx_.peek().is("PROCEED")) {
        lx_.next();
        if (lx_.peek().is("TO")) lx_.next();
      }
      if (!name_like(lx_.peek())) {
        diags_.add(al.from.at.file, al.from.at.line, false, "ALTER " + std::string(al.from.name) + " has no PROCEED TO target");
        return;
      }
      al.to = parse_ref();
      al.section = curSection_;
      al.proc = cur_;
      prog_->alters.push_back(std::move(al));
    }
  }

  void entry_statement(const Token& w) {
    if (lx_.peek().is("FOR") && lx_.peek(1).is("GO")) {
      // ENTRY FOR GO TO 'X': where GO TO ENTRY 'X' goes, not a point of
      // entry of the program.
      lx_.next();
      lx_.next();
      if (lx_.peek().is("TO")) lx_.next();
      if (lx_.peek().kind != Tk::Literal) return;
      Token lit = lx_.next();
      new_proc(ProcKind::Label, "ENTRY FOR GO TO '" + std::string(lit.sv()) + "'", loc_of(w));
      if (cur_ != NONE) prog_->prog.handlerEntries.push_back(cur_);
      return;
    }
    if (lx_.peek().kind != Tk::Literal) return;
    Token lit = lx_.next();
    if (inDecl_) {
      diags_.add(w.file, w.line, false, "ENTRY in the DECLARATIVES ignored");
      return;
    }
    new_proc(ProcKind::Label, "ENTRY '" + std::string(lit.sv()) + "'", loc_of(w));
    if (cur_ != NONE) {
      EntryPoint e;
      e.proc = cur_;
      e.name = std::string(lit.sv());
      e.file = w.file;
      e.line = w.line;
      e.column = w.col;
      prog_->prog.entries.push_back(std::move(e));
    }
  }

  // A GO TO that a handler makes from a command (or, for HANDLE ABEND,
  // from the HANDLE itself): it may happen, so it never ends the path.
  void handler_goto(const Token& w, const Ref& to, GotoVia via, const std::string& command) {
    if (Event* e = transfer_event(Ev::Goto, loc_of(w), Ref(to))) {
      e->outer = false;
      e->gvia = via;
      names_of(*e).command = keep(command);
      e->stmt = ++stmt_;
    }
  }

  // The handlers a CICS command can transfer control to, as GO TOs from
  // the command: HANDLE CONDITION cond(label) holds for every later command
  // of the program (in source order, as the monitor keeps them until
  // changed), HANDLE AID key(label) for every later RECEIVE; a command with
  // NOHANDLE or RESP raises no condition. A condition named without a
  // label and IGNORE CONDITION drop the handler. HANDLE ABEND LABEL(label)
  // makes the label a point where an abend anywhere enters: one GO TO from
  // the HANDLE, where the translator puts its branch.
  void cics_command(const Token& w, const std::string& verb, const std::vector<Token>& toks) {
    if (verb == "HANDLE" || verb == "IGNORE") {
      std::string kind = !toks.empty() && toks[0].kind == Tk::Word ? std::string(toks[0].sv()) : "";
      auto& table = kind == "AID" ? aidHandlers_ : condHandlers_;
      for (size_t i = 1; i < toks.size(); ++i) {
        if (toks[i].kind != Tk::Word) continue;
        bool labelled = verb == "HANDLE" && i + 3 < toks.size() && toks[i + 1].sv() == "(" &&
                        name_like(toks[i + 2]) && toks[i + 3].sv() == ")" && !toks[i].is("PROGRAM");
        if (kind == "ABEND") {
          if (labelled && toks[i].is("LABEL")) {
            Ref r;
            r.name = keep(toks[i + 2].sv());
            r.at = loc_of(toks[i + 2]);
            handler_goto(w, r, GotoVia::Abend, "CICS HANDLE ABEND");
          }
          if (labelled) i += 3;
          continue;
        }
        std::string key(toks[i].sv());
        if (labelled) {
          Ref r;
          r.name = keep(toks[i + 2].sv());
          r.at = loc_of(toks[i + 2]);
          table[key] = r;
          i += 3;
        } else {
          table.erase(key);
        }
      }
      return;
    }
    if (verb == "PUSH" || verb == "POP") return;
    // NOHANDLE and RESP give the command's conditions back to the program
    // instead of raising them.
    bool handled = std::none_of(toks.begin(), toks.end(), [](const Token& t) {
      return t.is("NOHANDLE") || t.is("RESP");
    });
    if (!handled) return;
    for (const auto& h : condHandlers_) handler_goto(w, h.second, GotoVia::Condition, "CICS " + verb);
    if (verb == "RECEIVE")
      for (const auto& h : aidHandlers_) handler_goto(w, h.second, GotoVia::Aid, "CICS " + verb);
  }

  // WHENEVER cond GO TO label adds a GO TO label to every later SQL
  // statement of the program (in source order, as the precompiler writes
  // it), until a WHENEVER of the same condition says otherwise.
  void sql_statement(const Token& w, const std::string& verb, const std::vector<Token>& toks) {
    if (verb == "WHENEVER") {
      std::string cond;
      size_t i = 0;
      for (; i < toks.size() && !toks[i].is("GO") && !toks[i].is("GOTO") && !toks[i].is("CONTINUE") &&
             !toks[i].is("STOP") && !toks[i].is("PERFORM") && !toks[i].is("CALL") && !toks[i].is("DO");
           ++i)
        cond += std::string(toks[i].sv()) + " ";
      if (i < toks.size() && toks[i].is("GO")) ++i;
      if (i < toks.size() && (toks[i].is("TO") || toks[i].is("GOTO"))) ++i;
      while (i < toks.size() && toks[i].kind == Tk::Other && toks[i].sv() == ":") ++i;
      if (i > 0 && i < toks.size() && (toks[i - 1].is("TO") || toks[i - 1].is("GOTO") || toks[i - 1].sv() == ":") &&
          name_like(toks[i])) {
        Ref r;
        r.name = keep(toks[i].sv());
        r.at = loc_of(toks[i]);
        whenever_[cond] = r;
      } else {
        whenever_.erase(cond);
      }
      return;
    }
    if (verb == "INCLUDE" || verb == "DECLARE" || verb == "BEGIN" || verb == "END") return;
    for (const auto& h : whenever_) handler_goto(w, h.second, GotoVia::Whenever, "SQL " + verb);
  }

  void exec_statement(const Token& execTok) {
    const Token w = execTok;  // the ring moves on while the block is read
    std::vector<std::string>& words = execWords_;
    std::vector<Token>& toks = blockToks_;  // the block's tokens after its first two words
    words.clear();
    toks.clear();
    for (;;) {
      const Token& t = lx_.peek();
      if (t.kind == Tk::End) {
        truncated(w, "the file ends inside EXEC ... END-EXEC");
        return;
      }
      Token x = lx_.next();
      if (x.is("END-EXEC")) break;
      if (words.size() == 2 && words[0] == "SQL" && words[1] == "INCLUDE" &&
          (x.kind == Tk::Word || x.kind == Tk::Literal) && !x.is("SQLCA") && !x.is("SQLDA")) {
        if (lx_.peek().is("END-EXEC")) {
          // The member's text comes right after END-EXEC, before anything
          // else is read from this source.
          lx_.next();
          lx_.include_member(w, x);
          return;
        }
      }
      if (words.size() < 2 && x.kind == Tk::Word) words.emplace_back(x.sv());
      else if (toks.size() < 256) toks.push_back(x);
    }
    if (words.size() == 2 && words[0] == "CICS") cics_command(w, words[1], toks);
    if (words.size() == 2 && words[0] == "SQL") sql_statement(w, words[1], toks);
    if (words.size() == 2 && words[0] == "CICS" &&
        (words[1] == "RETURN" || words[1] == "XCTL" || words[1] == "ABEND")) {
      // An XCTL that gives its failure back (NOHANDLE, RESP) goes on with
      // the next statement when the transfer fails.
      bool mayFail = words[1] == "XCTL" && std::any_of(toks.begin(), toks.end(), [](const Token& t) {
                       return t.is("NOHANDLE") || t.is("RESP");
                     });
      flow_event(Ev::Exit, loc_of(w), mayFail ? FlowOp::MayLeave : FlowOp::Stop);
      if (!mayFail) transfer();
    }
  }

  void finish(ProgIR& p) {
    bool over = overflow_ != 0;
    overflow_ = 0;
    if (lx_.copyMissing) {
      p.prog.error = true;
      lx_.copyMissing = false;
    }
    emit_program(p, diags_, over);
  }

  Lexer& lx_;
  Diags diags_;
  ProgIR* prog_ = nullptr;
  uint16_t cur_ = NONE, curSection_ = NONE, openPara_ = NONE, openSect_ = NONE;
  bool inDecl_ = false, afterDecl_ = false, terminated_ = false;
  Loc sortVerb_;               // the last SORT or MERGE verb
  std::string fd_;             // the file description being read, if any
  // Handlers in force, by condition (CICS HANDLE CONDITION/ABEND, HANDLE
  // AID, SQL WHENEVER); ordered maps, so the calls come in a fixed order.
  std::map<std::string, Ref> condHandlers_, aidHandlers_, whenever_;
  // I(F) E(VALUATE) S(EARCH) P(ERFORM inline) F(an endless inline PERFORM:
  // UNTIL EXIT or FOREVER; `exited`: an EXIT PERFORM leaves it) c(onditional
  // phrase).
  struct Scope {
    char kind;
    bool exited = false;
    Kw verb = Kw::None;        // c: the statement the phrase belongs to
    uint32_t mark = 0;         // E: statements_ at its last WHEN; B: the program's events at its start
    bool branched = false;     // E: a WHEN has been seen
    Scope(char k) : kind(k) {}
    bool operator==(char k) const { return kind == k; }
  };
  std::vector<Scope> scopes_;
  // Buffers of the statements that collect tokens or names, kept from one
  // statement to the next so that they are not allocated for each: GO TO's
  // targets, the tokens of an EXEC or USE and EXEC's first two words.
  std::vector<Ref> gotoTargets_;
  std::vector<Token> blockToks_;
  std::vector<std::string> execWords_;
  uint32_t overflow_ = 0;
  uint32_t procTokens_ = 0;    // statement-level tokens of the procedure in hand
  char firstWord_ = 0;         // its first: 'X' a lone EXIT, 'G' GO
  bool loneGoto_ = false;      // that GO TO has at most one target
  Tk lastKind_ = Tk::End;      // the last statement-level token
  bool lastWantsOperand_ = false;  // it is a word an operand follows (W_OPERAND)
  uint32_t stmt_ = 0;          // counts GO TO statements
  Kw phraseVerb_ = Kw::None;   // the last statement that can take a phrase (W_PHRASE_VERB)
  uint32_t statements_ = 0;    // statement-level words read
  bool lastWasNot_ = false, afterNot_ = false;
  int open_ = 0;               // programs whose END PROGRAM is still to come
  bool endedByMarker_ = false; // the last procedure division ended at END PROGRAM
};

}  // namespace

void recognise_programs(Lexer& lx, Diags diags, std::vector<std::unique_ptr<ProgIR>>& programs) {
  Parser parser(lx, diags);
  parser.run();
  programs = std::move(parser.programs);
}

}  // namespace vetaid::cobol::front
