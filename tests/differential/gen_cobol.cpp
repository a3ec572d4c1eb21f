// vetaid-cobolgen: reproducible COBOL programs for the differential run of
// vetaid-cobol (native against vetaid.dll).
//
//   vetaid-cobolgen DIR COUNT [SEED]     COUNT programs DIR/gen-0000.cbl ...
//
// Each program is fixed-format source with a procedure division of zero to
// four sections and one to forty paragraphs whose statements are the ones
// the report follows: PERFORM, PERFORM THRU, PERFORM ... TIMES and inline
// PERFORM, GO TO and GO TO DEPENDING ON, ALTER of a paragraph that is a lone
// GO TO, EXIT, STOP RUN, GOBACK, EXIT PROGRAM and ENTRY; now and then a name
// that does not exist, so that warnings are compared too. The same COUNT
// and SEED always give the same files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rng {
  uint64_t s;
  uint32_t next() {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return static_cast<uint32_t>(s >> 16);
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
  bool chance(uint32_t percent) { return below(100) < percent; }
};

struct Proc {
  std::string name;
  bool section;
  bool alterable;  // a paragraph that is one GO TO, the target of ALTER
};

std::string stmt(Rng& r, const std::vector<Proc>& procs, size_t self) {
  const size_t n = procs.size();
  auto any = [&] { return r.chance(3) ? std::string("NO-SUCH-PARA") : procs[r.below(n)].name; };
  auto later = [&](size_t from) { return procs[from + r.below(static_cast<uint32_t>(n - from))].name; };
  switch (r.below(14)) {
    case 0:
    case 1:
    case 2: return "PERFORM " + any();
    case 3: {
      size_t a = r.below(n);
      return "PERFORM " + procs[a].name + " THRU " + later(a);
    }
    case 4: return "PERFORM " + any() + " " + std::to_string(1 + r.below(5)) + " TIMES";
    case 5: return "PERFORM UNTIL N > 3\n               ADD 1 TO N\n               PERFORM " + any() +
                   "\n           END-PERFORM";
    case 6: return "GO TO " + any();
    case 7: return "GO TO " + any() + " " + any() + " " + any() + " DEPENDING ON N";
    case 8: {
      for (size_t k = 0; k < n; ++k)
        if (procs[(self + k) % n].alterable)
          return "ALTER " + procs[(self + k) % n].name + " TO PROCEED TO " + any();
      return "DISPLAY \"NO ALTER\"";
    }
    case 9: return r.chance(50) ? "STOP RUN" : "GOBACK";
    case 10: return "EXIT PROGRAM";
    case 11: return "IF N = 1\n               PERFORM " + any() + "\n           ELSE\n               GO TO " + any() +
                    "\n           END-IF";
    case 12: return r.chance(20) ? "ENTRY \"E" + std::to_string(self) + "\"" : "MOVE 1 TO N";
    default: return "DISPLAY \"" + procs[self].name + "\"";
  }
}

std::string program(Rng& r, unsigned index) {
  std::vector<Proc> procs;
  const unsigned sections = r.below(5), paras = 1 + r.below(40);
  for (unsigned p = 0; p < paras; ++p) {
    if (sections && p % (paras / sections + 1) == 0)
      procs.push_back({"S" + std::to_string(procs.size()) + "-SECT", true, false});
    procs.push_back({"P" + std::to_string(procs.size()) + "-PARA", false, r.chance(10)});
  }
  std::string s = "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. GEN" + std::to_string(index) +
                          ".\n       DATA DIVISION.\n       WORKING-STORAGE SECTION.\n       01 N PIC 9 VALUE 0.\n"
                          "       PROCEDURE DIVISION.\n";
  for (size_t i = 0; i < procs.size(); ++i) {
    const Proc& p = procs[i];
    s += "       " + p.name + (p.section ? " SECTION.\n" : ".\n");
    if (p.section) continue;
    if (p.alterable) {
      s += "           GO TO " + procs[r.below(static_cast<uint32_t>(procs.size()))].name + ".\n";
      continue;
    }
    if (r.chance(8)) {
      s += "           EXIT.\n";
      continue;
    }
    for (unsigned k = 1 + r.below(4); k > 0; --k) s += "           " + stmt(r, procs, i) + "\n";
    s += "           .\n";
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vetaid-cobolgen DIR COUNT [SEED]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const unsigned count = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  Rng r{argc > 3 ? std::strtoull(argv[3], nullptr, 10) * 0x9E3779B97F4A7C15ull + 1 : 1};
  for (unsigned i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/gen-%04u.cbl", i);
    std::ofstream out(dir + name, std::ios::binary);
    out << program(r, i);
    if (!out) {
      std::fprintf(stderr, "vetaid-cobolgen: cannot write %s%s\n", dir.c_str(), name);
      return 1;
    }
  }
  return 0;
}
