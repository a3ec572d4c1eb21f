// The scanner over the real programs of ../shared/corpus: every program
// scans without an error (under ASan in the native build), the section
// counts agree with the manifest's, and a handful of programs give the
// facts read off their sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cobol/front/scanner.h"

using namespace vetaid::cobol;

namespace {

std::string corpus_dir() {
  const char* d = std::getenv("VETAID_CORPUS");
  return d ? d : "";
}

bool have_corpus() {
  std::ifstream m(corpus_dir() + "/MANIFEST.tsv");
  return bool(m);
}

ScanOptions corpus_options() {
  ScanOptions o;
  o.copyDirs = {corpus_dir() + "/nist/copy", corpus_dir() + "/carddemo/cpy"};
  return o;
}

ScanResult scan_corpus_file(const std::string& rel) {
  std::string text;
  std::string path = corpus_dir() + "/" + rel;
  EXPECT_TRUE(cobol_read_file(path, text)) << path;
  return cobol_scan(text, path, corpus_options());
}

const Program& only_program(const ScanResult& r) {
  static const Program none{};
  EXPECT_EQ(r.programs.size(), 1u);
  return r.programs.empty() ? none : r.programs[0];
}

int proc_named(const Program& p, const std::string& name) {
  for (uint32_t i = 0; i < p.realProcs; ++i)
    if (p.procs[i].name == name) return int(i);
  ADD_FAILURE() << "no procedure " << name << " in " << p.name;
  return -1;
}

bool has_perform(const Program& p, const std::string& a, const std::string& b) {
  int s = proc_named(p, a), e = proc_named(p, b);
  if (s < 0 || e < 0) return false;
  for (const PerformRef& r : p.performs)
    if (r.start == s && r.end == e) return true;
  return false;
}

std::vector<std::string> altered_targets(const Program& p, const std::string& from) {
  std::vector<std::string> v;
  int f = proc_named(p, from);
  if (f < 0) return v;
  for (const GotoRef& g : p.gotos)
    if (g.altered && g.from == f) v.push_back(p.procs[g.target].name);
  return v;
}

}  // namespace

TEST(CobolCorpus, EveryProgramScans) {
  if (!have_corpus()) GTEST_SKIP() << "no corpus at " << corpus_dir();
  std::ifstream manifest(corpus_dir() + "/MANIFEST.tsv");
  std::string row;
  std::getline(manifest, row);
  int files = 0;
  while (std::getline(manifest, row)) {
    std::vector<std::string> col;
    std::stringstream ss(row);
    for (std::string c; std::getline(ss, c, '\t');) col.push_back(c);
    ASSERT_GE(col.size(), 20u);
    const std::string& rel = col[0];
    if (rel.size() < 4 || rel.compare(rel.size() - 4, 4, ".cbl") != 0) continue;
    ++files;
    ScanResult r = scan_corpus_file(rel);
    EXPECT_FALSE(r.fatal) << rel;
    EXPECT_FALSE(r.programs.empty()) << rel;
    uint32_t sections = 0;
    for (const Program& p : r.programs) {
      EXPECT_FALSE(p.error) << rel << " " << p.name;
      EXPECT_FALSE(p.calls.empty()) << rel << " " << p.name;
      for (uint32_t i = 0; i < p.realProcs; ++i) sections += p.procs[i].kind == ProcKind::Section;
    }
    for (const Diagnostic& d : r.diags) EXPECT_FALSE(d.error) << rel << ":" << d.line << ": " << d.message;
    // The manifest counts section headers in the file's own text.
    if (r.files.size() == 1) {
      EXPECT_EQ(std::to_string(sections), col[12]) << rel;
    }
  }
  EXPECT_GT(files, 300);
}

// Facts read off the sources.
TEST(CobolCorpus, FactsOfChosenPrograms) {
  if (!have_corpus()) GTEST_SKIP() << "no corpus at " << corpus_dir();
  {
    // Sections and paragraphs in free columns (no area A), a GO TO out of
    // its paragraph and two section PERFORMs.
    ScanResult r = scan_corpus_file("cobol-rekt/simple-nonreducible-perform-with-goto.cbl");
    const Program& p = only_program(r);
    EXPECT_EQ(p.name, "IRREDUCIBLE-TEST");
    ASSERT_EQ(p.realProcs, 6u);
    EXPECT_EQ(p.procs[2].name, "MAIN-SECTION-01-A");
    EXPECT_EQ(p.procs[2].section, 1);
    EXPECT_TRUE(has_perform(p, "MAIN-SECTION-01", "MAIN-SECTION-01"));
    EXPECT_TRUE(has_perform(p, "SUBROUTINE-1", "SUBROUTINE-1"));
    ASSERT_EQ(p.gotos.size(), 1u);
    EXPECT_EQ(p.procs[p.gotos[0].target].name, "MAIN-SECTION-01-Z");
  }
  {
    // One ALTER statement with two clauses.
    ScanResult r = scan_corpus_file("nist/NC303M.cbl");
    const Program& p = only_program(r);
    EXPECT_EQ(altered_targets(p, "NC303M-GOTO"), std::vector<std::string>{"NC303M-GOTO-2"});
    EXPECT_EQ(altered_targets(p, "NC303M-GOTO-2"), std::vector<std::string>{"NC303M-CONTROL"});
  }
  {
    // Segments: 124 procedures (END-ROUTINE-12 starts in column 9, still
    // area A), 31 of them sections, the first in segment 50; the ALTER
    // targets of TEST-1A in statement order.
    ScanResult r = scan_corpus_file("nist/SG102A.cbl");
    const Program& p = only_program(r);
    EXPECT_EQ(p.realProcs, 124u);
    uint32_t sections = 0;
    for (uint32_t i = 0; i < p.realProcs; ++i) sections += p.procs[i].kind == ProcKind::Section;
    EXPECT_EQ(sections, 31u);
    EXPECT_EQ(p.procs[proc_named(p, "END-ROUTINE-12")].line, 229u);
    EXPECT_EQ(p.procs[0].name, "SECT-SG-02-001");
    EXPECT_EQ(p.procs[0].segment, 50);
    EXPECT_EQ(p.procs[proc_named(p, "CCVS1")].segment, 0);
    EXPECT_EQ(altered_targets(p, "PARA-1-22"), std::vector<std::string>{"PARA-2-22"});
    EXPECT_EQ(altered_targets(p, "TEST-1A"),
              (std::vector<std::string>{"TEST-1B", "TEST-1C", "TEST-1C", "TEST-1B"}));
    int seg = 0;
    for (const Call& c : p.calls) seg += c.op == CallOp::end_seg;
    EXPECT_GT(seg, 10);
  }
  {
    // PERFORM PASS and GO TO CON-WRITE-GF-6, each with its name continued
    // on the next line.
    ScanResult r = scan_corpus_file("nist/NC205A.cbl");
    ASSERT_FALSE(r.programs.empty());
    const Program& p = r.programs[0];
    EXPECT_TRUE(r.diags.empty());
    bool cont = false;
    for (const GotoRef& g : p.gotos) cont |= g.line == 636 && p.procs[g.target].name == "CON-WRITE-GF-6";
    EXPECT_TRUE(cont);
  }
  {
    // Paragraphs that come from a COPY member and from EXEC SQL INCLUDE.
    ScanResult r = scan_corpus_file("carddemo/COTRTLIC.cbl");
    const Program& p = only_program(r);
    EXPECT_TRUE(has_perform(p, "YYYY-STORE-PFKEY", "YYYY-STORE-PFKEY-EXIT"));
    EXPECT_TRUE(has_perform(p, "9999-FORMAT-DB2-MESSAGE", "9999-FORMAT-DB2-MESSAGE-EXIT"));
    int y = proc_named(p, "YYYY-STORE-PFKEY");
    ASSERT_GE(y, 0);
    EXPECT_NE(r.files[p.procs[y].file].find("CSSTRPFY"), std::string::npos);
  }
}

// The community set: every program scans (under ASan in the native
// build) with its repository's copy folders, and the programs that cobc
// accepts but that once came out with an error or an unknown name (EXIT
// PERFORM CYCLE, a copy member's case, directives with blanks) are clean.
TEST(CobolCorpus, CommunityPrograms) {
  std::ifstream manifest(corpus_dir() + "/MANIFEST-community.tsv"), copydirs(corpus_dir() + "/COPYDIRS-community.tsv");
  if (!manifest || !copydirs) GTEST_SKIP() << "no community set at " << corpus_dir();
  std::map<std::string, std::vector<std::string>> dirs;   // repository folder -> copy folders
  std::string row;
  std::getline(copydirs, row);
  while (std::getline(copydirs, row)) {
    size_t tab = row.find('\t');
    if (tab != std::string::npos) dirs[row.substr(0, tab)].push_back(corpus_dir() + "/" + row.substr(0, tab) + "/" + row.substr(tab + 1));
  }
  const std::vector<std::string> onceMisread = {
      "OCamlPro+gnucobol-contrib/tools/GCic/gcic.cbl",
      "OCamlPro+gnucobol-contrib/tools/GCic/v2.01-4/gcic.cbl",
      "OCamlPro+gnucobol-contrib/tools/TUI-TOOLS/GC01BOX.COB",
      "OCamlPro+gnucobol-contrib/tools/cobweb/cobweb-logging/cobweb-logging.cob",
      "OCamlPro+gnucobol-contrib/tools/cobweb/cobweb-math/cobweb-math.cob",
      "OCamlPro+gnucobol-contrib/tools/cobweb/cobweb-pipes/cobweb-pipes.cob",
      "OCamlPro+gnucobol-contrib/tools/cobxref/cobxref.cbl",
      "OCamlPro+gnucobol-contrib/tools/flightlog/flightlog.cbl",
      "OCamlPro+gnucobol-contrib/tools/htm2cob/source/htm2cob.cob",
      "OCamlPro+gnucobol-contrib/tools/printcbl/printcbl.cbl",
  };
  CopyCache cache;
  std::getline(manifest, row);
  int programs = 0;
  while (std::getline(manifest, row)) {
    std::vector<std::string> col;
    std::stringstream ss(row);
    for (std::string c; std::getline(ss, c, '\t');) col.push_back(c);
    if (col.size() < 5 || col[4] != "program") continue;
    std::string repo = col[0];
    for (char& c : repo)
      if (c == '/') c = '+';
    std::string rel = repo + "/" + col[2], text;
    ASSERT_TRUE(cobol_read_file(corpus_dir() + "/" + rel, text)) << rel;
    ScanOptions opts;
    opts.copyDirs = dirs[repo];
    opts.cache = &cache;
    ScanResult r = cobol_scan(text, rel, opts);
    ++programs;
    for (const Program& p : r.programs) EXPECT_TRUE(p.error || !p.calls.empty()) << rel << " " << p.name;
    if (std::find(onceMisread.begin(), onceMisread.end(), rel) == onceMisread.end()) continue;
    EXPECT_FALSE(r.fatal) << rel;
    for (const Diagnostic& d : r.diags) {
      EXPECT_FALSE(d.error) << rel << ":" << d.line << ": " << d.message;
      EXPECT_EQ(d.message.find("procedure name"), std::string::npos) << rel << ":" << d.line << ": " << d.message;
    }
  }
  EXPECT_GT(programs, 800);
}
