// Whole result documents, "graph" filled, of programs with mutual recursion,
// nested components, a group inside a component, two entry points and exits,
// replayed through the library (vetaid.dll under Wine; natively the linked
// analysis and graph, under the sanitizers).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/perform/perform_api.h"

namespace vetaid::test {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class GraphDocuments : public ::testing::TestWithParam<const char*> {};

TEST_P(GraphDocuments, MatchWholly) {
  ASSERT_NE(perform_api().create_perform_graph, nullptr);
  std::string base = std::string(GRAPH_SCRIPTS) + "/" + GetParam();
  std::string script = read_file(base + ".script");
  std::string want = read_file(base + ".json");
  ASSERT_FALSE(script.empty());
  ASSERT_NE(want.find("\"graph\": {"), std::string::npos);
  EXPECT_EQ(replay_document(script), want);
}

INSTANTIATE_TEST_SUITE_P(Scripts, GraphDocuments,
                         ::testing::Values("mutual_recursion", "nested_components", "group_recursion"));

}  // namespace
}  // namespace vetaid::test
