// The code actions on a document's findings: each suppression edit,
// applied to the text, must be read back by the report's suppression
// rule; a finding's fix must replace exactly its bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cobol/lsp/actions.h"

using namespace vetaid::lsp;
namespace cobol = vetaid::cobol;

namespace {

// A one-program text whose procedure division is `body`, as written.
std::string program(const std::string& body) {
  return "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. T.\n       PROCEDURE DIVISION.\n" + body;
}

std::unique_ptr<Model> scanned(const std::string& text, cobol::SourceFormat format) {
  Settings s;
  s.scan.format = format;
  return model_scan("/tmp/t.cbl", text, 1, s, {});
}

std::string applied(const Model& m, const TextEdit& e) {
  std::string t = m.texts[e.file];
  // Both offsets are taken from the unedited text and its line starts, before anything is
  // replaced. A range whose ends are equal gives a == b, which makes the edit a pure insertion.
  size_t a = text_offset(t, m.lineStarts[e.file], e.range.from), b = text_offset(t, m.lineStarts[e.file], e.range.to);
  return t.substr(0, a) + e.text + t.substr(b);
}

// The 1-based line of `text` that holds `what`.
uint32_t line_of(const std::string& text, const std::string& what) {
  size_t at = text.find(what);
  return at == std::string::npos ? 0 : uint32_t(std::count(text.begin(), text.begin() + long(at), '\n') + 1);
}

Finding finding_at(uint32_t line, const char* rule) {
  Finding f;
  f.rule = rule;
  f.at.line = line;
  f.message = "m";
  return f;
}

TEST(Actions, SuppressionIsReadWhereItIsPut) {
  // The line is 71 characters long, so the 28-character suppression comment cannot follow it
  // within column 72.
  const std::string longLine = "           PERFORM VERY-LONG-PARAGRAPH-NAME THRU OTHER-PARAGRAPH-NAME-X";
  std::string numbered = "           PERFORM P2.";
  // Padding to 72 characters puts AB1234 at index 72, that is column 73, past the program text of
  // fixed format.
  numbered.resize(72, ' ');
  numbered += "AB1234";
  struct Case {
    const char* name;
    std::string body;
    std::string line;          // the finding's line
    cobol::SourceFormat format;
    bool above;                // the comment goes on a line of its own
  } cases[] = {
      {"fixed, room", "       P1.\n           PERFORM P2.\n", "PERFORM P2.", cobol::SourceFormat::Fixed, false},
      {"fixed, no room", "       P1.\n" + longLine + "\n", "VERY-LONG", cobol::SourceFormat::Fixed, true},
      {"fixed, sequence area", "       P1.\n" + numbered + "\n", "PERFORM P2.", cobol::SourceFormat::Fixed, false},
      {"fixed, a tab", "       P1.\n\tPERFORM P2.\n", "PERFORM P2.", cobol::SourceFormat::Fixed, true},
      {"fixed, literal continued", "       P1.\n           DISPLAY \"OPEN\n      -    \"ED\".\n", "DISPLAY",
       cobol::SourceFormat::Fixed, true},
      {"free by directive", "       >>SOURCE FORMAT IS FREE\n P1.\n" + longLine + " AND-MORE-TEXT-PAST-COLUMN-72\n",
       "VERY-LONG", cobol::SourceFormat::Fixed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = program(c.body);
    auto m = scanned(text, c.format);
    uint32_t line = line_of(text, c.line);
    TextEdit e;
    ASSERT_TRUE(actions_suppress(*m, finding_at(line, "mixed-thru"), c.format, e));
    std::string edited = applied(*m, e);
    // A comment on a line of its own pushes the statement down by one; a comment on the same line
    // leaves its number alone.
    EXPECT_EQ(line_of(edited, c.line), c.above ? line + 1 : line) << edited;
    // The report reads it, for that rule only.
    cobol::Finding f;
    f.rule = "mixed-thru";
    f.where.line = line_of(edited, c.line);
    cobol::Finding other = f;
    other.rule = "alter";
    // The two findings differ in their rule alone, so the one that survives shows that the comment
    // silences the rule it names and not the whole line.
    std::vector<cobol::Finding> fs{f, other};
    cobol::findings_suppress(fs, {edited});
    ASSERT_EQ(fs.size(), 1u) << edited;
    EXPECT_STREQ(fs[0].rule, "alter");
    // Fixed format keeps the program text within column 72 and what
    // stands from column 73 in its place.
    if (c.body.find(">>SOURCE") == std::string::npos && !c.above) {
      // Cuts out the edited line: from just after the newline before the match up to the next
      // newline.
      std::string l = edited.substr(edited.rfind('\n', edited.find(c.line)) + 1);
      l = l.substr(0, l.find('\n'));
      size_t star = l.find("*>");
      // The comment is 28 characters long, so the last index at which it may start is 44 (44 + 28
      // = 72).
      EXPECT_LE(star + std::string("*> vetaid-ignore: mixed-thru").size(), 72u) << l;
      if (c.body.find("AB1234") != std::string::npos) {
        // Still at index 72, so the comment took the place of padding blanks and did not shift
        // what follows them.
        EXPECT_EQ(l.find("AB1234"), 72u) << l;
      }
    }
  }
}

// Two rules suppressed on one line with no room: two comment lines above,
// each still read.
TEST(Actions, SuppressionsStackAbove) {
  std::string text = program("       P1.\n           PERFORM VERY-LONG-PARAGRAPH-NAME THRU OTHER-PARAGRAPH-NAME-X\n");
  for (const char* rule : {"mixed-thru", "alter"}) {
    auto m = scanned(text, cobol::SourceFormat::Fixed);
    TextEdit e;
    ASSERT_TRUE(actions_suppress(*m, finding_at(line_of(text, "VERY-LONG"), rule), cobol::SourceFormat::Fixed, e));
    text = applied(*m, e);
  }
  std::vector<cobol::Finding> fs(3);
  // The third rule gets no comment, so it must be the one finding left.
  const char* rules[] = {"mixed-thru", "alter", "falls-off-end"};
  for (size_t i = 0; i < 3; ++i) {
    fs[i].rule = rules[i];
    fs[i].where.line = line_of(text, "VERY-LONG");
  }
  cobol::findings_suppress(fs, {text});
  ASSERT_EQ(fs.size(), 1u) << text;
  EXPECT_STREQ(fs[0].rule, "falls-off-end");
}

TEST(Actions, FixesAndSuppressionsAsCodeActions) {
  std::string text = program("       MAIN-PARA.\n           PERFORM INIT-PARX\n           STOP RUN.\n       INIT-PARA.\n"
                             "           DISPLAY \"X\".\n");
  auto m = scanned(text, cobol::SourceFormat::Fixed);
  Finding f = finding_at(5, "unreachable-procedure");
  // Columns count from 1 here: 11 blanks and "PERFORM " fill columns 1 to 19, so INIT-PARX starts
  // at 20 and its 9 characters end at 28.
  f.at.column = 20;
  f.fixes.push_back(FixEdit{Place{0, 5, 20, ""}, 9, "INIT-PARA", "Change INIT-PARX to INIT-PARA"});
  m->fileFindings.push_back(f);
  m->fileFindings.push_back(finding_at(5, "input-error"));  // not a rule a comment reaches
  m->fileFindings.push_back(finding_at(7, "falls-off-end"));  // another line
  // The lines asked for count from 0, so 4 is the line that the findings call 5.
  std::vector<CodeAction> acts = actions_for(*m, 0, 4, 4, cobol::SourceFormat::Fixed);
  ASSERT_EQ(acts.size(), 2u);
  EXPECT_EQ(acts[0].title, "Change INIT-PARX to INIT-PARA");
  EXPECT_TRUE(acts[0].preferred);
  EXPECT_NE(applied(*m, acts[0].edits[0]).find("           PERFORM INIT-PARA\n"), std::string::npos);
  EXPECT_EQ(acts[1].title, "Suppress unreachable-procedure on this line");
  auto j = actions_json(*m, acts, [](uint16_t) { return std::string("file:///tmp/t.cbl"); });
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["kind"], "quickfix");
  EXPECT_EQ(j[0]["isPreferred"], true);
  EXPECT_FALSE(j[1].contains("isPreferred"));
  const auto& edit = j[0]["edit"]["changes"]["file:///tmp/t.cbl"][0];
  // Column 20 becomes character 19, and the exclusive end is 19 + 9 = 28.
  EXPECT_EQ(edit["range"]["start"]["character"], 19);
  EXPECT_EQ(edit["range"]["end"]["character"], 28);
  EXPECT_EQ(edit["newText"], "INIT-PARA");
  EXPECT_EQ(j[1]["diagnostics"][0]["code"], "unreachable-procedure");
}

}  // namespace
