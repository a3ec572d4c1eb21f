// The library loads as a compiler loads it; exports/vetaid.def lists the
// exports of vetaid.h's list in its order, and each is found by
// GetProcAddress.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/vetaid_dll.h"
#include "vetaid.h"

namespace {

std::vector<std::string> def_names() {
  std::ifstream in(VETAID_DEF_FILE);
  std::vector<std::string> names;
  std::string line;
  bool in_exports = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string w;
    if (!(words >> w) || w[0] == ';') continue;
    if (w == "EXPORTS") {
      in_exports = true;
      continue;
    }
    if (in_exports) names.push_back(w);
  }
  return names;
}

TEST(Smoke, DefListsTheHeadersExportsInOrder) {
#define NAME(family, ret, name, params) #name,
  const std::vector<std::string> header = {VETAID_EXPORTS(NAME)};
#undef NAME
  EXPECT_EQ(def_names(), header);
}

TEST(Smoke, EveryListedNameIsExported) {
  ASSERT_NE(vetaid::test::vetaid_dll(), nullptr);
  for (const std::string& name : def_names()) {
    EXPECT_NE(vetaid::test::vetaid_proc(name.c_str()), nullptr) << name;
  }
}

}  // namespace
