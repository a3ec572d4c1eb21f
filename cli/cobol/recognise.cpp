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

#include "cli/cobol/front.h"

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
      if (t.kind != Tk::Word || !std::strchr("ADEIPRS", t.text[0])) {
        lx_.next();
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
      if (t.is("PROGRAM-ID")) {
        Token h = lx_.next();
        if (lx_.peek().kind == Tk::Period) lx_.next();
        if (!cur || !cur->prog.name.empty() || cur->hasProcedure) {
          cur = new_program(h);
        }
        const Token& n = lx_.peek();
        if (n.kind == Tk::Word || n.kind == Tk::Literal || n.kind == Tk::Number) {
          cur->prog.name = std::string(n.sv());
          if (n.kind == Tk::Literal)
            for (char& c : cur->prog.name) c = upper(c);
          lx_.next();
        }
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
        if (!cur || cur->hasProcedure) cur = new_program(h);
        procedure_division(*cur, h);
        finish(*cur);
        cur = nullptr;
        continue;
      }
      lx_.next();
    }
  }

  std::vector<std::unique_ptr<ProgIR>> programs;

 private:
  ProgIR* new_program(const Token& h) {
    programs.push_back(std::make_unique<ProgIR>());
    ProgIR* p = programs.back().get();
    p->prog.file = h.file;
    p->prog.line = h.line;
    return p;
  }

  // --- procedure division ---

  void procedure_division(ProgIR& p, const Token& header) {
    p.hasProcedure = true;
    p.prog.procLine = header.line;
    prog_ = &p;
    lx_.inProcedure = true;
    if (division_header(header)) {
      curSection_ = NONE;
      openPara_ = openSect_ = NONE;
      inDecl_ = false;
      afterDecl_ = false;
      terminated_ = false;
      scopes_.clear();
      procedure_body(header);
      close_para();
      close_sect();
      if (cur_ != NONE) p.procs[cur_].p.falls = !terminated_;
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
  bool division_ends(const Token& t, bool sentenceStart) {
    if (t.kind != Tk::Word) return false;
    if ((t.is("IDENTIFICATION") || t.is("ID")) && lx_.peek(1).is("DIVISION")) return true;
    if (t.is("END") && lx_.peek(1).is("PROGRAM")) {
      lx_.next();
      lx_.next();
      if (lx_.peek().kind != Tk::Period) lx_.next();
      if (lx_.peek().kind == Tk::Period) lx_.next();
      return true;
    }
    return sentenceStart && t.is("PROGRAM-ID");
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
      if (division_ends(t, sentenceStart)) break;
      // A name in area A starts a procedure even when the sentence before
      // it lacks its period (text from a copy member often follows one).
      if ((sentenceStart || (t.areaA && t.kind != Tk::Period)) && header_at_sentence_start()) {
        sentenceStart = true;
        inSentence = false;
        scopes_.clear();
        continue;
      }
      if (t.kind == Tk::Period) {
        lx_.next();
        sentenceStart = true;
        inSentence = false;
        scopes_.clear();
        continue;
      }
      sentenceStart = false;
      inSentence = true;
      if (cur_ == NONE) new_proc(ProcKind::Paragraph, "", loc_of(t));
      if (cur_ != NONE) prog_->procs[cur_].p.statements = true;
      const Token& w = lx_.next();
      if (w.kind == Tk::Word) statement_word(w);
    }
  }

  void truncated(uint16_t file, uint32_t line, const std::string& why) {
    diags_.add(file, line, true, "truncated program: " + why);
    prog_->prog.error = true;
  }
  void truncated(const Token& at, const std::string& why) { truncated(at.file, at.line, why); }

  // Section and paragraph headers, DECLARATIVES and END DECLARATIVES.
  // Returns true when it consumed one.
  bool header_at_sentence_start() {
    const Token& t = lx_.peek();
    const Token& n = lx_.peek(1);
    if (t.is("DECLARATIVES") && n.kind == Tk::Period) {
      lx_.next();
      lx_.next();
      inDecl_ = true;
      return true;
    }
    if (t.is("END") && n.is("DECLARATIVES")) {
      lx_.next();
      lx_.next();
      if (lx_.peek().kind == Tk::Period) lx_.next();
      close_para();
      close_sect();
      if (cur_ != NONE) prog_->procs[cur_].p.falls = !terminated_;
      inDecl_ = false;
      afterDecl_ = true;
      curSection_ = NONE;
      cur_ = NONE;
      return true;
    }
    bool nameLike = (t.kind == Tk::Word && !is_reserved(t.sv())) || t.kind == Tk::Number;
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

  void close_para() {
    if (openPara_ != NONE) prog_->procs[openPara_].p.lastProc = cur_;
    openPara_ = NONE;
  }
  void close_sect() {
    if (openSect_ != NONE) prog_->procs[openSect_].p.lastProc = cur_;
    openSect_ = NONE;
  }

  void new_proc(ProcKind kind, std::string name, Loc at, int32_t seg = 0) {
    ProgIR& p = *prog_;
    if (p.procs.size() >= MAX_PROCS) {
      // Beyond every limit already; keep counting without storing more.
      ++overflow_;
      return;
    }
    bool reach = !terminated_;
    if (p.procs.empty()) reach = false;
    if (kind == ProcKind::Section && inDecl_) reach = false;
    if (afterDecl_ && p.mainStart == NONE) reach = false;
    if (cur_ != NONE) p.procs[cur_].p.falls = !terminated_;
    if (kind == ProcKind::Section) {
      close_para();
      close_sect();
    } else if (kind == ProcKind::Paragraph) {
      close_para();
    }
    uint16_t idx = uint16_t(p.procs.size());
    ProcIR pr;
    pr.p.name = std::move(name);
    pr.p.kind = kind;
    pr.p.file = at.file;
    pr.p.line = at.line;
    pr.p.column = at.col;
    pr.p.lastProc = kind == ProcKind::Label ? NONE : idx;
    pr.p.segment = kind == ProcKind::Section ? seg : (curSection_ != NONE ? p.procs[curSection_].p.segment : 0);
    pr.p.reach = reach;
    pr.p.declarative = inDecl_;
    pr.p.falls = true;
    if (kind == ProcKind::Section) {
      curSection_ = idx;
      openSect_ = idx;
      if (inDecl_) {
        p.declSections.push_back(idx);
        p.declUse.push_back(Loc{});
      }
    } else if (kind == ProcKind::Paragraph) {
      openPara_ = idx;
    }
    pr.p.section = curSection_;
    if (!inDecl_ && p.mainStart == NONE) p.mainStart = idx;
    p.procs.push_back(std::move(pr));
    cur_ = idx;
    terminated_ = false;
  }

  void add_event(Ev kind, Loc verb, Ref a = Ref(), Ref b = Ref(), PerformVia via = PerformVia::Statement) {
    if (cur_ == NONE || cur_ >= prog_->procs.size()) return;
    prog_->events.push_back(Event{kind, cur_, verb, std::move(a), std::move(b), via});
  }

  bool name_like(const Token& t) {
    return (t.kind == Tk::Word && !is_reserved(t.sv())) || t.kind == Tk::Number;
  }

  Ref parse_ref() {
    Token t = lx_.next();
    Ref r;
    r.name = std::string(t.sv());
    r.at = loc_of(t);
    if ((lx_.peek().is("OF") || lx_.peek().is("IN")) && name_like(lx_.peek(1))) {
      lx_.next();
      r.qual = std::string(lx_.next().sv());
    }
    return r;
  }

  void transfer() {
    if (scopes_.empty()) terminated_ = true;
  }

  void pop_to(char kind) {
    auto it = std::find(scopes_.rbegin(), scopes_.rend(), kind);
    if (it == scopes_.rend()) return;
    scopes_.erase(std::prev(it.base()), scopes_.end());
  }
  void pop_above(const char* kinds) {
    while (!scopes_.empty() && !std::strchr(kinds, scopes_.back())) scopes_.pop_back();
  }
  void phrase() {
    if (scopes_.empty() || scopes_.back() != 'c') scopes_.push_back('c');
  }

  void statement_word(const Token& w) {
    std::string_view v = w.sv();
    switch (v[0]) {
      case 'A':
        if (v == "ALTER") return alter_statement(w);
        if (v == "AT" && (lx_.peek().is("END") || lx_.peek().is("END-OF-PAGE") || lx_.peek().is("EOP"))) return phrase();
        break;
      case 'E':
        return e_word(w);
      case 'G':
        if (v == "GO") return goto_statement(w);
        if (v == "GOBACK") {
          add_event(Ev::Exit, loc_of(w));
          return transfer();
        }
        break;
      case 'I':
        if (v == "IF") return scopes_.push_back('I');
        if (v == "INVALID") return phrase();
        if (v == "INPUT") return sort_procedure(w);
        break;
      case 'O':
        if (v == "OVERFLOW") return phrase();
        if (v == "OUTPUT") return sort_procedure(w);
        break;
      case 'P':
        if (v == "PERFORM") return perform_statement(w);
        break;
      case 'M':
        if (v == "MERGE") sortVerb_ = loc_of(w);
        break;
      case 'U':
        if (v == "USE") use_statement(w);
        break;
      case 'S':
        if (v == "STOP" && lx_.peek().is("RUN")) {
          Loc at = loc_of(w);
          lx_.next();
          add_event(Ev::Exit, at);
          return transfer();
        }
        if (v == "SORT") sortVerb_ = loc_of(w);
        if (v == "SEARCH") return scopes_.push_back('S');
        if (v == "SIZE" && lx_.peek().is("ERROR")) return phrase();
        break;
      case 'W':
        if (v == "WHEN") return pop_above("ES");
        break;
      default:
        break;
    }
  }

  // The statement words that start with E.
  void e_word(const Token& w) {
    std::string_view v = w.sv();
    if (v == "EXIT") {
      // EXIT PERFORM [CYCLE] leaves or repeats an inline PERFORM: no
      // procedure is named.
      if (lx_.peek().is("PERFORM")) {
        lx_.next();
        if (lx_.peek().is("CYCLE")) lx_.next();
        return;
      }
      if (lx_.peek().is("PROGRAM")) {
        Token k = lx_.next();
        add_event(Ev::Exit, loc_of(k));
        transfer();
      }
      return;
    }
    if (v == "END-IF") return pop_to('I');
    if (v == "ELSE") return pop_above("I");
    if (v == "EVALUATE") return scopes_.push_back('E');
    if (v == "END-EVALUATE") return pop_to('E');
    if (v == "END-PERFORM") return pop_to('P');
    if (v == "END-SEARCH") return pop_to('S');
    if (v == "ENTRY") return entry_statement(w);
    if (v == "EXEC" || v == "EXECUTE") return exec_statement(w);
    if (v == "END" || v == "EOP" || v == "END-OF-PAGE" || v == "EXCEPTION") return phrase();
    if (phrase_terminators().count(v)) {
      if (!scopes_.empty() && scopes_.back() == 'c') scopes_.pop_back();
    }
    return;
  }

  void goto_statement(const Token& w) {
    Loc verb = loc_of(w);
    if (lx_.peek().is("TO")) lx_.next();
    std::vector<Ref> targets;
    while (name_like(lx_.peek())) targets.push_back(parse_ref());
    bool depending = false;
    if (lx_.peek().is("DEPENDING")) {
      lx_.next();
      depending = true;
    }
    // A GO TO. whose target ALTER sets has none: control never falls past it.
    for (Ref& r : targets) add_event(Ev::Goto, verb, std::move(r));
    if (targets.empty() && !depending) add_event(Ev::BareGoto, verb);
    if (!depending) transfer();
  }

  void perform_statement(const Token& w) {
    Loc verb = loc_of(w);
    const Token& t = lx_.peek();
    bool outOfLine = name_like(t) && !lx_.peek(1).is("TIMES");
    if (!outOfLine) {
      scopes_.push_back('P');
      return;
    }
    Ref a = parse_ref();
    Ref b;
    if (lx_.peek().is("THRU") || lx_.peek().is("THROUGH")) {
      lx_.next();
      if (name_like(lx_.peek())) b = parse_ref();
    }
    add_event(Ev::Perform, verb, std::move(a), std::move(b));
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
    add_event(Ev::Perform, verb, std::move(a), std::move(b), PerformVia::Sort);
  }

  // USE in the declaratives: where the runtime's entry into the section is
  // written.
  void use_statement(const Token& w) {
    ProgIR& p = *prog_;
    if (!inDecl_ || p.declSections.empty() || p.declSections.back() != curSection_) return;
    if (p.declUse.back().line == 0) {
      p.declUse.back() = loc_of(w);
      p.procs[curSection_].p.useLine = w.line;
      p.procs[curSection_].p.useColumn = w.col;
    }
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
        diags_.add(al.from.at.file, al.from.at.line, false, "ALTER " + al.from.name + " has no PROCEED TO target");
        return;
      }
      al.to = parse_ref();
      al.section = curSection_;
      al.proc = cur_;
      prog_->alters.push_back(std::move(al));
    }
  }

  void entry_statement(const Token& w) {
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

  void exec_statement(const Token& execTok) {
    const Token w = execTok;  // the ring moves on while the block is read
    std::vector<std::string> words;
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
    }
    if (words.size() == 2 && words[0] == "CICS" &&
        (words[1] == "RETURN" || words[1] == "XCTL" || words[1] == "ABEND")) {
      add_event(Ev::Exit, loc_of(w));
      transfer();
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
  std::vector<char> scopes_;   // I(F) E(VALUATE) S(EARCH) P(ERFORM) c(onditional phrase)
  uint32_t overflow_ = 0;
};

}  // namespace

void recognise_programs(Lexer& lx, Diags diags, std::vector<std::unique_ptr<ProgIR>>& programs) {
  Parser parser(lx, diags);
  parser.run();
  programs = std::move(parser.programs);
}

}  // namespace vetaid::cobol::front
