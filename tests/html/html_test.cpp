// The HTML page's own pieces, in both builds: texts as JSON that cannot
// end the <script> element they stand in, a program's part carrying no
// markup from its source, dot's SVG put together per program, and the
// parts carried through a worker's outcome.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/cobol/analysis_api.h"
#include "cli/cobol/facts/drive.h"
#include "cli/cobol/out/html.h"
#include "cli/cobol/app/run.h"

using namespace vetaid::cobol;

namespace {

vetaid::replay::ReplayApi api() { return test_analysis_api(); }

const char kMarkup[] =
    "       IDENTIFICATION DIVISION.\n"
    "       PROGRAM-ID. MARKUP.\n"
    "       PROCEDURE DIVISION.\n"
    "       MAIN-PARA.\n"
    "           PERFORM SHOW-PARA.\n"
    "           STOP RUN.\n"
    "       SHOW-PARA.\n"
    "           DISPLAY \"</script><b>&amp;</b>\".\n"
    "       NEVER-PARA.\n"
    "      * <!-- <script>alert(1)</script>\n"
    "           DISPLAY 'x'.\n";

}  // namespace

TEST(HtmlJson, EscapesWhatCouldEndTheScriptElement) {
  // Bytes that do not form valid UTF-8 are taken one at a time as code points: E2 82 becomes
  // U+00E2 and U+0082, written C3 A2 C2 82. The U+2028 case splits its literal before "b" because
  // "b" is a hex digit and would be read as part of the \xa8 escape.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"PARA-1", "\"PARA-1\""},
      {"a<b>c&d", "\"a\\u003cb\\u003ec\\u0026d\""},
      {"</script>", "\"\\u003c/script\\u003e\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {"tab\tnl\n\x7f", "\"tab\\u0009nl\\u000a\\u007f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},         // UTF-8 as it is
      {"caf\xe9", "\"caf\xc3\xa9\""},             // a Latin-1 byte as its character
      {"\xe2\x82", "\"\xc3\xa2\xc2\x82\""},       // a cut sequence: byte by byte
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "\"a\\u2028b\\u2029\""},
      {"\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xc2\x80\""},  // a surrogate is not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(html_json_string(c.in), c.out) << c.in;
}

TEST(HtmlPart, NoMarkupFromTheSourceAndOneNodePerRange) {
  vetaid::replay::ReplayApi a = api();
  ASSERT_TRUE(vetaid::replay::replay_api_complete(a));
  // The file name carries markup and quotes too, so the checks below cover text from the path as
  // well as from the source.
  ScanResult scan = cobol_scan(kMarkup, "dir/<odd> & \"name\".cbl", ScanOptions());
  ASSERT_EQ(scan.programs.size(), 1u);
  // A reference into scan, which must therefore outlive it. drive_program fills res before the
  // facts, the findings and the part are computed from it.
  const Program& prog = scan.programs[0];
  Results res;
  std::string error;
  ASSERT_TRUE(drive_program(a, scan, prog, res, nullptr, error)) << error;
  Facts known = facts_compute(prog, res);
  HtmlFacts facts = html_facts(scan, prog, res, known, findings_compute(scan, prog, res, known, RuleSet()));
  HtmlPart part = html_part(scan, prog, res, facts);
  for (const std::string* s : {&part.row, &part.data}) {
    EXPECT_EQ(s->find('<'), std::string::npos) << *s;
    EXPECT_EQ(s->find('&'), std::string::npos) << *s;
  }
  EXPECT_NE(part.data.find("\\u003c/script\\u003e\\u003cb\\u003e\\u0026amp;"), std::string::npos);
  uint32_t ranges = 0;
  // hasPair adds 0 or 1, so this counts just the ranges that have a pair; the DOT must hold one
  // node for each of them.
  for (const RangeResult& r : res.ranges) ranges += r.hasPair;
  size_t nodes = 0;
  // The ++at steps past the start of the match; without it find would return the same position
  // forever.
  for (size_t at = 0; (at = part.dot.find("class=\"range\"", at)) != std::string::npos; ++at) ++nodes;
  EXPECT_EQ(nodes, ranges);
  bool unreachable = false;
  for (const Finding& f : facts.findings)
    unreachable |= std::string(f.rule) == "unreachable-procedure" && f.where.line == 9;
  EXPECT_TRUE(unreachable);

  // The page: the SVG of each program without dot's comments, its ids
  // prefixed with the program's place.
  HtmlRun run;
  // The same part twice, so equal ids such as r0 would clash on the page unless each program's
  // place (p0-, p1-) is put before them.
  run.parts = {part, part};
  run.svgs = {"<?xml version=\"1.0\"?>\n<!-- r0 --><svg id=\"graph\"><g id=\"r0\" class=\"node\"></g></svg>",
              "<svg><!-- x --><g id=\"r0\"></g></svg>"};
  // The SVGs are given by hand and dot is merely marked as having run, so the page is built here
  // without calling it.
  run.dotRan = true;
  std::string page = html_page(run);
  EXPECT_NE(page.find("<svg id=\"p0-graph\"><g id=\"p0-r0\" class=\"node\"></g></svg>"), std::string::npos);
  EXPECT_NE(page.find("<svg><g id=\"p1-r0\"></g></svg>"), std::string::npos);
  EXPECT_EQ(page.find("<?xml"), std::string::npos);
  EXPECT_EQ(page.find("<!--"), std::string::npos);
  EXPECT_EQ(page.find("<title>vetaid-cobol report</title>"), page.find("<title>"));
}

// 53 sections of 40 paragraphs, each performing the next two: a graph of
// 2,121 ranges and 4,238 arrows, more than the page draws whole.
std::string wide_program() {
  std::string s =
      "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. WIDE.\n       PROCEDURE DIVISION.\n"
      "       MAIN-PARA.\n           PERFORM P00001.\n           STOP RUN.\n";
  // 2,120 paragraphs and the entry point give the 2,121 ranges. The arrows are 2,119 to the next
  // paragraph, 2,118 to the one after it and 1 from MAIN-PARA: 4,238.
  const int paras = 53 * 40;
  auto name = [](int n) {
    // "P" and five digits take 6 characters, plus the terminating null.
    char b[8];
    std::snprintf(b, sizeof b, "P%05d", n);
    return std::string(b);
  };
  for (int n = 1; n <= paras; ++n) {
    // A header goes before paragraphs 1, 41, 81 and so on, naming the sections S10 to S62: n = 41
    // gives 40 / 40 + 10 = 11.
    if (n % 40 == 1) s += "       S" + std::to_string((n - 1) / 40 + 10) + " SECTION.\n";
    s += "       " + name(n) + ".\n";
    for (int m : {n + 1, n + 2})
      if (m <= paras) s += "           PERFORM " + name(m) + ".\n";
    // The last paragraph has no PERFORM, since both of its targets lie past the end, so this gives
    // it a statement.
    s += "           DISPLAY 'X'.\n";
  }
  return s;
}

// Uses EXPECT rather than ASSERT because a fatal assertion needs a function returning void; at(0)
// throws if the scan found no program. The number of ranges with a pair is returned through the
// parameter.
HtmlPart part_of(const std::string& src, uint32_t& ranges) {
  vetaid::replay::ReplayApi a = api();
  ScanResult scan = cobol_scan(src, "wide.cbl", ScanOptions());
  EXPECT_EQ(scan.programs.size(), 1u);
  const Program& prog = scan.programs.at(0);
  Results res;
  std::string error;
  EXPECT_TRUE(drive_program(a, scan, prog, res, nullptr, error)) << error;
  Facts known = facts_compute(prog, res);
  HtmlFacts facts = html_facts(scan, prog, res, known, findings_compute(scan, prog, res, known, RuleSet()));
  ranges = 0;
  for (const RangeResult& r : res.ranges) ranges += r.hasPair;
  return html_part(scan, prog, res, facts);
}

// The digraphs of a part's DOT, as html_layout splits them.
std::vector<std::string> digraphs(const std::string& dot) {
  std::vector<std::string> out;
  for (size_t at = 0; at < dot.size();) {
    // The search includes the newline before the keyword, and the + 1 leaves that newline with the
    // earlier piece. For "digraph a {}\ndigraph b {}\n" the match is at 12, so the pieces start at
    // 0 and 13.
    size_t next = dot.find("\ndigraph ", at);
    next = next == std::string::npos ? dot.size() : next + 1;
    out.push_back(dot.substr(at, next - at));
    at = next;
  }
  return out;
}

TEST(HtmlPart, ALargeGraphIsDrawnByClusters) {
  ASSERT_TRUE(vetaid::replay::replay_api_complete(api()));
  uint32_t ranges = 0;
  HtmlPart small = part_of(kMarkup, ranges);
  EXPECT_EQ(digraphs(small.dot).size(), 1u);
  EXPECT_NE(small.data.find("\"graphNote\":\"\""), std::string::npos);

  HtmlPart wide = part_of(wide_program(), ranges);
  EXPECT_EQ(ranges, 2121u);
  std::vector<std::string> gs = digraphs(wide.dot);
  // Fatal, because the checks below index gs[0] and size their expectations by the number of
  // graphs.
  ASSERT_GT(gs.size(), 10u);
  // The first graph: one node per cluster, none per range.
  EXPECT_EQ(gs[0].find("class=\"range\""), std::string::npos);
  size_t clusters = 0;
  for (size_t at = 0; (at = gs[0].find("class=\"cluster\"", at)) != std::string::npos; ++at) ++clusters;
  EXPECT_EQ(clusters, gs.size() - 1);
  // Then each cluster's graph, every range in exactly one, a section kept
  // whole, and arrows to the neighbouring clusters.
  std::vector<int> seen(ranges, 0);
  for (size_t c = 1; c < gs.size(); ++c) {
    // The searched text is 7 characters long, so at + 7 is the first digit of the range number and
    // stoul stops at the closing quote. A number outside the known ranges makes at() throw.
    for (size_t at = 0; (at = gs[c].find(" [id=\"r", at)) != std::string::npos; ++at)
      ++seen.at(std::stoul(gs[c].substr(at + 7)));
    EXPECT_NE(gs[c].find("class=\"other\""), std::string::npos) << c;
  }
  // 0 would mean a range lost between clusters, 2 one drawn twice.
  for (uint32_t k = 0; k < ranges; ++k) EXPECT_EQ(seen[k], 1) << k;
  EXPECT_NE(gs[0].find("[id=\"c1\", class=\"cluster\", label=\"S11 SECTION\\n40 ranges\""), std::string::npos)
      << gs[0].substr(0, 600);
  EXPECT_NE(wide.data.find("drawn condensed: " + std::to_string(clusters) + " clusters"), std::string::npos);

  // The page holds each cluster's graph apart, with the program's prefix.
  HtmlRun run;
  run.parts = {wide};
  run.svgs = {"<svg><g id=\"c0\"></g></svg>"};
  // One inner list per program, indexed by cluster. The empty middle entry must produce no
  // element, while the third keeps its index and appears as c2 rather than moving up to c1.
  run.clusterSvgs = {{"<svg><g id=\"r1\"></g></svg>", "", "<svg><g id=\"x0\"></g></svg>"}};
  run.dotRan = true;
  std::string page = html_page(run);
  EXPECT_NE(page.find("id=\"prog-svg-0\"><svg><g id=\"p0-c0\">"), std::string::npos);
  EXPECT_NE(page.find("id=\"prog-svg-0-c0\"><svg><g id=\"p0-r1\">"), std::string::npos);
  EXPECT_EQ(page.find("id=\"prog-svg-0-c1\""), std::string::npos);
  EXPECT_NE(page.find("id=\"prog-svg-0-c2\"><svg><g id=\"p0-x0\">"), std::string::npos);
}

TEST(HtmlPart, CarriedThroughAWorkersOutcome) {
  FileOutcome o;
  o.state = FileState::Warned;
  o.chunks.emplace_back(1, "report\n");
  // The second part has an empty field between filled ones; its dot still reading "x" after
  // decoding shows that the fields did not shift.
  o.html = {HtmlPart{"{\"name\":\"A\"}", "{\"procs\":[]}", "digraph ranges {}\n"}, HtmlPart{"{}", "", "x"}};
  o.htmlFailure = "b.cbl: cannot read the file";
  std::string wire = run_encode(o);
  FileOutcome back;
  ASSERT_TRUE(run_decode(wire, back));
  ASSERT_EQ(back.html.size(), 2u);
  EXPECT_EQ(back.html[0].row, o.html[0].row);
  EXPECT_EQ(back.html[0].data, o.html[0].data);
  EXPECT_EQ(back.html[1].dot, "x");
  EXPECT_EQ(back.htmlFailure, o.htmlFailure);
  ASSERT_EQ(back.chunks.size(), 1u);
  EXPECT_EQ(back.chunks[0].second, "report\n");
  // Cut off early or just 3 bytes short of the end, the outcome must be refused rather than
  // decoded in part. The size_t cast gives both list elements the same type, which the braced list
  // needs.
  for (size_t cut : {size_t(40), wire.size() - 3}) {
    FileOutcome part;
    EXPECT_FALSE(run_decode(wire.substr(0, cut), part)) << cut;
  }
}
