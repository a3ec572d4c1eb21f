// Byte strings read as programs of the analysis; see program_bytes.h.
#include "fuzz/analysis/program_bytes.h"

#include <algorithm>

namespace vetaid::fuzzing {

namespace {

using replay::Op;

// Reads the input; past its end every byte is 0, so a short input gives a
// small, plain program rather than no program.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // A number below n (n >= 1), from one byte or two as n needs.
  uint32_t below(uint32_t n) {
    uint32_t v = byte();
    if (n > 256) v = (v << 8) | byte();
    return v % n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class Builder {
 public:
  Builder(const uint8_t* data, size_t size) : in_(data, size) {}

  replay::Script build() {
    uint32_t b = in_.byte();
    n_ = 2 + b % 48;
    if ((b & 0xC0) == 0xC0) n_ = 2 + (b % 48) * 16 + in_.byte();  // up to about 1000 procedures
    uint32_t entries = std::min<uint32_t>(1 + in_.byte() % 3, n_);
    uint32_t m = in_.byte();
    uint32_t mode = m % 8 < 5 ? 0 : m % 8 - 4;  // mostly 0, the mode with groups and the graph
    bool analyse = (m >> 3) % 32 != 31;

    add(Op::init_pridx, n_);
    add(Op::init_goto_prfm_list);
    for (p_ = 0; p_ < n_; ++p_) procedure();
    uint32_t e = in_.byte();
    if ((e & 1) && paraOpen_) add(Op::end_para);
    if ((e & 2) && sectOpen_) add(Op::end_sect);
    if (!(e & 4)) {
      end_segment();
      for (uint32_t k = (e >> 3) % 4; k-- > 0;) alter_block();
    }
    add(Op::fini_goto_prfm_list, entries + in_.byte() % 3);
    for (uint32_t i = 0; i < entries; ++i) {
      uint32_t s = in_.byte();
      add(Op::entry, i == 0 && s % 8 != 0 ? 0 : in_.below(n_));
    }
    if (analyse) add(Op::analyse_performs, mode);
    script_.procCount = n_;
    script_.entryCount = entries;
    script_.finished = true;
    script_.analysed = analyse;
    return std::move(script_);
  }

 private:
  void add(Op op, uint32_t a = 0, uint32_t b = 0) {
    script_.calls.push_back({op, {a, b}, uint32_t(script_.calls.size() + 1)});
  }

  // A procedure near the current one, or (high bit) anywhere.
  uint32_t target() {
    uint32_t t = in_.byte();
    if (t & 0x80) return in_.below(n_);
    int64_t q = int64_t(p_) + int64_t(t & 0x3F) - 16;
    return uint32_t(((q % n_) + n_) % n_);
  }

  // PERFORM start THRU end: mostly a short forward range, sometimes any pair.
  void pair(uint32_t& start, uint32_t& end) {
    start = target();
    uint32_t span = in_.byte() % 8;
    end = span >= 6 ? target() : std::min(start + span, n_ - 1);
  }

  void procedure() {
    uint32_t k = in_.byte();
    uint32_t reach = (k >> 2) % 4 != 0;
    switch (k % 4) {
      case 0:
        add(Op::start_sect, p_, reach);
        sectOpen_ = true;
        break;
      case 3:
        if (p_ > 0) {
          add(Op::add_label, p_, reach);
          break;
        }
        [[fallthrough]];
      default:
        add(Op::start_para, p_, reach);
        paraOpen_ = true;
        break;
    }
    for (uint32_t s = (k >> 4) % 6; s-- > 0;) statement();
    uint32_t e = in_.byte();
    if ((e & 1) && paraOpen_) {
      add(Op::end_para);
      paraOpen_ = false;
    }
    if ((e & 2) && sectOpen_) {
      add(Op::end_sect);
      sectOpen_ = false;
    }
    if ((e >> 2) % 8 == 7) {
      end_segment();
      for (uint32_t a = (e >> 5) % 3; a-- > 0;) alter_block();
    }
  }

  void statement() {
    uint32_t s = in_.byte() % 16;
    uint32_t a, b;
    if (s < 5 || s == 14) {
      add(Op::add_goto, target());
    } else if (s < 12) {
      pair(a, b);
      add(Op::add_perform, a, b);
    } else if (s == 12) {
      add(Op::flag_exitprog);
    } else if (s == 13) {
      pair(a, b);
      add(Op::prfm_map, a, b);
    } else {
      add(Op::add_perform, p_, p_);  // a procedure that performs itself
    }
  }

  void end_segment() {
    add(Op::end_seg);
    paraOpen_ = sectOpen_ = false;
  }

  // ALTER targets for any procedure, closed or not yet started; only while
  // no procedure is current.
  void alter_block() {
    add(Op::alter_start_proc, in_.below(n_));
    for (uint32_t t = 1 + in_.byte() % 3; t-- > 0;) add(Op::add_goto, target());
    add(Op::alter_end_proc);
  }

  Reader in_;
  replay::Script script_;
  uint32_t n_ = 0;
  uint32_t p_ = 0;
  bool paraOpen_ = false, sectOpen_ = false;
};

}  // namespace

replay::Script program_from_bytes(const uint8_t* data, size_t size) { return Builder(data, size).build(); }

std::string program_text(const replay::Script& script) {
  std::string text;
  text.reserve(script.calls.size() * 16);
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

}  // namespace vetaid::fuzzing
