// Writes a generated COBOL batch program of about LINES lines (fixed
// format) to standard output: the shape of the large batch programs that
// teams keep. A main section performs every other section in turn; each
// section performs its paragraphs one block at a time (PERFORM p THRU
// p-EXIT), and each working paragraph holds IFs (nested, some with an
// early GO TO its exit), MOVEs, COMPUTEs and DISPLAYs. About 16 lines per
// procedure, so 1M lines stay within the analysis' 65,535 procedures.
// With --leaving, one block in four also holds a GO TO a paragraph of the
// next section: a GO TO that leaves its PERFORM range. Deterministic.
//
//   cobol_gen LINES [--leaving] > program.cbl
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kBlocks = 6;          // PERFORM THRU blocks per section
constexpr int kSectionLines = 245;  // lines of one section, as written below

std::string out;

void line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void line(const char* fmt, ...) {
  char buf[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  out += "       ";
  out += buf;
  out += '\n';
}

// One working paragraph: 38 lines.
void paragraph(int s, int b, int sections, bool leaving) {
  line("S%05d-P%d.", s, b);
  for (int k = 0; k < 3; ++k) {  // 3 x 11 lines
    line("    IF WS-A(%d) > %d", k + 1, (s + b + k) % 97);
    line("       ADD 1 TO WS-B");
    line("       IF WS-B > WS-C");
    line("          MOVE WS-B TO WS-C");
    line("          COMPUTE WS-D = WS-A(%d) * 2 + WS-B", k + 1);
    line("       ELSE");
    line("          SUBTRACT 1 FROM WS-C");
    line("       END-IF");
    line("    ELSE");
    line("       MOVE 'S%05d-P%d' TO WS-NAME", s, b);
    line("    END-IF.");
  }
  if (leaving && b % 4 == 1 && s + 1 < sections) line("    IF WS-E = 9 GO TO S%05d-P1.", s + 1);
  else line("    IF WS-C = 0 GO TO S%05d-P%d-EXIT.", s, b);
  line("    DISPLAY 'S%05d-P%d ' WS-D.", s, b);
  line("    MOVE WS-D TO WS-E.");
  line("S%05d-P%d-EXIT.", s, b);
  line("    EXIT.");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::atol(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: cobol_gen LINES [--leaving]\n");
    return 2;
  }
  long lines = std::atol(argv[1]);
  bool leaving = argc > 2 && std::strcmp(argv[2], "--leaving") == 0;
  int sections = int(lines / kSectionLines);
  if (sections < 1) sections = 1;
  if (sections > 4300) sections = 4300;  // 15 procedures each: within 65,535
  out.reserve(size_t(sections) * kSectionLines * 40);
  line("IDENTIFICATION DIVISION.");
  line("PROGRAM-ID. BATCHGEN.");
  line("DATA DIVISION.");
  line("WORKING-STORAGE SECTION.");
  line("01  WS-TABLE.");
  line("    05  WS-A      PIC 9(4) OCCURS 3 TIMES.");
  line("01  WS-B        PIC S9(8) VALUE 0.");
  line("01  WS-C        PIC S9(8) VALUE 0.");
  line("01  WS-D        PIC S9(8) VALUE 0.");
  line("01  WS-E        PIC S9(8) VALUE 0.");
  line("01  WS-NAME     PIC X(12).");
  line("PROCEDURE DIVISION.");
  line("MAIN-LINE SECTION.");
  line("MAIN-START.");
  for (int s = 1; s <= sections; ++s) line("    PERFORM S%05d.", s);
  line("    STOP RUN.");
  for (int s = 1; s <= sections; ++s) {  // 245 lines each
    line("S%05d SECTION.", s);
    line("S%05d-START.", s);
    for (int b = 1; b <= kBlocks; ++b) line("    PERFORM S%05d-P%d THRU S%05d-P%d-EXIT.", s, b, s, b);
    line("    GO TO S%05d-END.", s);
    for (int b = 1; b <= kBlocks; ++b) paragraph(s, b, sections + 1, leaving);
    line("S%05d-END.", s);
    line("    EXIT.");
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
