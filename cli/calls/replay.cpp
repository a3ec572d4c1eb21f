// The replay of a call script and the result document; see replay.h.
#include "cli/calls/replay.h"

#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vetaid.h"

namespace vetaid::replay {

namespace {

// The result document, written key by key.
class Document {
 public:
  // The comma that ends the previous value is written by the next key, so each key must get one
  // value before another key() follows. The first key opens the object instead. Names are copied
  // unescaped.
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
  // Only key() writes the opening brace, so at least one key must come before this closes the
  // object.
  std::string finish() { return out_ + "\n}\n"; }

 private:
  std::string out_;
  bool first_ = true;
};

std::string num(uint64_t v) { return std::to_string(v); }

// Reads the 16-bit field `offset` bytes into record `i`. The records lie in a plain byte vector,
// so the value is copied out with memcpy; a cast pointer could be misaligned. `i` must be below
// the number of records.
uint16_t entry_word(const std::vector<unsigned char>& records, uint32_t i, size_t offset) {
  uint16_t v;
  std::memcpy(&v, &records[size_t(i) * ENTRY_RECORD_SIZE + offset], 2);
  return v;
}

std::string list_text(const IndexList* list) {
  std::string s = "[";
  // A null list runs no round and gives "[]", the same text as an empty one.
  for (uint32_t i = 0; list && i < list->count; ++i) {
    if (i) s += ", ";
    s += num(list->items[i]);
  }
  return s + "]";
}

// Calls `fn` with the first arguments of a script line, converted to its
// parameter types; its result as a 32-bit word (0 for none).
template <typename R, typename... A, size_t... I>
uint32_t call_with(R (*fn)(A...) noexcept, const uint32_t* args, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    // The conversion narrows to the parameter type: an argument 0x12345 reaches a uint16_t
    // parameter as 0x2345. Words beyond the parameter count are not passed.
    fn(A(args[I])...);
    return 0;
  } else {
    return uint32_t(fn(A(args[I])...));
  }
}
template <typename R, typename... A>
uint32_t call_with(R (*fn)(A...) noexcept, const uint32_t* args) {
  return call_with(fn, args, std::index_sequence_for<A...>{});
}

// Makes one collection call. The switch gets a case for each export of the collection family; for
// the other families REPLAY_CASE expands to nothing. `mapped` and `performCount` change only for
// prfm_map and fini_goto_prfm_list; other results are dropped.
void call(const ReplayApi& api, const ScriptCall& c, std::vector<uint32_t>& mapped, int64_t& performCount) {
  uint32_t result = 0;
  switch (c.op) {
#define REPLAY_CASE(family, ret, name, params) \
  REPLAY_IF_##family(case Op::name : result = call_with(api.name, c.args); break;)
    VETAID_PERFORM_EXPORTS(REPLAY_CASE)
#undef REPLAY_CASE
    case Op::entry:
    case Op::analyse_performs:
      return;  // handled by replay_collect and replay_run
  }
  if (c.op == Op::fini_goto_prfm_list) performCount = result;
  if (c.op == Op::prfm_map) mapped.push_back(result);
}

// Every export of the table with its address and whether it belongs to the
// perform graph.
struct ApiSlot {
  const void* address;
  bool graph;
};
// Built from the export list, so an export added there is checked without a change here. The cast
// to const void* lets function pointers of different types share one vector.
std::vector<ApiSlot> api_slots(const ReplayApi& api) {
  return {
#define REPLAY_SLOT(family, ret, name, params) \
  {reinterpret_cast<const void*>(api.name), std::string_view(#family) == "graph"},
      VETAID_PERFORM_EXPORTS(REPLAY_SLOT)
#undef REPLAY_SLOT
  };
}

// Looks only at the slots whose family matches `graph`; one null slot among them is enough for
// false. With part of the graph exports missing, the whole graph therefore counts as absent.
bool slots_present(const ReplayApi& api, bool graph) noexcept {
  for (const ApiSlot& slot : api_slots(api))
    if (slot.graph == graph && !slot.address) return false;
  return true;
}

// What a replay's calls returned, kept for the document.
struct Run {
  std::vector<unsigned char> records;  // the entry-point records
  std::vector<uint32_t> mapped;        // results of the prfm_map lines
  int64_t performCount = -1;           // of fini_goto_prfm_list; -1 without one
  uint32_t entries = 0;
  bool analysed = false;
  uint32_t mode = 0, result = 0;
  uint16_t exitCount = 0;
  PerformGraph* graph = nullptr;       // mode 0 with a perform graph
  uint32_t entryNode = 0, graphSize = 0;
  std::vector<unsigned char> goback;
};

// Makes every call of the script: collection, analyse_performs and, in mode
// 0, the graph calls in the compiler's order. The graph stays for the queries.
void run_calls(const ReplayApi& api, const Script& script, Run& run) {
  run.records.reserve(size_t(script.entryCount) * ENTRY_RECORD_SIZE);
  replay_collect(api, script, run.records, run.mapped, run.performCount);
  run.entries = uint32_t(run.records.size() / ENTRY_RECORD_SIZE);
  run.analysed = script.analysed;
  // script_parse refuses a call after analyse_performs, so in an analysed script the last call is
  // that one and args[0] is MODE.
  run.mode = run.analysed ? script.calls.back().args[0] : 0;
  if (run.analysed) run.result = api.analyse_performs(run.records.data(), run.entries, int32_t(run.mode), &run.exitCount);
  // `graph` stays null on this return, which makes replay_run skip dispose_graph and the document
  // show null.
  if (!run.analysed || run.mode != 0 || !replay_graph_complete(api)) return;
  run.graph = api.create_perform_graph();
  run.entryNode = api.add_entry_points(run.graph, run.records.data(), run.entries);
  api.resolve_recursive(run.graph, run.entryNode);
  run.graphSize = api.get_graph_size(run.graph);
  // Sized only after resolve_recursive has run and the size has been read. The extra byte gives
  // the call a buffer even for an empty graph and is left out of the document; a byte that the
  // call does not write shows as 255.
  run.goback.assign(size_t(run.graphSize) + 1, 0xFF);
  api.set_goback_pfm_info(run.graph, run.entryNode, run.goback.data());
}

void write_results(Document& doc, const Run& run) {
  doc.key("performCount");
  if (run.performCount < 0) doc.null(); else doc.number(uint64_t(run.performCount));
  doc.key("prfm_map");
  doc.list(run.mapped);
  doc.key("mode");
  if (run.analysed) doc.number(run.mode); else doc.null();
  doc.key("result");
  if (run.analysed) doc.number(run.result); else doc.null();
  doc.key("exitCount");
  if (run.analysed && run.mode != 0) doc.number(run.exitCount); else doc.null();
}

void write_entries(Document& doc, const Run& run) {
  std::vector<std::string> lines;
  for (uint32_t i = 0; i < run.entries; ++i) {
    std::string line = "{\"startProc\": " + num(entry_word(run.records, i, ENTRY_START_PROC)) + ", \"performNo\": ";
    // Without the analysis these fields are still the zeros from replay_collect; null keeps them
    // from passing for results.
    line += run.analysed ? num(entry_word(run.records, i, ENTRY_PERFORM_NO)) : "null";
    line += ", \"isolated\": ";
    line += run.analysed ? num(run.records[size_t(i) * ENTRY_RECORD_SIZE + ENTRY_ISOLATED]) : "null";
    lines.push_back(line + "}");
  }
  doc.key("entries");
  doc.records(lines);
}

void write_procs(Document& doc, const ReplayApi& api, const Script& script, const Run& run) {
  std::vector<std::string> lines;
  for (uint32_t p = 0; p < script.procCount; ++p) {
    ProcEntry e;
    api.get_proct_info(p, &e);
    // Before the analysis the first word is the GO TO list's address.
    std::string line = "{\"flags\": " + num(e.flags) + ", \"labelNo\": ";
    line += run.analysed ? num(e.labelNo) : "null";
    line += ", \"exitNo\": " + num(e.exitNo) + ", \"performList\": " + list_text(e.performList) + "}";
    lines.push_back(line);
  }
  doc.key("procs");
  doc.records(lines);
}

// One range record: a mode-0 group leader shows its label slice.
std::string range_line(const ReplayApi& api, const Run& run, uint32_t r) {
  PerformRange rec;
  api.get_perform_info(r, &rec);
  std::string line = "{\"procList\": ";
  line += rec.procList ? list_text(rec.procList) : "null";
  line += ", \"labels\": ";
  // The labels are listed only when the record names itself as its group: record 4 with rangeNo 4
  // and memberCount 3 asks for get_perform_label(4, 0) to (4, 2). With rangeNo 2, or in another
  // mode, the plain value of `labels` is printed.
  if (run.mode == 0 && rec.memberCount >= 1 && rec.rangeNo == r) {
    line += '[';
    for (uint32_t i = 0; i < rec.memberCount; ++i) line += (i ? ", " : "") + num(api.get_perform_label(r, i));
    line += ']';
  } else {
    line += num(rec.labels);
  }
  return line + ", \"rangeNo\": " + num(rec.rangeNo) + ", \"memberCount\": " + num(rec.memberCount) +
         ", \"start_idx\": " + num(rec.start_idx) + ", \"end_idx\": " + num(rec.end_idx) + "}";
}

void write_ranges(Document& doc, const ReplayApi& api, const Run& run) {
  doc.key("ranges");
  if (!run.analysed) return doc.null();
  std::vector<std::string> lines;
  // performCount cannot be -1 here, because analyse_performs is accepted only after
  // fini_goto_prfm_list. The cast would otherwise turn -1 into 4294967295 rounds.
  for (uint32_t r = 0; r < uint32_t(run.performCount); ++r) lines.push_back(range_line(api, run, r));
  doc.records(lines);
}

void write_perform_set(Document& doc, const ReplayApi& api, const Run& run) {
  doc.key("performSet");
  if (!run.analysed) return doc.null();
  IndexSet* set = nullptr;
  PerformRange* ranges = nullptr;
  ProcEntry* procs = nullptr;
  // The call fills three pointers, of which only the set is used here. If it stays null, the list
  // is empty.
  api.point_pfmset(&set, &ranges, &procs);
  std::vector<uint32_t> members;
  if (set) members.assign(set->items, set->items + set->size);
  doc.list(members);
}

void write_graph(Document& doc, const Run& run) {
  doc.key("graph");
  if (!run.graph) return doc.null();
  doc.raw("{\"entry\": ");
  doc.number(run.entryNode);
  doc.raw(", \"size\": ");
  doc.number(run.graphSize);
  doc.raw(", \"goback\": ");
  doc.list(std::vector<uint32_t>(run.goback.begin(), run.goback.begin() + run.graphSize));
  doc.raw("}");
}

}  // namespace

bool replay_api_complete(const ReplayApi& api) noexcept { return slots_present(api, false); }

bool replay_graph_complete(const ReplayApi& api) noexcept { return slots_present(api, true); }

void replay_collect(const ReplayApi& api, const Script& script, std::vector<unsigned char>& records,
                    std::vector<uint32_t>& mapped, int64_t& performCount) {
  performCount = -1;
  for (const ScriptCall& c : script.calls) {
    if (c.op == Op::analyse_performs) break;
    if (c.op == Op::entry) {
      // Fits 16 bits, as the parser accepts only numbers below a procedure count of at most 65535.
      uint16_t start = uint16_t(c.args[0]);
      size_t at = records.size();
      records.resize(at + ENTRY_RECORD_SIZE, 0);
      std::memcpy(&records[at + ENTRY_START_PROC], &start, 2);
    } else {
      call(api, c, mapped, performCount);
    }
  }
}

// Every slot but the graph's must be filled, since they are called unchecked. The writers that
// take `api` still read the library's state, so perform_analysis_fini has to stay behind them;
// write_graph needs only the copies in `run`. The document is text of its own and outlives the
// release.
std::string replay_run(const ReplayApi& api, const Script& script) {
  Run run;
  run_calls(api, script, run);
  Document doc;
  write_results(doc, run);
  write_entries(doc, run);
  write_procs(doc, api, script, run);
  write_ranges(doc, api, run);
  write_perform_set(doc, api, run);
  write_graph(doc, run);
  if (run.graph) api.dispose_graph(run.graph);
  api.perform_analysis_fini();
  return doc.finish();
}

}  // namespace vetaid::replay
