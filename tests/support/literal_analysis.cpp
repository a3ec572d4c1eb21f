// The literal analysis; see literal_analysis.h.
#include "tests/support/literal_analysis.h"

#include <algorithm>

#include "vetaid.h"

namespace vetaid::literal {

namespace {

// A dense-order set done plainly: members in `items`, positions in `pos`.
struct Set {
  Items items;
  // Entries are not cleared when a member leaves, so a position counts only if `items` still holds
  // the value there. That is why emptying `items` alone empties the set. Values index this table
  // unchecked and must be below the capacity.
  std::vector<uint32_t> pos;
  explicit Set(uint32_t capacity) : pos(capacity, 0xFFFFFFFFu) {}
  bool has(uint16_t v) const { return pos[v] < items.size() && items[pos[v]] == v; }
  void insert(uint16_t v) {
    if (has(v)) return;
    pos[v] = uint32_t(items.size());
    items.push_back(v);
  }
  void remove(uint16_t v) {
    if (!has(v)) return;
    uint32_t p = pos[v];
    items[p] = items.back();
    pos[items[p]] = p;
    items.pop_back();
  }
  uint16_t pop() {
    uint16_t v = items.back();
    items.pop_back();
    return v;
  }
  bool empty() const { return items.empty(); }
  void load(const Items& list) {
    items = list;
    for (uint32_t i = 0; i < list.size(); ++i) pos[list[i]] = i;
  }
  // Going from the last entry puts the first one on top: adding {4,7} to an empty set gives {7,4},
  // and pop yields 4.
  void add_list(const Items& list) {
    for (size_t i = list.size(); i-- > 0;) insert(list[i]);
  }
  void unite(const Set& o) {
    for (size_t i = o.items.size(); i-- > 0;) insert(o.items[i]);
  }
  // The two scans: the larger `o` walks this set's positions from the last,
  // filling each hole with the current last member; otherwise `o`'s members
  // are removed one by one, from its last.
  void subtract(const Set& o) {
    // The order of the survivors depends on the order of `o`: {1,2,3,4} minus {2,1} leaves {4,3},
    // but minus {1,2} leaves {3,4}. Later pops and numbers follow that order.
    if (items.empty() || o.items.empty()) return;
    if (o.items.size() > items.size()) {
      for (size_t p = items.size(); p-- > 0;) {
        if (!o.has(items[p])) continue;
        items[p] = items.back();
        pos[items[p]] = uint32_t(p);
        items.pop_back();
      }
    } else {
      for (size_t p = o.items.size(); p-- > 0;) remove(o.items[p]);
    }
  }
  // Scans the smaller set (`o` on a tie) from its last member.
  bool meets(const Set& o) const {
    if (items.empty() || o.items.empty()) return false;
    const Set& scan = items.size() < o.items.size() ? *this : o;
    const Set& probe = &scan == this ? o : *this;
    for (size_t p = scan.items.size(); p-- > 0;)
      if (probe.has(scan.items[p])) return true;
    return false;
  }
};

uint16_t start_of(uint32_t key) { return uint16_t(key >> 16); }
uint16_t end_of(uint32_t key) { return uint16_t(key & 0xFFFF); }

}  // namespace

LiteralResult literal_analysis(std::vector<LiteralProc> procs, std::vector<uint32_t> keys, uint32_t rangeCount,
                               const Items& starts, int32_t mode) {
  LiteralResult R;
  const uint32_t n = uint32_t(procs.size()), count = uint32_t(starts.size());
  R.ranges.assign(rangeCount, LiteralRange{});
  R.performNo.assign(count, 0);
  R.isolated.assign(count, 0);
  std::vector<uint8_t> overlaps(rangeCount, 0);
  Set performSet(rangeCount), pending(rangeCount), rangeBody(n), procQueue(n), covered(n), targets(n);

  // Entry points, last to first: their pairs end at procedure n - count.
  for (uint32_t i = count; i-- > 0;) {
    // A pair already among the keys keeps its number; a new one takes the next, so `rangeCount`
    // must leave room for those appended here. With n = 5 and entry points at 0 and 3, the pairs
    // are (3,3), then (0,3), and the one for 0 is popped first.
    uint32_t key = (uint32_t(starts[i]) << 16) | ((n - count) & 0xFFFF);
    auto it = std::find(keys.begin(), keys.end(), key);
    uint16_t m = uint16_t(it - keys.begin());
    if (it == keys.end()) keys.push_back(key);
    R.performNo[i] = m;
    pending.insert(m);
  }

  // The main pass.
  uint32_t result = 0;
  while (!pending.empty()) {
    uint16_t m = pending.pop();
    performSet.insert(m);
    uint16_t start = start_of(keys[m]), end = end_of(keys[m]);
    procs[start].flags |= PF_PFMBEG;
    // Read while lastProc still holds the collected value; the procedure results overwrite it
    // after the pass.
    uint16_t last = procs[end].lastProc;
    if (mode != 0) procs[end].flags |= PF_PFMEND;
    rangeBody.items.clear();
    procQueue.items.clear();
    uint16_t w = start;
    for (;;) {
      procs[w].flags |= PF_REACHED;
      targets.load(procs[w].gotos);
      for (uint16_t t : targets.items) procs[t].flags |= PF_GOTO_TARGET;
      // Inserted before the subtraction, so a jump to itself is not queued again. Queue and body
      // stay disjoint, so a range visits a procedure at most once and the loop ends.
      rangeBody.insert(w);
      targets.subtract(rangeBody);
      procQueue.unite(targets);
      // Reaching `last` stops the fall-through, except in mode 2, where the walk runs on into the
      // next procedure if that one has PF_TRICKLE_REACH.
      if (w == last && mode != 2) {
        procs[end].flags |= PF_PFMEND;
      } else {
        procs[w].flags |= PF_TRICKLE_OUT;
        if (w + 1u < n && (procs[w + 1].flags & PF_TRICKLE_REACH)) {
          procs[w + 1].flags |= PF_TRICKLE_IN;
          if (!rangeBody.has(uint16_t(w + 1))) procQueue.insert(uint16_t(w + 1));
        }
      }
      // A procedure covered by an earlier range has had its performs queued already. Subtracting
      // performSet keeps a range, a recursive one too, from being processed twice.
      if (!covered.has(w)) {
        pending.add_list(procs[w].performs);
        pending.subtract(performSet);
      }
      if (procQueue.empty()) break;
      w = procQueue.pop();
    }
    // Must come before the unite, or the range would meet itself. Of two overlapping ranges just
    // the later one is flagged here: {0,1} then {1,2} gives 0 and 1.
    uint8_t o = covered.meets(rangeBody);
    overlaps[m] = o;
    result |= o;
    R.ranges[m].procList = rangeBody.items;
    covered.unite(rangeBody);
  }

  // Procedure results.
  for (LiteralProc& p : procs) p.labelNo = 0;
  for (size_t i = covered.items.size(); i-- > 0;) {
    LiteralProc& e = procs[covered.items[i]];
    e.labelNo = (e.flags & (PF_PFMBEG | PF_GOTO_TARGET)) ? covered.items[i] : 0;
    // Marks the exit as not numbered yet; the grouping below tests for it.
    e.lastProc = NO_PROC;
  }

  if (mode == 0) {
    Set overlapping(rangeCount), flaggedBody(n), memberBody(n), leaders(rangeCount), absorbed(rangeCount);
    if (result) {
      for (size_t i = performSet.items.size(); i-- > 0;) {
        uint16_t x = performSet.items[i];
        if (overlaps[x] != 1) continue;
        flaggedBody.add_list(*R.ranges[x].procList);
        overlapping.insert(x);
      }
      // Finds the earlier partners of the flagged ranges. One pass is enough: of two ranges that
      // overlap, the later is already flagged and its body is in flaggedBody.
      for (size_t i = performSet.items.size(); i-- > 0;) {
        uint16_t x = performSet.items[i];
        if (overlaps[x] != 0) continue;
        memberBody.load(*R.ranges[x].procList);
        if (flaggedBody.meets(memberBody)) {
          overlaps[x] = 1;
          overlapping.insert(x);
        }
      }
    }
    for (uint32_t i = count; i-- > 0;) R.isolated[i] = overlaps[R.performNo[i]] == 0;
    if (result) {
      while (!overlapping.empty()) {
        uint16_t o = overlapping.pop();
        // Taken out so that the loop over single ranges below skips it; leaders come back at the
        // end, absorbed members do not.
        performSet.remove(o);
        leaders.insert(o);
        LiteralRange& lead = R.ranges[o];
        lead.leader = true;
        rangeBody.load(*lead.procList);
        lead.slice.push_back(uint16_t(procs[start_of(keys[o])].labelNo));
        lead.memberCount = 1;
        lead.rangeNo = o;
        procs[end_of(keys[o])].lastProc = 0;
        uint16_t b = 1;
        bool joined;
        // Repeated because a joined range widens rangeBody: for a leader {1,2}, a range {3,4}
        // scanned before {2,3} is passed over at first and joins in the next round.
        do {
          joined = false;
          absorbed.items.clear();
          for (size_t i = overlapping.items.size(); i-- > 0;) {
            uint16_t y = overlapping.items[i];
            memberBody.load(*R.ranges[y].procList);
            if (!rangeBody.meets(memberBody)) continue;
            lead.slice.push_back(uint16_t(procs[start_of(keys[y])].labelNo));
            LiteralRange& member = R.ranges[y];
            member.rangeNo = lead.rangeNo;
            // The index of the label just pushed on `slice`: the leader's is 0, the first member's
            // 1.
            member.start_idx = lead.memberCount++;
            uint16_t& exitNo = procs[end_of(keys[y])].lastProc;
            // Members with the same end share an exit number. If the leader ends at 4 and the
            // members at 6, 4 and 8, they get 1, 0 and 2.
            if (exitNo == NO_PROC) exitNo = b++;
            member.end_idx = exitNo;
            member.memberCount = 1;
            rangeBody.unite(memberBody);
            member.procList.reset();
            absorbed.insert(y);
            performSet.remove(y);
            joined = true;
          }
          overlapping.subtract(absorbed);
        } while (joined);
        Items body = rangeBody.items;
        std::sort(body.begin(), body.end());
        lead.procList = body;
      }
    }
    for (size_t i = performSet.items.size(); i-- > 0;) {
      uint16_t x = performSet.items[i];
      LiteralRange& r = R.ranges[x];
      r.rangeNo = x;
      r.labels = procs[start_of(keys[x])].labelNo;
      std::sort(r.procList->begin(), r.procList->end());
    }
    performSet.unite(leaders);
  } else {
    // Outside mode 0 nothing is grouped: exits are numbered from 0 in procedure order, across all
    // ranges.
    uint16_t k = 0;
    for (LiteralProc& p : procs)
      if (p.flags & PF_PFMEND) p.lastProc = k++;
    R.exitCount = k;
  }
  R.procs = std::move(procs);
  R.performSet = performSet.items;
  R.result = result;
  return R;
}

}  // namespace vetaid::literal
