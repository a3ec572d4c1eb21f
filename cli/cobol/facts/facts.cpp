// Per-range facts from the report's own model of control flow.
#include "cli/cobol/facts/facts.h"

#include <algorithm>
#include <unordered_map>

namespace vetaid::cobol {

namespace {

constexpr uint16_t NO_PROC = 0xFFFF;

// How EXIT PROGRAM is read: it goes on with the next statement when the
// program is not CALLed (what reachability and returning must allow), and
// leaves when it is (what falling into a procedure must assume).
enum class Mode : uint8_t { NotCalled, Called };

// What one range does, as far as the model sees.
struct Eval {
  std::vector<uint16_t> own;        // in the order reached
  std::vector<uint32_t> performs;   // the PERFORMs reached (Program::performs)
  std::vector<uint32_t> gotos;      // the GO TOs reached (Program::gotos)
  std::vector<uint32_t> blocked;    // ranges whose PERFORM ended a path here
  std::vector<uint16_t> fell;       // procedures whose end control falls past
  uint16_t ender = NO_PROC;
  uint32_t enderStep = FACT_NONE;
  bool returns = false;
  // Followed no further than FACT_PAST_LIMIT procedures past the span:
  // the procedures it would have gone on to.
  bool cut = false;
  std::vector<uint16_t> frontier;
};

// A range as the model runs it: from `start` until control falls out of
// the end of `last` (never, for an entry point: `last` is then the
// procedure that stands for the end of the program, and reaching it is
// falling off the end). A range's paths past its span are followed for
// FACT_PAST_LIMIT procedures; an entry point's are followed in full.
struct Span {
  uint16_t start, last;
  bool entry;
  bool past(uint32_t p) const { return !entry && (p < start || p > last); }
};

class Model {
 public:
  Model(const Program& prog, const std::vector<uint32_t>& performRange)
      : prog_(prog), performRange_(performRange), seen_(prog.procs.size(), 0) {
    const size_t procs = prog.procs.size();
    stepsAt_.assign(procs + 1, 0);
    for (const FlowStep& s : prog.flow)
      if (s.proc < procs) ++stepsAt_[s.proc + 1];
    for (size_t p = 0; p < procs; ++p) stepsAt_[p + 1] += stepsAt_[p];
    order_.resize(prog.flow.size());
    std::vector<uint32_t> fill(stepsAt_.begin(), stepsAt_.end() - 1);
    for (uint32_t i = 0; i < prog.flow.size(); ++i)
      if (prog.flow[i].proc < procs) order_[fill[prog.flow[i].proc]++] = i;
    alteredAt_.assign(procs + 1, 0);
    for (const GotoRef& g : prog.gotos)
      if (g.altered && g.from < procs) ++alteredAt_[g.from + 1];
    for (size_t p = 0; p < procs; ++p) alteredAt_[p + 1] += alteredAt_[p];
    altered_.resize(alteredAt_[procs]);
    fill.assign(alteredAt_.begin(), alteredAt_.end() - 1);
    for (uint32_t i = 0; i < prog.gotos.size(); ++i)
      if (prog.gotos[i].altered && prog.gotos[i].from < procs) altered_[fill[prog.gotos[i].from]++] = i;
    mainStart_ = prog.entries.empty() ? NO_PROC : prog.entries[0].proc;
  }

  // Whether control can fall from the end of procedure p - 1 into p: not
  // into the first procedure, a declarative section, the first procedure
  // after the declaratives, or padding.
  bool falls_in(uint32_t p) const {
    const uint32_t n = prog_.realProcs;
    if (p == 0 || p > n || p >= prog_.procs.size()) return false;
    const Procedure& here = prog_.procs[p];
    const Procedure& before = prog_.procs[p - 1];
    if (p == n) return mainStart_ != NO_PROC && mainStart_ < n;
    if (here.kind == ProcKind::Section && here.declarative) return false;
    return !(before.declarative && !here.declarative);
  }

  // `returned(k)`: whether a PERFORM of range k, from where it stands,
  // goes on after it.
  template <class Returned>
  Eval run(const Span& sp, Mode mode, Returned returned) {
    ++epoch_;
    return walk(sp, &sp.start, 1, mode, returned, seen_, epoch_);
  }

  // The paths from `starts` with no range active (where a cut range's
  // paths went on), skipping what an earlier call since free_reset()
  // reached: together the calls cost one walk of the program.
  template <class Returned>
  Eval run_free(const std::vector<uint16_t>& starts, Mode mode, Returned returned) {
    return walk(Span{0, uint16_t(prog_.realProcs), true}, starts.data(), starts.size(), mode, returned, freeSeen_, 1);
  }
  void free_reset() { freeSeen_.assign(prog_.procs.size(), 0); }

 private:
  // One walk under way: what it has found and which procedures are left.
  struct Walk {
    const Span& sp;
    Mode mode;
    std::vector<uint32_t>& seen;
    uint32_t mark;
    Eval e;
    std::vector<uint16_t> todo;
    uint32_t past = 0;  // procedures past the span taken so far
  };

  template <class Returned>
  Eval walk(const Span& sp, const uint16_t* starts, size_t n, Mode mode, Returned returned, std::vector<uint32_t>& seen,
            uint32_t mark) {
    Walk w{sp, mode, seen, mark, Eval(), {}};
    for (size_t i = 0; i < n; ++i)
      if (starts[i] < prog_.procs.size() && seen[starts[i]] != mark) {
        seen[starts[i]] = mark;
        w.todo.push_back(starts[i]);
        w.past += sp.past(starts[i]);
      }
    for (size_t t = 0; t < w.todo.size(); ++t) {
      const uint16_t q = w.todo[t];
      w.e.own.push_back(q);
      if (q == prog_.realProcs) ends_here(w, q, FACT_NONE);
      bool live = true;
      branches_.clear();
      for (uint32_t j = stepsAt_[q]; j < stepsAt_[q + 1]; ++j) {
        const uint32_t si = order_[j];
        const FlowStep& s = prog_.flow[si];
        if (s.op == FlowOp::Open || s.op == FlowOp::Branch || s.op == FlowOp::Close) live = branch(s, live);
        else if (live) live = step(w, q, si, returned);
      }
      while (!branches_.empty()) live = close_branches(live);
      for (uint32_t j = alteredAt_[q]; j < alteredAt_[q + 1]; ++j) {
        w.e.gotos.push_back(altered_[j]);
        reach(w, prog_.gotos[altered_[j]].target);
      }
      if (live && q < prog_.realProcs) end_of(w, q);
    }
    return std::move(w.e);
  }

  // Takes procedure p into the walk, unless it has been or it lies past the
  // span beyond the limit (then it is where the cut walk would go on).
  void reach(Walk& w, uint32_t p) {
    if (p >= prog_.procs.size() || w.seen[p] == w.mark) return;
    w.seen[p] = w.mark;
    if (w.sp.past(p) && w.past++ >= FACT_PAST_LIMIT) {
      w.e.cut = true;
      w.e.frontier.push_back(uint16_t(p));
      return;
    }
    w.todo.push_back(uint16_t(p));
  }

  // Control reaches the end of procedure x: the range returns there, or
  // falls into the next procedure.
  void end_of(Walk& w, uint32_t x) {
    if (!w.sp.entry && x == w.sp.last) {
      w.e.returns = true;
      return;
    }
    if (falls_in(x + 1)) {
      w.e.fell.push_back(uint16_t(x));
      reach(w, x + 1);
    }
  }

  void ends_here(Walk& w, uint16_t q, uint32_t step) {
    if (w.e.ender == NO_PROC) {
      w.e.ender = q;
      w.e.enderStep = step;
    }
  }

  // One step of procedure q that control reaches, other than an IF's or
  // EVALUATE's: whether control goes on after it.
  template <class Returned>
  bool step(Walk& w, uint16_t q, uint32_t si, Returned& returned) {
    const FlowStep& s = prog_.flow[si];
    switch (s.op) {
      case FlowOp::Perform: {
        w.e.performs.push_back(s.ref);
        uint32_t k = s.ref < performRange_.size() ? performRange_[s.ref] : FACT_NONE;
        if (s.outer && k != FACT_NONE && !returned(k)) {
          w.e.blocked.push_back(k);
          return false;
        }
        return true;
      }
      case FlowOp::Goto:
        for (uint32_t g = s.ref; g < s.ref + s.count && g < prog_.gotos.size(); ++g) {
          // An abend enters its label from anywhere: no edge of this range.
          if (prog_.gotos[g].via == GotoVia::Abend) continue;
          w.e.gotos.push_back(g);
          reach(w, prog_.gotos[g].target);
        }
        return !s.outer;
      case FlowOp::Stop:
        ends_here(w, q, si);
        return !s.outer;
      case FlowOp::ExitProgram:
        ends_here(w, q, si);
        return !(s.outer && w.mode == Mode::Called);
      case FlowOp::MayLeave:
        ends_here(w, q, si);
        return true;
      case FlowOp::ExitParagraph:
        end_of(w, q);
        return !s.outer;
      case FlowOp::ExitSection: {
        uint16_t sect = prog_.procs[q].kind == ProcKind::Section ? q : prog_.procs[q].section;
        uint16_t last = sect < prog_.procs.size() ? prog_.procs[sect].lastProc : q;
        end_of(w, last == NO_PROC || last < q ? q : last);
        return !s.outer;
      }
      case FlowOp::Halt:
        return !s.outer;
      default:
        return true;
    }
  }

  // An IF or EVALUATE being read: whether control reached it, whether some
  // branch so far completes, whether a branch has begun, and whether one
  // is taken when no other is (ELSE, WHEN OTHER).
  struct Branches {
    bool before, any, started, other;
  };

  bool close_branches(bool live) {
    Branches b = branches_.back();
    branches_.pop_back();
    if (b.started) b.any = b.any || live;
    return b.any || (!b.other && b.before);
  }

  // Whether control goes on after a step of an IF or EVALUATE.
  bool branch(const FlowStep& s, bool live) {
    if (s.op == FlowOp::Open) {
      branches_.push_back(Branches{live, false, s.ref == 0, false});
      return live;
    }
    if (branches_.empty()) return live;
    if (s.op == FlowOp::Close) return close_branches(live);
    Branches& b = branches_.back();
    if (b.started) b.any = b.any || live;
    b.started = true;
    b.other = b.other || s.ref == 1;
    return b.before;
  }

  std::vector<Branches> branches_;
  const Program& prog_;
  const std::vector<uint32_t>& performRange_;
  std::vector<uint32_t> stepsAt_, order_, alteredAt_, altered_;
  std::vector<uint32_t> seen_, freeSeen_;
  uint32_t epoch_ = 0;
  uint16_t mainStart_ = NO_PROC;
};

bool is_entry(const Results& res, uint32_t k) {
  return std::find(res.entryPerform.begin(), res.entryPerform.end(), k) != res.entryPerform.end();
}

// Strongly connected parts of a graph of ranges (Tarjan's algorithm, with
// an explicit stack: programs have tens of thousands of ranges). Calls
// `part` with each part of more than one range or of one that performs
// itself.
template <class Out, class Part>
void strong_parts(uint32_t n, const std::vector<bool>& live, Out out, Part part) {
  std::vector<uint32_t> index(n, FACT_NONE), low(n, 0), stack;
  std::vector<bool> onStack(n, false);
  std::vector<std::pair<uint32_t, size_t>> work;
  uint32_t next = 0;
  for (uint32_t root = 0; root < n; ++root) {
    if (!live[root] || index[root] != FACT_NONE) continue;
    work.push_back({root, 0});
    while (!work.empty()) {
      auto& [v, i] = work.back();
      if (i == 0 && index[v] == FACT_NONE) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        onStack[v] = true;
      }
      const std::vector<uint32_t>& edges = out(v);
      if (i < edges.size()) {
        uint32_t w = edges[i++];
        if (w >= n || !live[w]) continue;
        if (index[w] == FACT_NONE) work.push_back({w, 0});
        else if (onStack[w]) low[v] = std::min(low[v], index[w]);
        continue;
      }
      uint32_t done = v;
      work.pop_back();
      if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[done]);
      if (low[done] != index[done]) continue;
      std::vector<uint32_t> members;
      for (uint32_t w = FACT_NONE; w != done;) {
        w = stack.back();
        stack.pop_back();
        onStack[w] = false;
        members.push_back(w);
      }
      const std::vector<uint32_t>& self = out(members[0]);
      if (members.size() > 1 || std::find(self.begin(), self.end(), members[0]) != self.end()) part(std::move(members));
    }
  }
}

// The ranges that range `e` performs, ascending and distinct, with the
// first PERFORM naming each.
void callees(const Eval& e, const std::vector<uint32_t>& performRange, std::vector<uint32_t>& calls,
             std::vector<uint32_t>& first) {
  std::vector<std::pair<uint32_t, uint32_t>> v;
  for (uint32_t i : e.performs)
    if (performRange[i] != FACT_NONE) v.push_back({performRange[i], i});
  std::sort(v.begin(), v.end());
  calls.clear();
  first.clear();
  for (const auto& [k, i] : v)
    if (calls.empty() || calls.back() != k) {
      calls.push_back(k);
      first.push_back(i);
    }
}

}  // namespace

uint16_t facts_span_last(const Program& prog, uint16_t start, uint16_t end) {
  if (end >= prog.procs.size()) return end;
  uint16_t last = prog.procs[end].lastProc;
  if (last == 0xFFFF || last < end) last = end;
  // A declarative section returns at its own end: a THRU from it into the
  // next section runs no further.
  if (start < prog.procs.size() && prog.procs[start].declarative) {
    uint16_t sect = prog.procs[start].kind == ProcKind::Section ? start : prog.procs[start].section;
    if (sect < prog.procs.size() && prog.procs[sect].lastProc != 0xFFFF && prog.procs[sect].lastProc >= start &&
        last > prog.procs[sect].lastProc)
      last = prog.procs[sect].lastProc;
  }
  return last;
}

bool facts_in_span(const RangeFacts& r, uint32_t p) {
  return !r.entry && !r.backwards && p >= r.start && p <= r.last;
}

bool facts_is_declarative(const Program& prog, const PerformRef& pr) {
  (void)prog;
  return pr.via == PerformVia::Declarative;
}

std::string facts_proc_name(const Program& prog, uint32_t p) {
  if (p >= prog.procs.size()) return "#" + std::to_string(p);
  const Procedure& pr = prog.procs[p];
  const std::string& name = pr.spelt.empty() ? pr.name : pr.spelt;
  switch (pr.kind) {
    case ProcKind::Section: return name + " SECTION";
    case ProcKind::Paragraph: return name.empty() ? std::string("(unnamed paragraph)") : name;
    default: return name;
  }
}

std::string facts_range_name(const Program& prog, const Results& res, uint32_t k) {
  if (k >= res.ranges.size()) return "#" + std::to_string(k);
  const RangeResult& r = res.ranges[k];
  if (!r.hasPair) return "(unused number)";
  for (size_t i = 0; i < prog.entries.size() && i < res.entryPerform.size(); ++i)
    if (res.entryPerform[i] == k)
      return prog.entries[i].name.empty() ? "program start at " + facts_proc_name(prog, r.start)
                                          : "ENTRY '" + prog.entries[i].name + "'";
  if (r.start == r.end) return facts_proc_name(prog, r.start);
  return facts_proc_name(prog, r.start) + " THRU " + facts_proc_name(prog, r.end);
}

namespace {

// The steps of facts_compute over one program, sharing what each needs:
// the ranges' spans, the flow model, and the cycles in which a PERFORM
// may return.
class FactsPass {
 public:
  FactsPass(const Program& prog, const Results& res, Facts& f)
      : prog_(prog), res_(res), f_(f), R_(uint32_t(res.ranges.size())), procs_(prog.procs.size()) {}

  void run() {
    number_performs();
    set_spans();
    Model model(prog_, f_.performRange);
    model_ = &model;
    find_active_cycles();
    std::vector<Eval> evals, extra, beyond;
    std::vector<uint8_t> returns;
    fixpoint(Mode::NotCalled, evals, returns);
    std::vector<uint8_t> used = reached(Mode::NotCalled, evals, returns, extra, beyond);
    std::vector<uint8_t> reachedProc(procs_, 0);
    for (const std::vector<Eval>* v : {&extra, &beyond})
      for (const Eval& e : *v)
        for (uint16_t p : e.own) reachedProc[p] = 1;
    take_ranges(evals, returns, used, reachedProc);
    propagate_can_end();
    find_cycles();
    list_unreachable(reachedProc);
    find_falls();
    model_ = nullptr;
  }

 private:
  // Each PERFORM statement's range, and each range's PERFORMs.
  void number_performs() {
    std::unordered_map<uint32_t, uint32_t> pairs;
    for (uint32_t k = 0; k < R_; ++k)
      if (res_.ranges[k].hasPair && !is_entry(res_, k))
        pairs.emplace(uint32_t(res_.ranges[k].start) << 16 | res_.ranges[k].end, k);
    f_.performRange.assign(prog_.performs.size(), FACT_NONE);
    f_.performsOf.assign(R_, {});
    for (uint32_t i = 0; i < prog_.performs.size(); ++i) {
      auto it = pairs.find(uint32_t(prog_.performs[i].start) << 16 | prog_.performs[i].end);
      if (it == pairs.end()) continue;
      f_.performRange[i] = it->second;
      if (!facts_is_declarative(prog_, prog_.performs[i])) f_.performsOf[it->second].push_back(i);
    }
  }

  void set_spans() {
    f_.ranges.resize(R_);
    spans_.resize(R_);
    for (uint32_t k = 0; k < R_; ++k) {
      const RangeResult& rr = res_.ranges[k];
      RangeFacts& r = f_.ranges[k];
      r.entry = is_entry(res_, k);
      r.start = rr.start;
      r.end = rr.end;
      r.last = r.entry ? uint16_t(prog_.realProcs) : facts_span_last(prog_, rr.start, rr.end);
      r.backwards = !r.entry && rr.hasPair && rr.end < rr.start;
      spans_[k] = Span{r.start, r.last, r.entry};
    }
  }

  // Recursion stays conservative: ranges that may perform one another,
  // every PERFORM taken to return, are the active cycles, and a PERFORM
  // inside one may return.
  void find_active_cycles() {
    cycleOf_.assign(R_, FACT_NONE);
    std::vector<std::vector<uint32_t>> calls(R_);
    std::vector<uint32_t> first;
    std::vector<bool> live(R_, false);
    for (uint32_t k = 0; k < R_; ++k) {
      if (!res_.ranges[k].hasPair) continue;
      live[k] = true;
      callees(model_->run(spans_[k], Mode::NotCalled, [](uint32_t) { return true; }), f_.performRange, calls[k], first);
    }
    uint32_t id = 0;
    strong_parts(R_, live, [&](uint32_t v) -> const std::vector<uint32_t>& { return calls[v]; },
                 [&](std::vector<uint32_t> m) {
                   for (uint32_t k : m) cycleOf_[k] = id;
                   ++id;
                 });
  }

  // Least fixpoint: a range returns once a path from its start reaches
  // the end of its last procedure, each PERFORM on the way going on only
  // when its range returns. Ranges are looked at again when a range whose
  // PERFORM ended one of their paths is found to return.
  void fixpoint(Mode mode, std::vector<Eval>& evals, std::vector<uint8_t>& returns) {
    evals.assign(R_, Eval());
    returns.assign(R_, 0);
    std::vector<std::vector<uint32_t>> waiting(R_);
    std::vector<uint8_t> queued(R_, 0);
    std::vector<uint32_t> todo;
    for (uint32_t k = 0; k < R_; ++k)
      if (res_.ranges[k].hasPair) todo.push_back(k);
    // Callees mostly follow their callers: the later ranges first.
    std::sort(todo.begin(), todo.end(), [&](uint32_t a, uint32_t b) { return spans_[a].start < spans_[b].start; });
    for (uint32_t k : todo) queued[k] = 1;
    while (!todo.empty()) {
      uint32_t k = todo.back();
      todo.pop_back();
      queued[k] = 0;
      Eval e = model_->run(spans_[k], mode, [&](uint32_t t) {
        return returns[t] || (cycleOf_[k] != FACT_NONE && cycleOf_[t] == cycleOf_[k]);
      });
      for (uint32_t t : e.blocked) waiting[t].push_back(k);
      // A cut range may return for all the model knows: taking it to
      // keeps the paths after its PERFORMs, so nothing is called
      // unreachable for want of following it.
      bool turned = (e.returns || e.cut) && !returns[k] && !spans_[k].entry;
      evals[k] = std::move(e);
      if (!turned) continue;
      returns[k] = 1;
      for (uint32_t w : waiting[k])
        if (!queued[w]) {
          queued[w] = 1;
          todo.push_back(w);
        }
      waiting[k].clear();
    }
  }

  // The ranges an entry point reaches through the PERFORMs on its paths,
  // the extra points of entry (an abend's label, ENTRY FOR GO TO), and
  // `beyond`: where the paths of the cut ranges among them go on.
  std::vector<uint8_t> reached(Mode mode, const std::vector<Eval>& evals, const std::vector<uint8_t>& returns,
                               std::vector<Eval>& extra, std::vector<Eval>& beyond) {
    std::vector<uint8_t> used(R_, 0);
    std::vector<uint32_t> todo;
    auto use = [&](const Eval& e) {
      for (uint32_t i : e.performs) {
        uint32_t t = f_.performRange[i];
        if (t != FACT_NONE && !used[t]) {
          used[t] = 1;
          todo.push_back(t);
        }
      }
    };
    for (uint16_t k : res_.entryPerform)
      if (k < R_ && !used[k]) {
        used[k] = 1;
        todo.push_back(k);
      }
    extra.clear();
    for (uint16_t p : prog_.handlerEntries) {
      extra.push_back(model_->run(Span{p, uint16_t(prog_.realProcs), true}, mode, [&](uint32_t t) { return returns[t] != 0; }));
      use(extra.back());
    }
    model_->free_reset();
    beyond.clear();
    while (!todo.empty()) {
      uint32_t k = todo.back();
      todo.pop_back();
      use(evals[k]);
      if (!evals[k].cut) continue;
      beyond.push_back(model_->run_free(evals[k].frontier, mode, [&](uint32_t t) { return returns[t] != 0; }));
      use(beyond.back());
    }
    return used;
  }

  // Each used range's own procedures, PERFORMs, callees and escapes, from
  // its evaluation.
  void take_ranges(std::vector<Eval>& evals, const std::vector<uint8_t>& returns, const std::vector<uint8_t>& used,
                   std::vector<uint8_t>& reachedProc) {
    for (uint32_t k = 0; k < R_; ++k) {
      RangeFacts& r = f_.ranges[k];
      r.used = res_.ranges[k].hasPair && used[k];
      if (!r.used) continue;
      Eval& e = evals[k];
      for (uint16_t p : e.own) reachedProc[p] = 1;
      r.own = e.own;
      std::sort(r.own.begin(), r.own.end());
      r.performs = e.performs;
      std::sort(r.performs.begin(), r.performs.end());
      r.performs.erase(std::unique(r.performs.begin(), r.performs.end()), r.performs.end());
      callees(e, f_.performRange, r.calls, r.firstCall);
      r.ender = e.ender;
      r.enderStep = e.enderStep;
      r.cut = e.cut;
      r.returns = r.entry || r.backwards || returns[k];
      if (!r.entry && !r.backwards) {
        std::sort(e.gotos.begin(), e.gotos.end());
        e.gotos.erase(std::unique(e.gotos.begin(), e.gotos.end()), e.gotos.end());
        for (uint32_t g : e.gotos) {
          const GotoRef& go = prog_.gotos[g];
          if (facts_in_span(r, go.from) && !facts_in_span(r, go.target)) r.escapes.push_back(g);
        }
      }
    }
  }

  // Can end the program: an own procedure does, or a range it performs can.
  void propagate_can_end() {
    for (RangeFacts& r : f_.ranges) r.canEnd = r.used && r.ender != 0xFFFF;
    for (bool changed = true; changed;) {
      changed = false;
      for (RangeFacts& r : f_.ranges) {
        if (!r.used || r.canEnd) continue;
        for (size_t i = 0; i < r.calls.size(); ++i)
          if (f_.ranges[r.calls[i]].canEnd) {
            r.canEnd = true;
            r.endsVia = r.firstCall[i];
            changed = true;
            break;
          }
      }
    }
  }

  // The cycles that the PERFORMs on the paths make.
  void find_cycles() {
    std::vector<bool> live(R_, false);
    for (uint32_t k = 0; k < R_; ++k) live[k] = f_.ranges[k].used;
    strong_parts(R_, live, [&](uint32_t v) -> const std::vector<uint32_t>& { return f_.ranges[v].calls; },
                 [&](std::vector<uint32_t> m) {
                   Cycle c;
                   c.ranges = std::move(m);
                   f_.cycles.push_back(std::move(c));
                 });
    for (Cycle& c : f_.cycles) std::sort(c.ranges.begin(), c.ranges.end());
    std::sort(f_.cycles.begin(), f_.cycles.end(), [](const Cycle& a, const Cycle& b) { return a.ranges[0] < b.ranges[0]; });
    for (uint32_t ci = 0; ci < f_.cycles.size(); ++ci) {
      Cycle& c = f_.cycles[ci];
      for (uint32_t k : c.ranges) {
        f_.ranges[k].cycle = ci;
        for (uint32_t i : f_.ranges[k].performs)
          if (std::binary_search(c.ranges.begin(), c.ranges.end(), f_.performRange[i])) c.performs.push_back(i);
      }
      std::sort(c.performs.begin(), c.performs.end());
    }
  }

  void list_unreachable(const std::vector<uint8_t>& reachedProc) {
    for (uint32_t p = 0; p < prog_.realProcs && p < procs_; ++p) {
      if (reachedProc[p]) continue;
      // A section header without statements of its own holds no code to miss.
      if (prog_.procs[p].kind == ProcKind::Section && !prog_.procs[p].statements) continue;
      f_.unreachable.push_back(uint16_t(p));
    }
  }

  // Falling into a performed procedure and off the end, the program CALLed.
  // The falls of range k's paths (the program CALLed) into procedures
  // that PERFORMs start, one finding per chain of them.
  void falls_of(uint32_t k, Eval& e, const std::vector<uint8_t>& starts, std::vector<uint8_t>& done) {
    std::sort(e.fell.begin(), e.fell.end());
    // The procedures entered by falling from one reported fall, and that
    // finding: what follows them by falling is the same fault.
    std::unordered_map<uint16_t, uint32_t> chained;
    auto chain_of = [&](uint16_t x) -> uint32_t {
      auto it = chained.find(x);
      if (it != chained.end()) return it->second;
      uint16_t sect = prog_.procs[x].section;
      if (sect != 0xFFFF && sect != x && (it = chained.find(sect)) != chained.end()) return it->second;
      return FACT_NONE;
    };
    for (uint16_t x : e.fell) {
      // A performed range reaches what lies past its span only by a GO TO
      // that leaves it, the fault goto-leaves-range names; where control
      // runs on from there depends on the PERFORMs active at run time (a
      // SORT's procedure or an outer THRU ending there returns), which the
      // range alone cannot tell.
      if (!f_.ranges[k].entry && !facts_in_span(f_.ranges[k], x)) continue;
      uint32_t s = x + 1u;
      uint32_t from = chain_of(x);
      bool candidate = s < prog_.realProcs && starts[s] && !facts_in_span(f_.ranges[k], s);
      if (!candidate) {
        if (from != FACT_NONE) chained[uint16_t(s)] = from;
        continue;
      }
      if (from != FACT_NONE) {
        ++f_.fallInto[from].more;
        f_.fallInto[from].lastInto = uint16_t(s);
        chained[uint16_t(s)] = from;
        continue;
      }
      if (done[s]) continue;
      done[s] = 1;
      chained[uint16_t(s)] = uint32_t(f_.fallInto.size());
      f_.fallInto.push_back(FallInto{uint16_t(s), k, 0, uint16_t(s)});
    }
  }

  void find_falls() {
    std::vector<Eval> extra, beyond;
    std::vector<Eval> calledEvals;
    std::vector<uint8_t> calledReturns;
    fixpoint(Mode::Called, calledEvals, calledReturns);
    std::vector<uint8_t> calledUsed = reached(Mode::Called, calledEvals, calledReturns, extra, beyond);
    // Falling into a procedure matters where a PERFORM of it returns: at the
    // range's end control then runs on. One that never returns (an error
    // exit that stops the run, say) is entered the same way by both.
    std::vector<uint8_t> starts(procs_, 0);
    for (uint32_t k = 0; k < R_; ++k) {
      const RangeFacts& r = f_.ranges[k];
      if (r.used && !r.entry && !r.backwards && r.start < procs_ && calledReturns[k]) starts[r.start] = 1;
    }
    // One finding per fault: falling on from a performed procedure into the
    // next ones is the same missing STOP RUN, GOBACK or GO TO.
    std::vector<uint8_t> done(procs_, 0);
    for (uint32_t k = 0; k < R_; ++k) {
      if (!calledUsed[k]) continue;
      Eval& e = calledEvals[k];
      // A performed range reaches the end only past its span, by a GO TO
      // that leaves it (see below): that is the fault reported. A THRU
      // whose end stands before its start runs on to the end by falling.
      for (uint16_t p : e.own)
        if (p == prog_.realProcs && (f_.ranges[k].entry || f_.ranges[k].backwards)) f_.fallsOffEnd = true;
      if (f_.ranges[k].backwards) continue;
      falls_of(k, e, starts, done);
    }
    for (const Eval& e : extra)
      for (uint16_t p : e.own)
        if (p == prog_.realProcs) f_.fallsOffEnd = true;
    std::sort(f_.fallInto.begin(), f_.fallInto.end(), [](const FallInto& a, const FallInto& b) { return a.proc < b.proc; });
  }

 const Program& prog_;
  const Results& res_;
  Facts& f_;
  const uint32_t R_;
  const size_t procs_;
  std::vector<Span> spans_;
  std::vector<uint32_t> cycleOf_;
  Model* model_ = nullptr;
};

}  // namespace

std::string facts_over_budget(const Program& prog, const Results& res) {
  uint64_t held = 0;
  for (uint32_t k = 0; k < res.ranges.size(); ++k) {
    const RangeResult& r = res.ranges[k];
    if (!r.hasPair || r.end < r.start || is_entry(res, k)) continue;
    held += uint64_t(facts_span_last(prog, r.start, r.end)) - r.start + 1;
  }
  if (held <= FACT_SPAN_BUDGET) return "";
  return "its PERFORM ranges' THRU spans hold " + std::to_string(held) + " procedures in all, more than the " +
         std::to_string(FACT_SPAN_BUDGET) + " the report follows";
}

Facts facts_compute(const Program& prog, const Results& res) {
  Facts f;
  FactsPass(prog, res, f).run();
  return f;
}

}  // namespace vetaid::cobol
