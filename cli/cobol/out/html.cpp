// The HTML page of a vetaid-cobol run. The page is a fixed shell (style
// sheet and script built into the program from cli/cobol/html/) and data:
// one JSON block for the overview and one per program, which the script
// turns into a section only when it is scrolled to or linked, so that a page
// of a few hundred programs opens at once. Every text reaches the page as a
// JSON string and is put in with textContent; only dot's SVG goes in as
// markup.
#include "cli/cobol/out/html.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "cli/cobol/out/html_assets.h"
#include "cli/cobol/out/report_parts.h"

namespace vetaid::cobol {

namespace {

constexpr uint16_t NONE16 = 0xFFFF;

std::string proc_name(const Program& prog, uint32_t p) { return facts_proc_name(prog, p); }

int entry_index(const Program& prog, const Results& res, uint32_t k) {
  for (size_t i = 0; i < prog.entries.size() && i < res.entryPerform.size(); ++i)
    if (res.entryPerform[i] == k) return int(i);
  return -1;
}

std::string range_name(const Program& prog, const Results& res, uint32_t k) {
  return facts_range_name(prog, res, k);
}

// The procedures that PERFORM start THRU end names: start up to the last
// procedure of end.
bool in_span(const Program& prog, const RangeResult& r, uint32_t p) {
  uint32_t last = r.end < prog.procs.size() ? prog.procs[r.end].lastProc : r.end;
  if (last == NONE16 || last < r.end) last = r.end;
  return p >= r.start && p <= last;
}

// Text for HTML element content.
std::string html_text(std::string_view s) {
  std::string o;
  for (char c : s) {
    if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else if (c == '&') o += "&amp;";
    else if (c == '"') o += "&quot;";
    else o += c;
  }
  return o;
}

void put_utf8(std::string& o, uint32_t cp) {
  if (cp < 0x80) {
    o += char(cp);
  } else if (cp < 0x800) {
    o += char(0xC0 | (cp >> 6));
    o += char(0x80 | (cp & 0x3F));
  } else {
    o += char(0xE0 | (cp >> 12));
    o += char(0x80 | ((cp >> 6) & 0x3F));
    o += char(0x80 | (cp & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at s[i] (2 to 4), or 0.
size_t utf8_length(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t j = 1; j < n; ++j)
    if ((static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) return 0;
  unsigned char d = static_cast<unsigned char>(s[i + 1]);
  if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90))
    return 0;
  return n;
}

// A small writer of the page's JSON: the commas are put in as values are
// added.
struct Json {
  std::string o;
  std::vector<bool> first{true};
  bool afterKey = false;
  void value() {
    if (afterKey) {
      afterKey = false;
    } else {
      if (!first.back()) o += ',';
      first.back() = false;
    }
  }
  Json& key(const char* k) {
    value();
    o += '"';
    o += k;
    o += "\":";
    afterKey = true;
    return *this;
  }
  Json& str(std::string_view s) {
    value();
    o += html_json_string(s);
    return *this;
  }
  Json& num(int64_t v) {
    value();
    o += std::to_string(v);
    return *this;
  }
  Json& boolean(bool v) {
    value();
    o += v ? "true" : "false";
    return *this;
  }
  Json& open(char c) {
    value();
    o += c;
    first.push_back(true);
    return *this;
  }
  Json& obj() { return open('{'); }
  Json& arr() { return open('['); }
  Json& end_obj() {
    o += '}';
    first.pop_back();
    return *this;
  }
  Json& end_arr() {
    o += ']';
    first.pop_back();
    return *this;
  }
};

std::string dot_escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    if (c == '\n') {
      o += "\\n";
      continue;
    }
    o += c;
  }
  return o;
}

// Source lines of the file, without line ends. Line i + 1 is out[i].
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t b = 0;
  while (b < text.size()) {
    size_t e = text.find('\n', b);
    if (e == std::string_view::npos) e = text.size();
    std::string_view l = text.substr(b, e - b);
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.remove_suffix(1);
    out.push_back(l);
    b = e + 1;
  }
  return out;
}

// The lines of the program's procedure division in its own file: from the
// division header up to the next program that starts after it.
std::pair<uint32_t, uint32_t> listing_span(const ScanResult& scan, const Program& prog, uint32_t lineCount) {
  uint32_t first = prog.procLine ? prog.procLine : prog.line;
  if (first == 0) first = 1;
  uint32_t last = lineCount;
  for (const Program& q : scan.programs)
    if (&q != &prog && q.file == prog.file && q.line > first && q.line - 1 < last) last = q.line - 1;
  return {first, std::max(first, last)};
}

// The program's name, its files and the lines of its procedure division.
void write_source(Json& j, const ScanResult& scan, const Program& prog) {
  j.key("name").str(prog.name);
  j.key("file").str(scan.files.empty() ? std::string() : scan.files[0]);
  j.key("line").num(prog.line);
  j.key("files").arr();
  for (const std::string& f : scan.files) j.str(f);
  j.end_arr();

  std::vector<std::string_view> lines;
  if (prog.file < scan.texts.size()) lines = split_lines(scan.texts[prog.file]);
  auto [first, last] = listing_span(scan, prog, uint32_t(lines.size()));
  j.key("first").num(first);
  j.key("src").arr();
  for (uint32_t l = first; l <= last && l <= lines.size(); ++l) j.str(lines[l - 1]);
  j.end_arr();
}

// Procedures: name, kind, file, line, unreachable.
void write_procs(Json& j, const Program& prog, const HtmlFacts& facts) {
  static const char* const kinds[] = {"section", "paragraph", "label", "end"};
  std::vector<bool> unreachable(prog.procs.size());
  for (uint16_t q : facts.unreachable)
    if (q < unreachable.size()) unreachable[q] = true;
  j.key("procs").arr();
  for (uint32_t q = 0; q < prog.realProcs && q < prog.procs.size(); ++q) {
    const Procedure& pr = prog.procs[q];
    j.arr().str(proc_name(prog, q)).str(kinds[int(pr.kind)]).num(pr.file).num(pr.line).num(unreachable[q]);
    j.end_arr();
  }
  j.end_arr();
}

// The GO TO statements: from, target, file, line, altered.
void write_gotos(Json& j, const Program& prog) {
  j.key("gotos").arr();
  for (const GotoRef& g : prog.gotos) {
    j.arr().num(g.from).num(g.target).num(g.file).num(g.line).num(g.altered).end_arr();
  }
  j.end_arr();
}

// The PERFORM statements of a range, one per file and line.
void write_range_performs(Json& j, const Program& prog, const RangeResult& r) {
  j.key("perf").arr();
  std::set<std::pair<uint16_t, uint32_t>> seen;
  for (const PerformRef& pr : prog.performs)
    if (pr.start == r.start && pr.end == r.end && seen.insert({pr.file, pr.line}).second)
      j.arr().num(pr.file).num(pr.line).end_arr();
  j.end_arr();
}

// The procedures a range runs through, and those of them outside its span.
void write_range_body(Json& j, const Program& prog, const Results& res, uint32_t k) {
  const RangeResult& r = res.ranges[k];
  uint32_t more = 0;
  std::vector<uint16_t> body = report::body_shown(prog, res, k, more);
  std::sort(body.begin(), body.end());
  body.erase(std::remove_if(body.begin(), body.end(), [&](uint16_t q) { return q >= prog.realProcs; }), body.end());
  j.key("body").arr();
  for (uint16_t q : body) j.num(q);
  j.end_arr();
  j.key("outside").arr();
  if (entry_index(prog, res, k) < 0)
    for (uint16_t q : body)
      if (!in_span(prog, r, q)) j.num(q);
  j.end_arr();
  j.key("bodyMore").num(more);
}

// One range's object: what the tool found and what the library answered.
void write_range(Json& j, const Program& prog, const Results& res, uint32_t k, const HtmlFacts& facts,
                 const std::map<uint32_t, uint32_t>& compOf) {
  const RangeResult& r = res.ranges[k];
  const HtmlRangeFacts* f = k < facts.ranges.size() ? &facts.ranges[k] : nullptr;
  j.obj();
  j.key("k").num(k);
  j.key("name").str(range_name(prog, res, k));
  j.key("entry").boolean(entry_index(prog, res, k) >= 0);
  j.key("reached").boolean(r.processed);
  write_range_performs(j, prog, r);
  write_range_body(j, prog, res, k);
  j.key("canEnd").num(f ? f->canEnd : -1);
  j.key("returns").num(f ? f->returns : -1);
  j.key("backwards").boolean(f && f->backwards);
  j.key("rec").boolean(f && f->recursive);
  j.key("esc").arr();
  if (f)
    for (uint32_t g : f->escapes) j.num(g);
  j.end_arr();
  // The library's answers: what the compiler is told.
  j.key("libExit").num(r.processed ? r.canExit : -1);
  j.key("group").num(r.processed && (r.rangeNo != k || r.memberCount > 0) ? int64_t(r.rangeNo) : -1);
  j.key("groupSize").num(r.processed && r.rangeNo == k ? r.memberCount : 0);
  auto c = compOf.find(k);
  j.key("comp").num(c == compOf.end() ? -1 : int64_t(c->second));
  j.end_obj();
}

// The ranges that have a start and an end, each with its component.
void write_ranges(Json& j, const Program& prog, const Results& res, const HtmlFacts& facts) {
  std::map<uint32_t, uint32_t> compOf;
  for (const Component& c : res.components)
    for (uint32_t m : c.members) compOf[m] = c.node;
  j.key("ranges").arr();
  for (uint32_t k = 0; k < res.ranges.size(); ++k)
    if (res.ranges[k].hasPair) write_range(j, prog, res, k, facts, compOf);
  j.end_arr();
}

// The components of the range graph and the library's answer for each.
void write_components(Json& j, const Results& res) {
  j.key("components").arr();
  for (const Component& c : res.components) {
    j.obj().key("node").num(c.node).key("members").arr();
    for (uint32_t m : c.members) j.num(m);
    j.end_arr();
    int ex = c.node < res.goback.size() && res.goback[c.node] != 0xFF ? res.goback[c.node] : -1;
    j.key("libExit").num(ex).end_obj();
  }
  j.end_arr();
}

// The findings of the program with their related places.
void write_findings(Json& j, const HtmlFacts& facts) {
  j.key("findings").arr();
  for (const Finding& f : facts.findings) {
    j.obj();
    j.key("rule").str(f.rule);
    j.key("sev").str(severity_name(f.severity));
    j.key("file").num(f.where.file);
    j.key("line").num(f.where.line);
    j.key("col").num(f.where.column);
    j.key("msg").str(f.message);
    j.key("rel").arr();
    for (const Location& l : f.related) j.arr().num(l.file).num(l.line).str(l.message).end_arr();
    j.end_arr();
    j.end_obj();
  }
  j.end_arr();
}

struct GraphGrain;
void write_grain(Json& j, const GraphGrain& g);

// One program's JSON block, in the order the page's script reads it.
void write_program(Json& j, const ScanResult& scan, const Program& prog, const Results& res,
                   const HtmlFacts& facts, const GraphGrain& grain) {
  j.obj();
  write_grain(j, grain);
  write_source(j, scan, prog);
  write_procs(j, prog, facts);
  write_gotos(j, prog);
  write_ranges(j, prog, res, facts);
  write_components(j, res);
  j.key("graph").boolean(res.hasGraph);

  j.key("edges").arr();
  for (const HtmlEdge& e : facts.edges) j.arr().num(e.from).num(e.to).num(e.file).num(e.line).end_arr();
  j.end_arr();

  write_findings(j, facts);
  j.end_obj();
}

// dot's SVG without its XML prologue and comments, fit to go inside a
// <script> element as it is: dot writes every text as character
// references, so no "<script" or "</script" can be in it.
// Every id gets the prefix `pre`, so that the ids of the graphs of a page
// stay apart.
void append_svg(std::string& o, const std::string& svg, const std::string& pre) {
  size_t at = svg.find("<svg");
  if (at == std::string::npos) return;
  const std::string id = " id=\"";
  while (at < svg.size()) {
    size_t c = svg.find("<!--", at);
    size_t i = svg.find(id, at);
    if (i != std::string::npos && i < c) {
      o.append(svg, at, i + id.size() - at);
      o += pre;
      at = i + id.size();
      continue;
    }
    if (c == std::string::npos) c = svg.size();
    o.append(svg, at, c - at);
    if (c == svg.size()) break;
    size_t e = svg.find("-->", c + 4);
    at = e == std::string::npos ? svg.size() : e + 3;
  }
}

const char kGraphHead[] =
    "  rankdir=LR; bgcolor=\"transparent\"; id=\"graph\";\n"
    "  node [shape=box, style=\"rounded,filled\", fillcolor=\"#ffffff\", fontname=\"Helvetica\", fontsize=10];\n"
    "  edge [fontname=\"Helvetica\", fontsize=8, color=\"#555555\"];\n";

// The node of range k.
std::string range_node(const Program& prog, const Results& res, const HtmlFacts& facts, uint32_t k) {
  const RangeResult& r = res.ranges[k];
  const HtmlRangeFacts* f = k < facts.ranges.size() ? &facts.ranges[k] : nullptr;
  std::string label = "#" + std::to_string(k) + " " + range_name(prog, res, k);
  if (r.start < prog.procs.size() && prog.procs[r.start].line && prog.procs[r.start].file == 0)
    label += "\nline " + std::to_string(prog.procs[r.start].line);
  std::string attrs = "id=\"r" + std::to_string(k) + "\", class=\"range\", label=\"" + dot_escape(label) + "\"";
  if (entry_index(prog, res, k) >= 0) attrs += ", shape=oval, fillcolor=\"#e8f0ff\"";
  if (!r.processed) attrs += ", style=\"rounded,dashed\", fontcolor=\"#888888\", color=\"#aaaaaa\"";
  if (f && f->canEnd == 1) attrs += ", peripheries=2, color=\"#b22222\"";
  if (f && f->recursive) attrs += ", fillcolor=\"#fff3d6\"";
  return "  r" + std::to_string(k) + " [" + attrs + "];\n";
}

// One arrow per pair of ranges, with the lines of its PERFORMs (the
// ranges table lists them all).
using Arrows = std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>>;
Arrows range_arrows(const HtmlFacts& facts) {
  Arrows arrows;
  for (const HtmlEdge& e : facts.edges) {
    std::vector<uint32_t>& lines = arrows[{e.from, e.to}];
    if (e.file == 0 && std::find(lines.begin(), lines.end(), e.line) == lines.end()) lines.push_back(e.line);
  }
  return arrows;
}

std::string arrow_label(const std::vector<uint32_t>& lines) {
  std::string label;
  for (size_t i = 0; i < lines.size() && i < 3; ++i) label += (i ? ", " : "") + std::to_string(lines[i]);
  if (lines.size() > 3) label += " +" + std::to_string(lines.size() - 3);
  return label;
}

std::string dot_source(const Program& prog, const Results& res, const HtmlFacts& facts, const Arrows& arrows) {
  std::string o = "digraph ranges {\n";
  o += kGraphHead;
  for (uint32_t k = 0; k < res.ranges.size(); ++k)
    if (res.ranges[k].hasPair) o += range_node(prog, res, facts, k);
  size_t n = 0;
  for (const auto& [ft, lines] : arrows)
    o += "  r" + std::to_string(ft.first) + " -> r" + std::to_string(ft.second) + " [id=\"e" + std::to_string(n++) +
         "\", label=\"" + arrow_label(lines) + "\"];\n";
  o += "}\n";
  return o;
}

// ---- The graph at a coarser grain ------------------------------------------
//
// dot's time grows faster than the square of the graph: on generated batch
// programs (sections of PERFORM THRU blocks) it laid out 1,100 nodes and
// arrows in 0.09 s, 2,900 in 0.4 s, 5,700 in 1.8 s, 11,400 in 9.4 s, and
// had not done at 57,000 after 300 s. Up to kFineGraphLimit nodes and
// arrows the graph is drawn as it is; above, the ranges are gathered into
// clusters of whole sections in source order (a section of more ranges than
// a cluster holds is cut into parts), about the square root of the number
// of ranges in each, and the page draws the clusters with the arrows between
// them counted, and each cluster's own graph when it is asked for. Every
// graph dot is given then stays small, so the page costs time in proportion
// to the program.
constexpr size_t kFineGraphLimit = 6000;

struct GraphGrain {
  std::vector<std::vector<uint32_t>> clusters;  // the ranges of each, in order
  std::vector<std::string> labels;              // each cluster's name
  std::vector<uint32_t> clusterOf;              // per range; FACT_NONE for none
  std::string note;                             // what was condensed; "" when nothing
};

GraphGrain graph_grain(const Program& prog, const Results& res, const Arrows& arrows) {
  GraphGrain g;
  std::vector<std::pair<uint32_t, uint32_t>> order;  // (its section or first procedure, range)
  for (uint32_t k = 0; k < res.ranges.size(); ++k) {
    if (!res.ranges[k].hasPair) continue;
    uint32_t start = res.ranges[k].start, unit = start;
    if (start < prog.procs.size() && prog.procs[start].section != NONE16) unit = prog.procs[start].section;
    order.push_back({unit, k});
  }
  if (order.size() + arrows.size() <= kFineGraphLimit) return g;
  std::sort(order.begin(), order.end());
  const size_t n = order.size();
  size_t target = 8;
  while (target * target < n) ++target;
  auto unit_name = [&](uint32_t unit) {
    if (unit >= prog.procs.size()) return std::string("(the end of the program)");
    const Procedure& p = prog.procs[unit];
    return (p.name.empty() ? std::string("(unnamed paragraph)") : p.name) + (p.kind == ProcKind::Section ? " SECTION" : "");
  };
  g.clusterOf.assign(res.ranges.size(), FACT_NONE);
  uint32_t firstUnit = 0, lastUnit = 0;
  bool cut = false;
  auto close = [&]() {
    if (g.clusters.empty() || g.labels.size() == g.clusters.size()) return;
    std::string label = unit_name(firstUnit);
    if (lastUnit != firstUnit) label += " .. " + unit_name(lastUnit);
    else if (cut) label += " (part)";
    g.labels.push_back(label + "\n" + std::to_string(g.clusters.back().size()) + " ranges");
  };
  for (size_t i = 0; i < n;) {
    size_t e = i;
    while (e < n && order[e].first == order[i].first) ++e;
    const size_t unitSize = e - i;
    for (size_t at = i; at < e;) {
      size_t take = std::min(e - at, target);
      bool join = !g.clusters.empty() && g.labels.size() < g.clusters.size() && unitSize <= target &&
                  g.clusters.back().size() + take <= target;
      if (!join) {
        close();
        g.clusters.emplace_back();
        firstUnit = order[at].first;
        cut = unitSize > target;
      }
      lastUnit = order[at].first;
      for (size_t q = at; q < at + take; ++q) {
        g.clusterOf[order[q].second] = uint32_t(g.clusters.size() - 1);
        g.clusters.back().push_back(order[q].second);
      }
      at += take;
      if (cut) close();
    }
    i = e;
  }
  close();
  g.note = "This program's graph has " + std::to_string(n) + " ranges and " + std::to_string(arrows.size()) +
           " arrows, more than dot lays out in reasonable time (" + std::to_string(kFineGraphLimit) +
           " together), so it is drawn condensed: " + std::to_string(g.clusters.size()) +
           " clusters of neighbouring ranges in source order (whole sections where a section fits), about " + std::to_string(target) +
           " ranges each, the arrows between them counted. Click a cluster for its own graph.";
  return g;
}

// What the page says of the grain: the note, and each cluster's name.
void write_grain(Json& j, const GraphGrain& g) {
  j.key("graphNote").str(g.note);
  j.key("clusters").arr();
  for (const std::string& l : g.labels) j.str(l);
  j.end_arr();
}

// The condensed graph, then each cluster's own graph: one DOT text of
// several digraphs, laid out in one go and split again by html_layout.
std::string dot_grain(const Program& prog, const Results& res, const HtmlFacts& facts, const Arrows& arrows,
                      const GraphGrain& g) {
  const size_t m = g.clusters.size();
  std::vector<uint8_t> entry(m), ends(m), recursive(m);
  for (size_t c = 0; c < m; ++c) {
    for (uint32_t k : g.clusters[c]) {
      entry[c] |= entry_index(prog, res, k) >= 0;
      ends[c] |= k < facts.ranges.size() && facts.ranges[k].canEnd == 1;
      recursive[c] |= k < facts.ranges.size() && facts.ranges[k].recursive;
    }
  }
  std::map<std::pair<uint32_t, uint32_t>, size_t> between;
  std::vector<Arrows> inside(m);
  // Per cluster, the arrows to and from the others, one per range and cluster.
  std::vector<std::map<std::pair<uint32_t, uint32_t>, size_t>> out(m), in(m);
  for (const auto& [ft, lines] : arrows) {
    uint32_t a = g.clusterOf[ft.first], b = g.clusterOf[ft.second];
    if (a == FACT_NONE || b == FACT_NONE) continue;
    if (a == b) {
      inside[a].emplace(ft, lines);
      continue;
    }
    ++between[{a, b}];
    ++out[a][{ft.first, b}];
    ++in[b][{a, ft.second}];
  }
  auto cluster_attrs = [&](size_t c) {
    std::string a = "label=\"" + dot_escape(g.labels[c]) + "\"";
    if (entry[c]) a += ", shape=oval, fillcolor=\"#e8f0ff\"";
    if (ends[c]) a += ", peripheries=2, color=\"#b22222\"";
    if (recursive[c]) a += ", fillcolor=\"#fff3d6\"";
    return a;
  };
  std::string o = "digraph clusters {\n";
  o += kGraphHead;
  for (size_t c = 0; c < m; ++c)
    o += "  c" + std::to_string(c) + " [id=\"c" + std::to_string(c) + "\", class=\"cluster\", " + cluster_attrs(c) + "];\n";
  size_t e = 0;
  for (const auto& [ab, count] : between)
    o += "  c" + std::to_string(ab.first) + " -> c" + std::to_string(ab.second) + " [id=\"e" + std::to_string(e++) +
         "\", label=\"" + std::to_string(count) + (count == 1 ? " arrow" : " arrows") + "\"];\n";
  o += "}\n";
  for (size_t c = 0; c < m; ++c) {
    o += "digraph cluster" + std::to_string(c) + " {\n";
    o += kGraphHead;
    for (uint32_t k : g.clusters[c]) o += range_node(prog, res, facts, k);
    std::set<uint32_t> others;
    for (const auto& [rb, count] : out[c]) others.insert(rb.second);
    for (const auto& [ar, count] : in[c]) others.insert(ar.first);
    for (uint32_t d : others)
      o += "  x" + std::to_string(d) + " [id=\"x" + std::to_string(d) + "\", class=\"other\", style=\"rounded,dashed\", " +
           "label=\"" + dot_escape("another cluster:\n" + g.labels[d]) + "\"];\n";
    size_t n = 0;
    for (const auto& [ft, lines] : inside[c])
      o += "  r" + std::to_string(ft.first) + " -> r" + std::to_string(ft.second) + " [id=\"e" + std::to_string(n++) +
           "\", label=\"" + arrow_label(lines) + "\"];\n";
    for (const auto& [rb, count] : out[c])
      o += "  r" + std::to_string(rb.first) + " -> x" + std::to_string(rb.second) + " [id=\"e" + std::to_string(n++) +
           "\", style=dashed, label=\"" + std::to_string(count) + "\"];\n";
    for (const auto& [ar, count] : in[c])
      o += "  x" + std::to_string(ar.first) + " -> r" + std::to_string(ar.second) + " [id=\"e" + std::to_string(n++) +
           "\", style=dashed, label=\"" + std::to_string(count) + "\"];\n";
    o += "}\n";
  }
  return o;
}

}  // namespace

std::string html_json_string(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string o;
  o.reserve(s.size() + 2);
  o += '"';
  size_t run = 0;  // start of the bytes that go out as they are
  auto flush = [&](size_t i) {
    o.append(s.data() + run, i - run);
  };
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') continue;
    if (c >= 0x80) {
      size_t n = utf8_length(s, i);
      // U+2028 and U+2029 end lines in older script parsers.
      bool separator = n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8;
      if (n && !separator) {
        i += n - 1;
        continue;
      }
      flush(i);
      if (separator) {
        o += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 2;
      } else {
        put_utf8(o, c);  // a byte of a single-byte code page: read as Latin-1
      }
      run = i + 1;
      continue;
    }
    flush(i);
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else {
      o += "\\u00";
      o += hex[c >> 4];
      o += hex[c & 15];
    }
    run = i + 1;
  }
  flush(s.size());
  o += '"';
  return o;
}

HtmlFacts html_facts(const ScanResult& scan, const Program& prog, const Results& res, const Facts& facts,
                     const std::vector<Finding>& findings) {
  (void)scan;
  (void)res;
  HtmlFacts out;
  out.ranges.resize(facts.ranges.size());
  out.unreachable = facts.unreachable;
  for (size_t k = 0; k < facts.ranges.size(); ++k) {
    const RangeFacts& r = facts.ranges[k];
    HtmlRangeFacts& h = out.ranges[k];
    if (r.used) {
      h.canEnd = r.canEnd;
      h.returns = r.returns;
    }
    h.backwards = r.backwards;
    h.recursive = r.cycle != FACT_NONE;
    h.escapes = r.escapes;
    // An edge per PERFORM in the range's own procedures, to the range it
    // names.
    for (uint32_t pi : r.performs) {
      if (pi >= prog.performs.size() || pi >= facts.performRange.size() || facts.performRange[pi] == FACT_NONE)
        continue;
      const PerformRef& pr = prog.performs[pi];
      out.edges.push_back({uint32_t(k), facts.performRange[pi], pr.file, pr.line});
    }
  }
  out.findings = findings;
  return out;
}

HtmlPart html_part(const ScanResult& scan, const Program& prog, const Results& res, const HtmlFacts& facts) {
  HtmlPart part;
  uint32_t errors = 0, warnings = 0, notes = 0;
  // Per rule: errors, warnings, notes, for the counts under the rule filter.
  std::map<std::string, std::array<uint32_t, 3>> rules;
  for (const Finding& f : facts.findings) {
    int sev = f.severity == Severity::Error ? 0 : f.severity == Severity::Warning ? 1 : 2;
    ++(sev == 0 ? errors : sev == 1 ? warnings : notes);
    ++rules[f.rule][sev];
  }
  uint32_t ranges = 0;
  for (const RangeResult& r : res.ranges) ranges += r.hasPair;
  Json j;
  j.obj();
  j.key("name").str(prog.name);
  j.key("file").str(scan.files.empty() ? std::string() : scan.files[0]);
  j.key("procs").num(prog.realProcs);
  j.key("ranges").num(ranges);
  j.key("errors").num(errors).key("warnings").num(warnings).key("notes").num(notes);
  j.key("rules").arr();
  for (const auto& [r, n] : rules) j.str(r);
  j.end_arr();
  j.key("byRule").obj();
  for (const auto& [r, n] : rules) j.key(r.c_str()).arr().num(n[0]).num(n[1]).num(n[2]).end_arr();
  j.end_obj();
  j.end_obj();
  part.row = std::move(j.o);
  Arrows arrows = range_arrows(facts);
  GraphGrain grain = graph_grain(prog, res, arrows);
  Json d;
  write_program(d, scan, prog, res, facts, grain);
  part.data = std::move(d.o);
  part.dot = grain.clusters.empty() ? dot_source(prog, res, facts, arrows) : dot_grain(prog, res, facts, arrows, grain);
  return part;
}

void html_layout(HtmlRun& run) {
  // A part's DOT may hold several digraphs (a condensed graph and its
  // clusters'): each is a graph of its own for dot, and each starts a line.
  std::vector<std::string> graphs;
  std::vector<size_t> firstOf;
  graphs.reserve(run.parts.size());
  for (const HtmlPart& p : run.parts) {
    firstOf.push_back(graphs.size());
    const std::string& t = p.dot;
    for (size_t at = 0; at < t.size();) {
      size_t next = t.find("\ndigraph ", at);
      next = next == std::string::npos ? t.size() : next + 1;
      graphs.push_back(t.substr(at, next - at));
      at = next;
    }
  }
  firstOf.push_back(graphs.size());
  std::string why;
  std::vector<std::string> svgs = html_run_dot(graphs, why);
  run.dotRan = svgs.size() == graphs.size();
  run.dotNote = why;
  svgs.resize(graphs.size());
  run.svgs.assign(run.parts.size(), std::string());
  run.clusterSvgs.assign(run.parts.size(), {});
  for (size_t i = 0; i < run.parts.size(); ++i) {
    if (firstOf[i] == firstOf[i + 1]) continue;
    run.svgs[i] = std::move(svgs[firstOf[i]]);
    for (size_t g = firstOf[i] + 1; g < firstOf[i + 1]; ++g) run.clusterSvgs[i].push_back(std::move(svgs[g]));
  }
}

namespace {

// The graphs of the clusters of a condensed graph, each in its own
// element; the page puts one in at a time, so their ids keep the program's
// prefix alone.
void append_cluster_svgs(std::string& o, const HtmlRun& run, size_t i) {
  if (i >= run.clusterSvgs.size()) return;
  for (size_t c = 0; c < run.clusterSvgs[i].size(); ++c) {
    if (run.clusterSvgs[i][c].empty()) continue;
    o += "<script type=\"image/svg+xml\" id=\"prog-svg-" + std::to_string(i) + "-c" + std::to_string(c) + "\">";
    append_svg(o, run.clusterSvgs[i][c], "p" + std::to_string(i) + "-");
    o += "</script>\n";
  }
}

}  // namespace

std::string html_page(const HtmlRun& run) {
  std::string o;
  size_t guess = 64 * 1024;
  for (const HtmlPart& p : run.parts) guess += p.data.size() + p.row.size() + 64;
  for (const std::string& svg : run.svgs) guess += svg.size();
  o.reserve(guess);
  std::string title = run.title.empty() ? std::string("vetaid-cobol report") : run.title;
  o += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Nothing from outside: no network, inline style and script only.
  o += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
       "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n";
  o += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  o += "<link rel=\"icon\" href=\"data:,\">\n<title>";
  o += html_text(title);
  o += "</title>\n<style>\n";
  o += HTML_PAGE_CSS;
  o += "</style>\n</head>\n<body>\n";
  o += "<noscript><p>This report needs JavaScript to show its sections.</p></noscript>\n";
  o += "<div id=\"app\"></div>\n";

  Json j;
  j.obj();
  j.key("title").str(title);
  j.key("dotRan").boolean(run.dotRan);
  j.key("dotNote").str(run.dotNote);
  j.key("failed").arr();
  for (const std::string& f : run.failed) j.str(f);
  j.end_arr();
  // The rules, for the titles of the rule ids.
  j.key("rules").obj();
  for (const RuleInfo& r : findings_rules()) j.key(r.id).obj().key("title").str(r.title).key("help").str(r.help).end_obj();
  j.end_obj();
  j.key("programs").arr();
  j.end_arr();
  j.end_obj();
  // The rows go in as they are: each is a JSON object.
  std::string head = j.o.substr(0, j.o.size() - 2);
  o += "<script type=\"application/json\" id=\"run-data\">";
  o += head;
  for (size_t i = 0; i < run.parts.size(); ++i) {
    if (i) o += ',';
    o += run.parts[i].row;
  }
  o += "]}</script>\n";
  for (size_t i = 0; i < run.parts.size(); ++i) {
    o += "<script type=\"application/json\" id=\"prog-data-" + std::to_string(i) + "\">";
    o += run.parts[i].data;
    o += "</script>\n";
    if (i < run.svgs.size() && !run.svgs[i].empty()) {
      o += "<script type=\"image/svg+xml\" id=\"prog-svg-" + std::to_string(i) + "\">";
      append_svg(o, run.svgs[i], "p" + std::to_string(i) + "-");
      o += "</script>\n";
    }
    append_cluster_svgs(o, run, i);
  }
  o += "<script>\n";
  o += HTML_PAGE_JS;
  o += "</script>\n</body>\n</html>\n";
  return o;
}

}  // namespace vetaid::cobol
