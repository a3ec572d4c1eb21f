// Synthetic programs; see program_gen.h.
#include "bench/perform-analysis/program_gen.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace vetaid::bench {

namespace {

using replay::Op;

// xorshift64*: small, fast and the same everywhere.
struct Random {
  uint64_t s;
  explicit Random(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return uint32_t((s * 0x2545F4914F6CDD1Dull) >> 32);
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
  bool percent(uint32_t p) { return below(100) < p; }
  bool permille(uint32_t p) { return below(1000) < p; }
};

// A PERFORM first THRU last range. `last` is a paragraph: a label cannot end
// a range, since only paragraphs and sections get a last procedure.
struct Block {
  uint32_t first, last;  // procedure numbers
  uint32_t section;
};

class Builder {
 public:
  explicit Builder(uint32_t maxPairs) : maxPairs_(maxPairs) {}
  void add(Op op, uint32_t a = 0, uint32_t b = 0) {
    script.calls.push_back({op, {a, b}, uint32_t(script.calls.size() + 1)});
  }
  // A PERFORM of a new pair only while the pair budget lasts.
  bool perform(uint32_t s, uint32_t e) {
    uint32_t key = (s << 16) | e;
    if (!pairs_.count(key)) {
      if (pairs_.size() >= maxPairs_) return false;
      pairs_.insert(key);
    }
    add(Op::add_perform, s, e);
    return true;
  }
  uint32_t pairs() const { return uint32_t(pairs_.size()); }
  replay::Script script;

 private:
  uint32_t maxPairs_;
  std::unordered_set<uint32_t> pairs_;
};

replay::Script increasing_program(const ProgramShape& shape, uint32_t mode) {
  Builder b(shape.maxPairs);
  uint32_t n = std::min<uint32_t>(std::max<uint32_t>(shape.procs, 2), 65535);
  b.add(Op::init_pridx, n);
  b.add(Op::init_goto_prfm_list);
  for (uint32_t p = 0; p < n; ++p) {
    b.add(Op::start_para, p, 0);
    if (p + 1 < n) b.perform(p + 1, p + 1);
    b.add(Op::end_para);
  }
  b.add(Op::end_seg);
  b.add(Op::fini_goto_prfm_list, 1);
  b.add(Op::entry, 0);
  b.add(Op::analyse_performs, mode);
  return std::move(b.script);
}

}  // namespace

replay::Script generate_program(const ProgramShape& shape, uint32_t mode, std::string* error) {
  replay::Script result;
  if (shape.increasing) {
    result = increasing_program(shape, mode);
  } else {
    Random rnd(shape.seed);
    uint32_t n = std::min<uint32_t>(std::max<uint32_t>(shape.procs, 8), 65535);
    uint32_t blockSize = std::max<uint32_t>(shape.blockSize, 1);

    // Lay the procedures out first: kinds and blocks.
    enum Kind : uint8_t { Header, Para, Label };
    std::vector<Kind> kind(n, Para);
    std::vector<uint32_t> sectionOf(n, 0), blockOf(n, 0);
    std::vector<Block> blocks;
    uint32_t mainLine = std::min<uint32_t>(8, n / 4);
    uint32_t section = 0;
    std::vector<bool> wholeBlock;  // per block: a section performed as a whole
    for (uint32_t p = mainLine; p < n;) {
      kind[p] = Header;
      sectionOf[p] = ++section;
      bool whole = rnd.percent(shape.sectionPercent);
      if (whole) {
        blockOf[p] = uint32_t(blocks.size());
        blocks.push_back(Block{p, p, section});
        wholeBlock.push_back(true);
      }
      ++p;
      uint32_t paras = 1 + rnd.below(2 * shape.sectionParas);
      for (uint32_t q = 0; q < paras && p < n;) {
        uint32_t size = whole ? paras : 1 + rnd.below(blockSize);
        Block blk{p, p, section};
        uint32_t blockNo = whole ? uint32_t(blocks.size() - 1) : uint32_t(blocks.size());
        for (uint32_t k = 0; k < size && q < paras && p < n; ++k, ++q) {
          kind[p] = Para;
          sectionOf[p] = section;
          blockOf[p] = blockNo;
          blk.last = p++;
          if (p < n && rnd.percent(shape.labelPercent)) {
            kind[p] = Label;
            sectionOf[p] = section;
            blockOf[p] = blockNo;
            ++p;
          }
        }
        if (!whole) {
          blocks.push_back(blk);
          wholeBlock.push_back(false);
        }
      }
    }

    Builder b(shape.maxPairs);
    b.add(Op::init_pridx, n);
    b.add(Op::init_goto_prfm_list);
    std::vector<uint32_t> altered;
    auto random_block = [&] { return blocks[rnd.below(uint32_t(blocks.size()))]; };
    bool inSection = false, inPara = false;
    for (uint32_t p = 0; p < n; ++p) {
      if (kind[p] == Header) {
        if (inPara) b.add(Op::end_para);
        if (inSection) b.add(Op::end_sect);
        inPara = false;
        b.add(Op::start_sect, p, 0);
        inSection = true;
        continue;
      }
      if (kind[p] == Label) {
        b.add(Op::add_label, p, 1);
      } else {
        if (inPara) b.add(Op::end_para);
        b.add(Op::start_para, p, p == 0 ? 0 : 1);
        inPara = true;
      }
      if (p < mainLine) {
        if (p == 0 && !blocks.empty()) b.perform(blocks[0].first, blocks[0].last);
        if (!blocks.empty()) {
          Block t = random_block();
          b.perform(t.first, t.last);
        }
        if (p + 1 == mainLine) b.add(Op::flag_exitprog);
        continue;
      }
      const Block& own = blocks[blockOf[p]];
      bool whole = wholeBlock[blockOf[p]];
      // Random performs first, so that pairs do not first appear in order.
      for (uint32_t k = shape.extraPerforms / 100 + (rnd.below(100) < shape.extraPerforms % 100); k-- > 0;) {
        Block t = random_block();
        if (rnd.percent(shape.crossingPercent) && blockOf[t.first] + 1 < blocks.size() &&
            blocks[blockOf[t.first] + 1].section == t.section) {
          b.perform(t.first, blocks[blockOf[t.first] + 1].last);
        } else {
          b.perform(t.first, t.last);
        }
      }
      if (p == own.first || (whole && p == own.first + 1)) {
        if (blockOf[p] + 1 < blocks.size()) b.perform(blocks[blockOf[p] + 1].first, blocks[blockOf[p] + 1].last);
        if (own.last != own.first) b.add(Op::add_goto, own.last);
      }
      if (rnd.permille(shape.gotoOutPermille)) {
        // A GO TO out of the block, to a paragraph of the same section.
        uint32_t q = p + 1 + rnd.below(8);
        if (q < n && sectionOf[q] == sectionOf[p] && kind[q] != Header) b.add(Op::add_goto, q);
      }
      if (rnd.permille(shape.alterPermille)) altered.push_back(p);
    }
    if (inPara) b.add(Op::end_para);
    if (inSection) b.add(Op::end_sect);
    b.add(Op::end_seg);
    for (uint32_t p : altered) {
      // The new target stays inside the range the paragraph belongs to.
      const Block& own = blocks[blockOf[p]];
      uint32_t target = wholeBlock[blockOf[p]] ? p : own.last;
      b.add(Op::alter_start_proc, p);
      b.add(Op::add_goto, target);
      b.add(Op::alter_end_proc);
    }
    b.add(Op::fini_goto_prfm_list, 1);
    b.add(Op::entry, 0);
    b.add(Op::analyse_performs, mode);
    result = std::move(b.script);
  }
  // Hand back exactly what the parser makes of the text, so the program is
  // known to follow the compiler's calling order.
  replay::Script checked;
  std::string why;
  if (!replay::script_parse(script_text(result), checked, why)) {
    checked = replay::Script{};
    if (error) *error = why;
  }
  return checked;
}

std::string script_text(const replay::Script& script) {
  std::string text;
  text.reserve(script.calls.size() * 20);
  for (const replay::ScriptCall& c : script.calls) {
    text += replay::op_name(c.op);
    for (int i = 0; i < replay::op_arity(c.op); ++i) {
      text += ' ';
      text += std::to_string(c.args[i]);
    }
    text += '\n';
  }
  return text;
}

bool program_shape_named(const std::string& name, ProgramShape& shape) {
  ProgramShape s = shape;
  if (name == "small") {
    s.procs = 1000;
  } else if (name == "medium") {
    s.procs = 10000;
  } else if (name == "large") {
    s.procs = 65535;
  } else if (name == "sections") {
    // Half the sections performed as a whole: ranges of a few dozen
    // procedures, as larger programs have them.
    s.procs = 65535;
    s.sectionPercent = 50;
  } else if (name == "wide") {
    // Every section performed as a whole, sections of about 48 paragraphs.
    s.procs = 65535;
    s.sectionPercent = 100;
    s.sectionParas = 48;
  } else if (name == "limit") {
    // Single-paragraph ranges everywhere: as many perform numbers as the
    // 16-bit map holds (65,022 pairs and the entry point's).
    s.procs = 65535;
    s.blockSize = 1;
    s.labelPercent = 0;
    s.extraPerforms = 300;
  } else if (name == "increasing") {
    s.procs = 65535;
    s.increasing = true;
  } else {
    return false;
  }
  shape = s;
  return true;
}

}  // namespace vetaid::bench
