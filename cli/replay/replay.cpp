// The replay of a call script and the result document; see replay.h.
#include "cli/replay/replay.h"

#include <cstring>
#include <vector>

#include "vetaid.h"

namespace vetaid::replay {

namespace {

// The result document, written key by key.
class Document {
 public:
  // The first key opens the object and later ones put a comma after the previous value, so exactly
  // one value must be written between two keys.
  void key(const char* name) {
    out_ += first_ ? "{\n  \"" : ",\n  \"";
    first_ = false;
    out_ += name;
    out_ += "\": ";
  }
  void number(uint64_t v) { out_ += std::to_string(v); }
  void null() { out_ += "null"; }
  void raw(const char* text) { out_ += text; }
  void list(const std::vector<uint32_t>& items) {
    out_ += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ", ";
      number(items[i]);
    }
    out_ += ']';
  }
  // Records of a list, one per line.
  void records(const std::vector<std::string>& lines) {
    // An empty list stays on the key's line; otherwise the brackets enclose one indented line per
    // record, with no comma after the last.
    if (lines.empty()) {
      out_ += "[]";
      return;
    }
    out_ += "[\n";
    for (size_t i = 0; i < lines.size(); ++i) {
      out_ += "    " + lines[i];
      out_ += i + 1 < lines.size() ? ",\n" : "\n";
    }
    out_ += "  ]";
  }
  // Adds only the closing brace, as the opening one comes from the first key.
  std::string finish() { return out_ + "\n}\n"; }

 private:
  std::string out_;
  bool first_ = true;
};

std::string num(uint64_t v) { return std::to_string(v); }

// Copies the two bytes instead of casting the pointer, since a byte buffer promises no alignment
// for a uint16_t. The value is in the host's byte order.
uint16_t entry_word(const std::vector<unsigned char>& records, uint32_t i, size_t offset) {
  uint16_t v;
  std::memcpy(&v, &records[size_t(i) * ENTRY_RECORD_SIZE + offset], 2);
  return v;
}

// A null list gives "[]", just like an empty one; a caller that has to tell them apart must test
// the pointer first.
std::string list_text(const IndexList* list) {
  std::string s = "[";
  for (uint32_t i = 0; list && i < list->count; ++i) {
    if (i) s += ", ";
    s += num(list->items[i]);
  }
  return s + "]";
}

// Both argument words are read up front, whether or not the operation uses them. Only
// fini_goto_prfm_list and prfm_map have their results kept; what the other exports return is
// dropped.
void call(const ReplayApi& api, const ScriptCall& c, std::vector<uint32_t>& mapped, int64_t& performCount) {
  const uint32_t a = c.args[0], b = c.args[1];
  switch (c.op) {
    case Op::init_pridx: api.init_pridx(a); break;
    case Op::init_goto_prfm_list: api.init_goto_prfm_list(); break;
    case Op::start_sect: api.start_sect(a, b); break;
    case Op::start_para: api.start_para(a, b); break;
    case Op::add_label: api.add_label(a, b); break;
    case Op::end_para: api.end_para(); break;
    case Op::end_sect: api.end_sect(); break;
    case Op::end_seg: api.end_seg(); break;
    case Op::add_goto: api.add_goto(a); break;
    case Op::add_perform: api.add_perform(a, b); break;
    case Op::flag_exitprog: api.flag_exitprog(); break;
    case Op::alter_start_proc: api.alter_start_proc(a); break;
    case Op::alter_end_proc: api.alter_end_proc(); break;
    case Op::fini_goto_prfm_list: performCount = api.fini_goto_prfm_list(a); break;
    case Op::prfm_map: mapped.push_back(api.prfm_map(a, b)); break;
    case Op::entry:
    case Op::analyse_performs: break;  // handled by replay_run
  }
}

}  // namespace

bool replay_api_complete(const ReplayApi& api) noexcept {
  // The graph exports are left out on purpose: replay_run tests those itself and goes without the
  // graph when one is null.
  const void* required[] = {
      reinterpret_cast<const void*>(api.init_pridx), reinterpret_cast<const void*>(api.init_goto_prfm_list),
      reinterpret_cast<const void*>(api.start_sect), reinterpret_cast<const void*>(api.start_para),
      reinterpret_cast<const void*>(api.add_label), reinterpret_cast<const void*>(api.end_para),
      reinterpret_cast<const void*>(api.end_sect), reinterpret_cast<const void*>(api.end_seg),
      reinterpret_cast<const void*>(api.add_goto), reinterpret_cast<const void*>(api.add_perform),
      reinterpret_cast<const void*>(api.flag_exitprog), reinterpret_cast<const void*>(api.alter_start_proc),
      reinterpret_cast<const void*>(api.alter_end_proc), reinterpret_cast<const void*>(api.fini_goto_prfm_list),
      reinterpret_cast<const void*>(api.prfm_map), reinterpret_cast<const void*>(api.analyse_performs),
      reinterpret_cast<const void*>(api.perform_set_is_empty),
      reinterpret_cast<const void*>(api.perform_set_choose_one_deleting),
      reinterpret_cast<const void*>(api.point_pfmset), reinterpret_cast<const void*>(api.get_perform_info),
      reinterpret_cast<const void*>(api.get_proct_info), reinterpret_cast<const void*>(api.get_perform_count),
      reinterpret_cast<const void*>(api.get_perform_range), reinterpret_cast<const void*>(api.get_perform_label),
      reinterpret_cast<const void*>(api.perform_analysis_fini),
  };
  for (const void* p : required)
    if (!p) return false;
  return true;
}

void replay_collect(const ReplayApi& api, const Script& script, std::vector<unsigned char>& records,
                    std::vector<uint32_t>& mapped, int64_t& performCount) {
  // The export returns 32 unsigned bits, so in an int64_t every real count is non-negative and -1
  // can only mean that no count was recorded.
  performCount = -1;
  for (const ScriptCall& c : script.calls) {
    if (c.op == Op::analyse_performs) break;
    if (c.op == Op::entry) {
      // The record's field is two bytes wide, so only the low 16 bits survive: 65537 would be
      // stored as 1.
      uint16_t start = uint16_t(c.args[0]);
      // An offset stays valid when the resize moves the buffer, where a pointer would not. With
      // 212-byte records the third entry starts at 424.
      size_t at = records.size();
      records.resize(at + ENTRY_RECORD_SIZE, 0);
      std::memcpy(&records[at + ENTRY_START_PROC], &start, 2);
    } else {
      call(api, c, mapped, performCount);
    }
  }
}

std::string replay_run(const ReplayApi& api, const Script& script) {
  std::vector<uint32_t> mapped;
  int64_t performCount = -1;
  std::vector<unsigned char> records;
  // Saves reallocations only; the number of entries is taken below from the bytes actually
  // collected.
  records.reserve(size_t(script.entryCount) * ENTRY_RECORD_SIZE);
  replay_collect(api, script, records, mapped, performCount);
  uint32_t entries = uint32_t(records.size() / ENTRY_RECORD_SIZE);
  bool analysed = script.analysed;
  // Reads the mode from the last call, so an analysed script has to end with its analyse_performs
  // line.
  uint32_t mode = analysed ? script.calls.back().args[0] : 0;
  uint32_t result = 0;
  uint16_t exitCount = 0;
  // The records are passed as a writable buffer, and performNo and isolated are read back from it
  // below, so it must stay unchanged in size until the entries are printed.
  if (analysed) result = api.analyse_performs(records.data(), entries, int32_t(mode), &exitCount);

  // The graph calls of mode 0, in the compiler's order.
  bool graphRun = analysed && mode == 0 && api.create_perform_graph && api.add_entry_points &&
                  api.get_graph_size && api.dispose_graph && api.resolve_recursive && api.set_goback_pfm_info;
  void* graph = nullptr;
  uint32_t entryNode = 0, graphSize = 0;
  std::vector<unsigned char> goback;
  if (graphRun) {
    graph = api.create_perform_graph();
    entryNode = api.add_entry_points(graph, records.data(), entries);
    api.resolve_recursive(graph, entryNode);
    graphSize = api.get_graph_size(graph);
    // The extra byte keeps the buffer non-empty, so data() is a real address even for a graph of
    // size 0. The 0xFF fill makes a byte that the call leaves alone print as 255.
    goback.assign(size_t(graphSize) + 1, 0xFF);
    api.set_goback_pfm_info(graph, entryNode, goback.data());
  }

  Document doc;
  doc.key("performCount");
  if (performCount < 0) doc.null(); else doc.number(uint64_t(performCount));
  doc.key("prfm_map");
  doc.list(mapped);
  doc.key("mode");
  if (analysed) doc.number(mode); else doc.null();
  doc.key("result");
  if (analysed) doc.number(result); else doc.null();
  doc.key("exitCount");
  // The exit count is reported only for a non-zero mode; in mode 0 it is null even though the call
  // was given a place to store it.
  if (analysed && mode != 0) doc.number(exitCount); else doc.null();

  std::vector<std::string> lines;
  for (uint32_t i = 0; i < entries; ++i) {
    const unsigned char* r = &records[size_t(i) * ENTRY_RECORD_SIZE];
    std::string line = "{\"startProc\": " + num(entry_word(records, i, ENTRY_START_PROC)) + ", \"performNo\": ";
    // Without an analysis the field still holds the zero it was created with, so null is printed
    // to keep it from passing for a result.
    line += analysed ? num(entry_word(records, i, ENTRY_PERFORM_NO)) : "null";
    line += ", \"isolated\": ";
    line += analysed ? num(r[ENTRY_ISOLATED]) : "null";
    lines.push_back(line + "}");
  }
  doc.key("entries");
  doc.records(lines);

  lines.clear();
  if (script.procCount > 0) {
    for (uint32_t p = 0; p < script.procCount; ++p) {
      ProcEntry e;
      api.get_proct_info(p, &e);
      // Before the analysis the first word is the GO TO list's address.
      std::string line = "{\"flags\": " + num(e.flags) + ", \"labelNo\": ";
      line += analysed ? num(e.labelNo) : "null";
      line += ", \"exitNo\": " + num(e.exitNo) + ", \"performList\": " + list_text(e.performList) + "}";
      lines.push_back(line);
    }
  }
  doc.key("procs");
  doc.records(lines);

  doc.key("ranges");
  if (analysed) {
    lines.clear();
    // Relies on fini_goto_prfm_list having run in every analysed script: a count still at -1 would
    // convert to 4294967295 rounds.
    for (uint32_t r = 0; r < uint32_t(performCount); ++r) {
      PerformRange rec;
      api.get_perform_info(r, &rec);
      std::string line = "{\"procList\": ";
      // Here a missing list stays distinguishable: null for no list, "[]" for an empty one.
      line += rec.procList ? list_text(rec.procList) : "null";
      line += ", \"labels\": ";
      // Labels are listed one by one only in mode 0 and for a range that carries its own number.
      // Range 2 with rangeNo 2 and memberCount 3 asks for labels 0 to 2 and prints an array; with
      // rangeNo 0 it prints the plain number in rec.labels.
      if (mode == 0 && rec.memberCount >= 1 && rec.rangeNo == r) {
        line += '[';
        for (uint32_t i = 0; i < rec.memberCount; ++i) line += (i ? ", " : "") + num(api.get_perform_label(r, i));
        line += ']';
      } else {
        line += num(rec.labels);
      }
      line += ", \"rangeNo\": " + num(rec.rangeNo) + ", \"memberCount\": " + num(rec.memberCount) +
              ", \"start_idx\": " + num(rec.start_idx) + ", \"end_idx\": " + num(rec.end_idx) + "}";
      lines.push_back(line);
    }
    doc.records(lines);
  } else {
    doc.null();
  }

  doc.key("performSet");
  if (analysed) {
    void* set = nullptr;
    void* ranges = nullptr;
    void* procs = nullptr;
    // Only the set is used, but the call goes through the table with all three outputs supplied.
    api.point_pfmset(&set, &ranges, &procs);
    std::vector<uint32_t> members;
    // A null set leaves the vector empty and prints as "[]"; otherwise the members are copied in
    // their stored order.
    if (auto* ps = static_cast<const IndexSet*>(set)) members.assign(ps->items, ps->items + ps->size);
    doc.list(members);
  } else {
    doc.null();
  }

  doc.key("graph");
  if (graphRun) {
    doc.raw("{\"entry\": ");
    doc.number(entryNode);
    doc.raw(", \"size\": ");
    doc.number(graphSize);
    doc.raw(", \"goback\": ");
    // Widens the bytes to integers so that they print as numbers, and stops at graphSize to leave
    // out the extra byte.
    doc.list(std::vector<uint32_t>(goback.begin(), goback.begin() + graphSize));
    doc.raw("}");
  } else {
    doc.null();
  }

  // Cleanup comes after the last read, because the lists and sets above are reached through
  // pointers the library handed out, while the document holds its own text. The graph goes first,
  // before the analysis is closed.
  if (graph) api.dispose_graph(graph);
  api.perform_analysis_fini();
  return doc.finish();
}

}  // namespace vetaid::replay
