// The emission of calls: the second pass over a recognised program. It
// resolves each procedure name (qualified, or unqualified and then looked
// for in the referring section) to a procedure number, checks the limits of
// the analysis, and writes the collection calls in the order a compiler
// makes them: init_pridx and init_goto_prfm_list, each procedure with the
// GO TO, PERFORM and exit records of its statements, the procedure that
// stands for falling off the end of the procedure division and the padding
// for further entry points, one ALTER block per altered procedure,
// fini_goto_prfm_list and the entry-point records. Each declarative
// section is performed from the program's first procedure.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/cobol/front/front.h"

namespace vetaid::cobol {

namespace front {

namespace {

GotoRef goto_ref(uint16_t from, uint16_t target, uint16_t file, uint32_t line, bool altered, uint16_t column) {
  GotoRef g;
  g.from = from;
  g.target = target;
  g.file = file;
  g.line = line;
  g.altered = altered;
  g.column = column;
  return g;
}

// The sections and the paragraphs of each name, so that one lookup
// resolves a name: an open-addressed table of the names, each with its
// first section and its first paragraph, and for each procedure the next
// one of the same name and kind. Built once per program without an
// allocation per name; keys view the procedures' names, which stay put
// while it is used.
class NameTable {
 public:
  struct Named {
    std::string_view name;                // empty: a free slot
    uint16_t section = NONE, para = NONE;  // the first of each kind, or NONE
  };

  explicit NameTable(const std::vector<Procedure>& procs) : next_(procs.size(), NONE) {
    size_t slots = 16;
    while (slots < procs.size() * 2) slots *= 2;
    slots_.resize(slots);
    // From the last procedure back, so that each chain runs in source order.
    for (size_t i = procs.size(); i-- > 0;) {
      const Procedure& pp = procs[i];
      if (pp.name.empty() || (pp.kind != ProcKind::Section && pp.kind != ProcKind::Paragraph)) continue;
      Named& n = slots_[index(pp.name)];
      n.name = pp.name;
      uint16_t& first = pp.kind == ProcKind::Section ? n.section : n.para;
      next_[i] = first;
      first = uint16_t(i);
    }
  }

  const Named& find(std::string_view name) const {
    static const Named none;
    if (name.empty()) return none;
    const Named& n = slots_[index(name)];
    return n.name.empty() ? none : n;
  }
  // The procedure after x of the same name and kind, or NONE.
  uint16_t next(uint16_t x) const { return next_[x]; }
  bool single(uint16_t first) const { return first != NONE && next_[first] == NONE; }
  // The procedures of a chain, in source order, appended to out.
  void append(uint16_t first, std::vector<uint16_t>& out) const {
    for (uint16_t x = first; x != NONE; x = next_[x]) out.push_back(x);
  }

 private:
  // The slot of name: its own, or the free one where it would go.
  size_t index(std::string_view name) const {
    size_t mask = slots_.size() - 1;
    for (size_t h = hash(name) & mask;; h = (h + 1) & mask)
      if (slots_[h].name.empty() || same(slots_[h].name, name)) return h;
  }
  // Equality of two names, inline: most lookups find their name, and the
  // call to memcmp cost more than the comparison of a short name.
  static bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    size_t i = 0;
    for (; i + 4 <= a.size(); i += 4) {
      uint32_t x, y;
      std::memcpy(&x, a.data() + i, 4);
      std::memcpy(&y, b.data() + i, 4);
      if (x != y) return false;
    }
    for (; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  // Four bytes at a time: procedure names run to 30 bytes.
  static size_t hash(std::string_view s) {
    uint32_t h = uint32_t(s.size()) * 0x9E3779B1u;
    size_t i = 0;
    for (; i + 4 <= s.size(); i += 4) {
      uint32_t w;
      std::memcpy(&w, s.data() + i, 4);
      h = (h ^ w) * 0x9E3779B1u;
      h ^= h >> 15;
    }
    for (; i < s.size(); ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 0x01000193u;
    return h ^ (h >> 15);
  }

  std::vector<Named> slots_;      // a power of two, at most half full
  std::vector<uint16_t> next_;    // per procedure
};

// Where a name that resolves to no procedure is recorded: the statement's
// procedure and verb.
struct RefSite {
  std::vector<UnresolvedRef>* out;
  uint16_t from;
  const char* verb;
};

// Resolves r as seen from `section`. Returns NONE (after recording the
// name in site.out) when it names no procedure or more than one.
uint16_t resolve(const ProgIR& p, const NameTable& names, const RefSite& site, const Ref& r, uint16_t section) {
  auto fail = [&](bool ambiguous, std::vector<uint16_t> candidates = {}) {
    site.out->push_back(UnresolvedRef{std::string(r.name), std::string(r.qual), r.at.file, r.at.line, r.at.col,
                                      site.from, ambiguous, std::move(candidates), site.verb});
    return NONE;
  };
  if (!r.qual.empty()) {
    uint16_t s = names.find(r.qual).section;
    if (s == NONE) return fail(false);
    if (!names.single(s)) {
      std::vector<uint16_t> all;
      names.append(s, all);
      return fail(true, std::move(all));
    }
    for (uint16_t x = names.find(r.name).para; x != NONE; x = names.next(x))
      if (p.prog.procs[x].section == s) return x;
    return fail(false);
  }
  const NameTable::Named& named = names.find(r.name);
  uint16_t s = named.section, q = named.para;
  if (s == NONE && q == NONE) return fail(false);
  if (names.single(s) && q == NONE) return s;
  if (s == NONE && names.single(q)) return q;
  auto all = [&] {
    std::vector<uint16_t> v;
    names.append(s, v);
    names.append(q, v);
    return v;
  };
  if (s == NONE) {
    uint16_t hit = NONE;
    for (uint16_t x = q; x != NONE; x = names.next(x))
      if (p.prog.procs[x].section == section) {  // paragraphs before the first section are a scope too
        if (hit != NONE) return fail(true, all());
        hit = x;
      }
    if (hit != NONE) return hit;
  }
  return fail(true, all());
}

// Writes the calls of one program that has no error.
struct Emitter {
  ProgIR& p;
  Program& prog;
  Diags& diags;
  NameTable names{p.prog.procs};
  std::vector<Call>& c;
  std::vector<uint32_t> pairs;  // (start << 16 | end) of every range, repeats included
  uint32_t n = 0, k = 0;
  bool paraOpen = false, sectOpen = false;
  bool fallsOff = false;
  int32_t segment = 0;
  std::vector<bool> fromStart;                      // per declarative section
  std::vector<std::vector<uint16_t>> debugFrom;     // per procedure: debugging sections
  std::unordered_map<std::string_view, uint8_t> fileModes;  // modes each file is opened in
  std::unordered_set<std::string_view> named;       // files some USE names
  std::vector<uint32_t> doneHere;                   // sections performed from this procedure
  uint32_t lastStmt = 0;                            // the GO TO statement of the last step

  Emitter(ProgIR& pi, Diags& d) : p(pi), prog(pi.prog), diags(d), c(pi.prog.calls) {}

  RefSite site(uint32_t from, const char* verb) { return RefSite{&prog.unresolved, uint16_t(from), verb}; }

  void step(FlowOp op, bool outer, uint32_t from, Loc at, uint32_t ref = 0, uint32_t count = 0, bool depending = false) {
    prog.flow.push_back(FlowStep{op, outer, depending, uint16_t(from), ref, count, at.file, at.line, at.col});
  }

  // Entry points: the program's start, then each ENTRY.
  void start_entry() {
    n = uint32_t(prog.procs.size());
    EntryPoint start;
    start.proc = uint16_t(p.mainStart == NONE ? n : p.mainStart);
    start.file = prog.file;
    start.line = p.mainStart == NONE ? prog.procLine : prog.procs[p.mainStart].line;
    start.column = p.mainStart == NONE ? 0 : prog.procs[p.mainStart].column;
    prog.entries.insert(prog.entries.begin(), start);
    k = uint32_t(prog.entries.size());
  }

  void close(bool seg) {
    if (paraOpen) c.push_back({CallOp::end_para});
    if (sectOpen) c.push_back({CallOp::end_sect});
    paraOpen = sectOpen = false;
    if (seg) c.push_back({CallOp::end_seg});
  }

  // The declarative sections entered from the program's start, performed
  // from `from` (at `at` when a section has no USE statement).
  void declaratives_from(uint16_t from, Loc at) {
    for (size_t j = 0; j < p.declSections.size(); ++j) {
      if (!fromStart[j]) continue;
      uint16_t d = p.declSections[j];
      const Loc& use = p.declUse[j].line ? p.declUse[j] : at;
      c.push_back({CallOp::add_perform, d, d});
      pairs.push_back(uint32_t(d) << 16 | d);
      step(FlowOp::Perform, false, from, use, uint32_t(prog.performs.size()));
      prog.performs.push_back(PerformRef{from, d, d, use.file, use.line, use.col, PerformVia::Declarative});
    }
  }

  void procedure_start(uint32_t i) {
    Procedure& pp = prog.procs[i];
    uint32_t reach = pp.reach ? 1 : 0;
    if (pp.kind == ProcKind::Section) {
      bool change = i > 0 && pp.segment != segment;
      close(change);
      segment = pp.segment;
      c.push_back({CallOp::start_sect, i, reach});
      sectOpen = true;
    } else if (pp.kind == ProcKind::Paragraph) {
      if (i > 0 && !pp.declarative && prog.procs[i - 1].declarative) close(false);
      if (paraOpen) c.push_back({CallOp::end_para});
      c.push_back({CallOp::start_para, i, reach});
      paraOpen = true;
    } else {
      c.push_back({CallOp::add_label, i, reach});
    }
  }

  void event(uint32_t i, const Event& ev) {
    const Procedure& pp = prog.procs[i];
    switch (ev.kind) {
      case Ev::Exit:
        c.push_back({CallOp::flag_exitprog});
        step(ev.flow, ev.outer, i, ev.verb);
        break;
      case Ev::Flow:
        step(ev.flow, ev.outer, i, ev.verb, ev.stmt);
        break;
      case Ev::BareGoto:
        prog.bareGotos.push_back(goto_ref(uint16_t(i), NONE, ev.verb.file, ev.verb.line, false, ev.verb.col));
        // Where an ALTER sends it is not known here: the path ends.
        step(FlowOp::Goto, ev.outer, i, ev.verb, uint32_t(prog.gotos.size()), 0);
        break;
      case Ev::Io:
        for (size_t j = 0; j < p.declSections.size(); ++j)
          if (raises(j, p.names_of(ev).a.name, ev.mode)) perform_declarative(i, j, ev.verb);
        break;
      case Ev::Goto: {
        // The targets of one statement make one step.
        bool first = prog.flow.empty() || lastStmt != ev.stmt || prog.flow.back().op != FlowOp::Goto;
        lastStmt = ev.stmt;
        if (first) step(FlowOp::Goto, ev.outer && !ev.depending, i, ev.verb, uint32_t(prog.gotos.size()), 0, ev.depending);
        uint16_t t = resolve(p, names, site(i, ev.gvia == GotoVia::Statement ? "GO TO" : "handler"), p.names_of(ev).a, pp.section);
        if (t == NONE) break;
        c.push_back({CallOp::add_goto, t});
        GotoRef g = goto_ref(uint16_t(i), t, ev.verb.file, ev.verb.line, false, ev.verb.col);
        g.via = ev.gvia;
        g.command = std::string(p.names_of(ev).command);
        // A handler's GO TO: where the HANDLE or WHENEVER named its label.
        g.handlerLine = ev.gvia == GotoVia::Statement ? 0 : p.names_of(ev).a.at.line;
        prog.gotos.push_back(std::move(g));
        ++prog.flow.back().count;
        if (ev.gvia == GotoVia::Abend) prog.handlerEntries.push_back(t);
        break;
      }
      case Ev::Perform: {
        const char* verb = ev.via == PerformVia::Sort ? "SORT" : "PERFORM";
        const EventNames& named = p.names_of(ev);
        uint16_t s = resolve(p, names, site(i, verb), named.a, pp.section);
        uint16_t e = named.b.name.empty() ? s : resolve(p, names, site(i, verb), named.b, pp.section);
        if (s == NONE || e == NONE) break;
        c.push_back({CallOp::add_perform, s, e});
        pairs.push_back(uint32_t(s) << 16 | e);
        step(FlowOp::Perform, ev.outer, i, ev.verb, uint32_t(prog.performs.size()));
        prog.performs.push_back(PerformRef{uint16_t(i), s, e, ev.verb.file, ev.verb.line, ev.verb.col, ev.via});
        break;
      }
    }
  }

  // Whether an input-output statement on `file` ("" unknown; `mode` an
  // OPEN's mode, else 0) can set off the USE AFTER ERROR section j: a file
  // it names, or, for a file no USE names, a mode the file is opened in
  // (any, when no OPEN of it is seen).
  bool raises(size_t j, std::string_view file, uint8_t mode) const {
    const DeclUse& u = p.declUses[j];
    if (u.kind != DeclUse::Error) return false;
    if (file.empty()) return true;
    if (std::find(u.files.begin(), u.files.end(), file) != u.files.end()) return true;
    if (named.count(file) || !u.modes) return false;
    if (mode) return u.modes & mode;
    auto m = fileModes.find(file);
    return m == fileModes.end() || (u.modes & m->second);
  }

  // Where each declarative section is entered from: USE AFTER ERROR from
  // the input-output statements that can set it off (from the start when
  // none can be seen), USE FOR DEBUGGING from the procedures it names when
  // the program is compiled in debugging mode (never otherwise), any other
  // USE from the start.
  void plan_declaratives() {
    fromStart.assign(p.declSections.size(), true);
    debugFrom.assign(n, {});
    for (const DeclUse& u : p.declUses)
      for (const std::string& f : u.files) named.insert(f);
    for (const Event& e : p.events)
      if (e.kind == Ev::Io && e.mode && !p.names_of(e).a.name.empty()) fileModes[p.names_of(e).a.name] |= e.mode;
    for (size_t j = 0; j < p.declSections.size(); ++j) {
      const DeclUse& u = p.declUses[j];
      if (u.kind == DeclUse::Error) {
        bool any = false;
        for (const Event& e : p.events) any = any || (e.kind == Ev::Io && raises(j, p.names_of(e).a.name, e.mode));
        fromStart[j] = !any;
      } else if (u.kind == DeclUse::Debug) {
        fromStart[j] = false;
        if (p.debugging) debug_targets(j);
      }
    }
  }

  void debug_targets(size_t j) {
    const DeclUse& u = p.declUses[j];
    bool all = u.all;
    std::vector<uint16_t> targets;
    for (const Ref& r : u.procs) {
      // A name that no procedure has is data or a file: any procedure may
      // refer to it.
      bool proc = !r.qual.empty() || !names.find(r.name).name.empty();
      if (!proc) {
        all = true;
        continue;
      }
      uint16_t t = resolve(p, names, site(p.declSections[j], "USE FOR DEBUGGING"), r, prog.procs[p.declSections[j]].section);
      if (t != NONE) targets.push_back(t);
    }
    if (all) {
      targets.clear();
      for (uint32_t i = 0; i < n; ++i)
        if (!prog.procs[i].declarative && prog.procs[i].kind != ProcKind::Label) targets.push_back(uint16_t(i));
    }
    for (uint16_t t : targets) debugFrom[t].push_back(uint16_t(j));
  }

  // A PERFORM of declarative section j from procedure i, once per
  // procedure, and never from inside the section itself.
  void perform_declarative(uint32_t i, size_t j, Loc at) {
    uint16_t d = p.declSections[j];
    if (i >= d && i <= prog.procs[d].lastProc) return;
    uint32_t key = uint32_t(j);
    if (std::find(doneHere.begin(), doneHere.end(), key) != doneHere.end()) return;
    doneHere.push_back(key);
    c.push_back({CallOp::add_perform, d, d});
    pairs.push_back(uint32_t(d) << 16 | d);
    // The condition may not be raised: the path goes on whatever the
    // section does.
    step(FlowOp::Perform, false, i, at, uint32_t(prog.performs.size()));
    prog.performs.push_back(PerformRef{uint16_t(i), d, d, at.file, at.line, at.col, PerformVia::Declarative});
  }

  void procedures() {
    size_t nextEvent = 0;
    for (uint32_t i = 0; i < n; ++i) {
      procedure_start(i);
      doneHere.clear();
      const Procedure& here = prog.procs[i];
      for (uint16_t j : debugFrom[i]) perform_declarative(i, j, Loc{.line = here.line, .file = here.file, .col = here.column});
      if (i == p.mainStart) {
        const Procedure& pp = prog.procs[i];
        declaratives_from(uint16_t(i), Loc{.line = pp.line, .file = pp.file, .col = pp.column});
      }
      for (; nextEvent < p.events.size() && p.events[nextEvent].proc == i; ++nextEvent) event(i, p.events[nextEvent]);
    }
    close(false);
  }

  // The end of the procedure division, then padding up to k procedures.
  void tail() {
    fallsOff = n > 0 && prog.procs[n - 1].falls && !(p.mainStart == NONE);
    c.push_back({CallOp::start_para, n, fallsOff ? 1u : 0u});
    if (p.mainStart == NONE) declaratives_from(uint16_t(n), Loc{.line = prog.procLine, .file = prog.file});
    c.push_back({CallOp::flag_exitprog});
    c.push_back({CallOp::end_para});
    for (uint32_t i = 1; i < k; ++i) {
      c.push_back({CallOp::start_para, n + i, 0});
      c.push_back({CallOp::end_para});
    }
    c.push_back({CallOp::end_seg});
  }

  // ALTER blocks, one per altered procedure, targets in statement order.
  void alters() {
    std::vector<std::pair<uint16_t, std::vector<uint16_t>>> blocks;
    for (const AlterIR& al : p.alters) {
      uint16_t f = resolve(p, names, site(al.proc, "ALTER"), al.from, al.section);
      uint16_t t = resolve(p, names, site(al.proc, "ALTER"), al.to, al.section);
      if (f == NONE || t == NONE) continue;
      auto it = std::find_if(blocks.begin(), blocks.end(), [&](const auto& b) { return b.first == f; });
      if (it == blocks.end()) {
        blocks.push_back({f, {}});
        it = blocks.end() - 1;
      }
      it->second.push_back(t);
      prog.gotos.push_back(goto_ref(f, t, al.verb.file, al.verb.line, true, al.verb.col));
    }
    for (const auto& b : blocks) {
      c.push_back({CallOp::alter_start_proc, b.first});
      for (uint16_t t : b.second) c.push_back({CallOp::add_goto, t});
      c.push_back({CallOp::alter_end_proc});
    }
  }

  // fini_goto_prfm_list, the entry records, and the count of ranges.
  void entries() {
    c.push_back({CallOp::fini_goto_prfm_list, k});
    for (const EntryPoint& e : prog.entries) {
      c.push_back({CallOp::entry, e.proc});
      pairs.push_back(uint32_t(e.proc) << 16 | n);
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    prog.rangeCount = uint32_t(pairs.size());
    if (pairs.size() > MAX_RANGES) {
      diags.add(prog.file, prog.procLine, true,
                "program " + prog.name + " has more than 65,023 PERFORM ranges");
      prog.error = true;
      c.clear();
    }
  }

  void run() {
    start_entry();
    c.reserve(size_t(n) * 3 + p.events.size() + p.alters.size() * 3 + size_t(k) * 4 + 16);
    pairs.reserve(p.events.size() + k + p.declSections.size());
    // About one step of the flow per event: a large program's steps then
    // fill one block rather than a fresh one at every doubling.
    prog.flow.reserve(p.events.size() + p.declSections.size() + 1);
    // Room for the GO TO and PERFORM records: one for each named event,
    // the declaratives apart.
    prog.gotos.reserve(p.names.size() + p.alters.size());
    prog.performs.reserve(p.names.size() + p.declSections.size());
    c.push_back({CallOp::init_pridx, n + k});
    c.push_back({CallOp::init_goto_prfm_list});
    plan_declaratives();
    procedures();
    tail();
    alters();
    entries();
  }
};

// The trailing procedures: the end of the program, then the padding.
void add_tails(Program& prog, uint32_t n, uint32_t k, bool fallsOff) {
  for (uint32_t i = 0; i < k; ++i) {
    Procedure t;
    t.name = i == 0 ? "(end of program)" : "(padding)";
    t.kind = ProcKind::Tail;
    t.file = prog.file;
    t.line = 0;
    t.section = NONE;
    t.lastProc = uint16_t(n + i);
    t.segment = 0;
    t.reach = i == 0 && fallsOff;
    t.declarative = false;
    t.falls = false;
    prog.procs.push_back(std::move(t));
  }
}

}  // namespace

void emit_program(ProgIR& p, Diags diags, bool overflow) {
  Program& prog = p.prog;
  if (prog.name.empty()) prog.name = "(unnamed)";
  if (overflow || prog.procs.size() + 1 + prog.entries.size() > MAX_PROCS) {
    diags.add(prog.file, prog.procLine, true, "program " + prog.name + " has more than 65,535 procedures");
    prog.error = true;
  }
  if (prog.error) {
    prog.realProcs = uint32_t(prog.procs.size());
    return;
  }
  Emitter em(p, diags);
  em.run();
  add_tails(prog, em.n, em.k, em.fallsOff);
  prog.realProcs = em.n;
}

}  // namespace front

std::string cobol_call_script(const ScanResult& scan, const Program& prog) {
  std::string out;
  out += "# " + prog.name + " (" + cobol_where(scan, prog.file, prog.line) + "): " +
         std::to_string(prog.realProcs) + " procedures, " + std::to_string(prog.entries.size()) +
         " entry points\n";
  char buf[64];
  for (const Call& c : prog.calls) {
    out += cobol_call_name(c.op);
    int n = cobol_call_arity(c.op);
    if (n >= 1) {
      std::snprintf(buf, sizeof buf, " %u", unsigned(c.a));
      out += buf;
    }
    if (n >= 2) {
      std::snprintf(buf, sizeof buf, " %u", unsigned(c.b));
      out += buf;
    }
    out += '\n';
  }
  out += "analyse_performs 0\n";
  return out;
}

}  // namespace vetaid::cobol
