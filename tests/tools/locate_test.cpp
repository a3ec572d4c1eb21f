// VA_FIND_ILASM and VA_FIND_PROGRAM through vetaid.dll. HKEY_LOCAL_MACHINE
// is redirected, for this process only, to a volatile key of its own, so the
// tests neither see nor change the prefix's machine keys and do not trample
// other test programs; the stand-in tools are empty files in a scratch
// directory.
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/vetaid_dll.h"
#include "tests/tools/files.h"

namespace vetaid::test {
namespace {

using FindIlasm = int32_t(char* text, uint32_t* length);
using FindProgram = int32_t(char* text, uint32_t* length, int32_t which);

constexpr const char* FRAMEWORK = "SOFTWARE\\Microsoft\\.NETFramework";
constexpr const char* POLICY = "SOFTWARE\\Microsoft\\.NETFramework\\policy\\v2.0";
constexpr const char* SDK = "SOFTWARE\\Microsoft\\Microsoft SDKs\\Windows";

// The caller's text item: 100 bytes of 'x', and its length item.
struct Item {
  char text[100];
  uint32_t length;
  explicit Item(uint32_t size = sizeof text) : length(size) { std::memset(text, 'x', sizeof text); }
  std::string copied() const { return std::string(text, length); }
  // Whether the bytes from `from` on still hold their 'x'.
  bool untouched_from(size_t from) const {
    for (size_t i = from; i < sizeof text; ++i) {
      if (text[i] != 'x') return false;
    }
    return true;
  }
};

class Locate : public ::testing::Test {
 public:
  void SetUp() override {
    own_ = "Software\\vetaid-tools-test-" + std::to_string(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, own_.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &machine_, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_), ERROR_SUCCESS);
    char path[32768];
    DWORD n = GetEnvironmentVariableA("PATH", path, sizeof path);
    saved_path_.assign(path, n < sizeof path ? n : 0);
  }
  void TearDown() override {
    SetEnvironmentVariableA("PATH", saved_path_.c_str());
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegDeleteTreeA(machine_, nullptr);
    RegCloseKey(machine_);
    RegDeleteKeyA(HKEY_CURRENT_USER, own_.c_str());
  }

  // Empties this process's machine key.
  void clear() { RegDeleteTreeA(machine_, nullptr); }

  // Creates HKLM\`key` (in this process's own machine key) and, when `name`
  // is given, sets its value to `bytes` as they are, of type `type`.
  void set(const char* key, const char* name = nullptr, const std::string& bytes = "",
           DWORD type = REG_BINARY) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(machine_, key, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    if (name != nullptr) {
      EXPECT_EQ(RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                               DWORD(bytes.size())),
                ERROR_SUCCESS);
    }
    RegCloseKey(k);
  }
  void set_text(const char* key, const char* name, const std::string& text) {
    set(key, name, std::string(text.c_str(), text.size() + 1), REG_SZ);
  }

  // A stand-in tool: an empty file `dir`\`file`, making `dir` as needed.
  static void tool(const std::string& dir, const char* file) {
    CreateDirectoryA(dir.c_str(), nullptr);
    ASSERT_TRUE(write_file(dir + "\\" + file, ""));
  }

  // .NET 2.0 builds 10 and 9 under `root`, each with its ilasm.exe.
  void framework(const std::string& root) {
    set_text(FRAMEWORK, "InstallRoot", root);
    set_text(POLICY, "10", "50727-10");
    set_text(POLICY, "9", "50727-9");
    tool(root + "\\v2.0.10", "ilasm.exe");
    tool(root + "\\v2.0.9", "ilasm.exe");
  }

  ScratchDir scratch_;
  std::string saved_path_;

 private:
  std::string own_;
  HKEY machine_ = nullptr;
};

// lstrcmpA order: "9" is greater than "10".
TEST_F(Locate, IlasmOfTheGreatestBuildName) {
  VETAID_EXPORT(find_ilasm, FindIlasm, "VA_FIND_ILASM");
  framework(scratch_.path());
  const std::string expected = scratch_ / "v2.0.9\\ilasm.exe";
  ASSERT_LT(expected.size(), 100u);
  Item item;
  ASSERT_EQ(find_ilasm(item.text, &item.length), 0);
  EXPECT_EQ(item.copied(), expected);
  EXPECT_TRUE(item.untouched_from(expected.size()));
}

TEST_F(Locate, CopyOutCutsAtTheItemSize) {
  VETAID_EXPORT(find_ilasm, FindIlasm, "VA_FIND_ILASM");
  framework(scratch_.path());
  const std::string expected = scratch_ / "v2.0.9\\ilasm.exe";
  Item item(10);
  ASSERT_EQ(find_ilasm(item.text, &item.length), 0);
  EXPECT_EQ(item.length, 10u);
  EXPECT_EQ(item.copied(), expected.substr(0, 10));
  EXPECT_TRUE(item.untouched_from(10));
}

// A value stored without its NUL is terminated where it ends.
TEST_F(Locate, UnterminatedInstallRoot) {
  VETAID_EXPORT(find_ilasm, FindIlasm, "VA_FIND_ILASM");
  framework(scratch_.path());
  set(FRAMEWORK, "InstallRoot", scratch_.path(), REG_BINARY);
  Item item;
  ASSERT_EQ(find_ilasm(item.text, &item.length), 0);
  EXPECT_EQ(item.copied(), scratch_ / "v2.0.9\\ilasm.exe");
}

// Without the framework key or its install root nothing is written.
TEST_F(Locate, NoInstallRootLeavesTheItemsAlone) {
  VETAID_EXPORT(find_ilasm, FindIlasm, "VA_FIND_ILASM");
  VETAID_EXPORT(find_program, FindProgram, "VA_FIND_PROGRAM");
  struct Case {
    const char* what;
    void (*arrange)(Locate&);
  } cases[] = {
      {"no framework key", [](Locate&) {}},
      {"no InstallRoot value", [](Locate& t) { t.set(FRAMEWORK, "Other", "C:\\"); }},
      {"InstallRoot longer than MAX_PATH",
       [](Locate& t) { t.set_text(FRAMEWORK, "InstallRoot", "C:\\" + std::string(300, 'r')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    c.arrange(*this);
    Item a, b;
    EXPECT_EQ(find_ilasm(a.text, &a.length), -1);
    EXPECT_EQ(find_program(b.text, &b.length, 0), -1);
    for (const Item* item : {&a, &b}) {
      EXPECT_EQ(item->length, 100u);
      EXPECT_TRUE(item->untouched_from(0));
    }
  }
}

// With an install root but no ilasm.exe to be found, nothing is copied and
// the length item becomes 0.
TEST_F(Locate, IlasmNotFoundGivesZeroLength) {
  VETAID_EXPORT(find_ilasm, FindIlasm, "VA_FIND_ILASM");
  struct Case {
    const char* what;
    void (*arrange)(Locate&, const std::string& root);
  } cases[] = {
      {"no policy key", [](Locate& t, const std::string& root) {
         t.set_text(FRAMEWORK, "InstallRoot", root);
         tool(root + "\\v2.0.9", "ilasm.exe");
       }},
      {"empty policy key", [](Locate& t, const std::string& root) {
         t.set_text(FRAMEWORK, "InstallRoot", root);
         t.set(POLICY);
         tool(root + "\\v2.0.9", "ilasm.exe");
       }},
      // Build 9 is chosen; only build 10 has the tool.
      {"no ilasm.exe in the chosen build", [](Locate& t, const std::string& root) {
         t.set_text(FRAMEWORK, "InstallRoot", root);
         t.set_text(POLICY, "10", "");
         t.set_text(POLICY, "9", "");
         tool(root + "\\v2.0.10", "ilasm.exe");
       }},
      {"composed directory longer than MAX_PATH", [](Locate& t, const std::string&) {
         t.set_text(FRAMEWORK, "InstallRoot", "C:\\" + std::string(250, 'r'));
         t.set_text(POLICY, "9", "");
       }},
      // 260 bytes without a NUL fill the value buffer; the text is ended
      // after them and the directory made from it does not fit.
      {"unterminated root filling the buffer", [](Locate& t, const std::string&) {
         t.set(FRAMEWORK, "InstallRoot", "C:\\" + std::string(257, 'r'));
         t.set_text(POLICY, "9", "");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    ScratchDir root;
    c.arrange(*this, root.path());
    Item item;
    EXPECT_EQ(find_ilasm(item.text, &item.length), -1);
    EXPECT_EQ(item.length, 0u);
    EXPECT_TRUE(item.untouched_from(0));
  }
}

TEST_F(Locate, FindProgramZeroIsIlasm) {
  VETAID_EXPORT(find_program, FindProgram, "VA_FIND_PROGRAM");
  framework(scratch_.path());
  Item item;
  ASSERT_EQ(find_program(item.text, &item.length, 0), 0);
  EXPECT_EQ(item.copied(), scratch_ / "v2.0.9\\ilasm.exe");
}

TEST_F(Locate, PeverifyFromTheSdkFolder) {
  VETAID_EXPORT(find_program, FindProgram, "VA_FIND_PROGRAM");
  framework(scratch_.path());  // never consulted for peverify.exe
  const std::string sdk = scratch_ / "sdk";
  set_text(SDK, "CurrentInstallFolder", sdk);
  CreateDirectoryA(sdk.c_str(), nullptr);
  tool(sdk + "\\bin", "peverify.exe");
  for (int32_t which : {1, 2, -1}) {
    SCOPED_TRACE(which);
    Item item;
    ASSERT_EQ(find_program(item.text, &item.length, which), 0);
    EXPECT_EQ(item.copied(), sdk + "\\bin\\peverify.exe");
  }
}

// Found on the search path, peverify.exe is taken from there without a look
// at the registry, which here has no SDK key at all.
TEST_F(Locate, PeverifyOnTheSearchPath) {
  VETAID_EXPORT(find_program, FindProgram, "VA_FIND_PROGRAM");
  const std::string on_path = scratch_ / "on path";
  tool(on_path, "peverify.exe");
  ASSERT_TRUE(SetEnvironmentVariableA("PATH", (on_path + ";" + saved_path_).c_str()));
  Item item;
  ASSERT_EQ(find_program(item.text, &item.length, 1), 0);
  EXPECT_EQ(item.copied(), on_path + "\\peverify.exe");
}

TEST_F(Locate, PeverifyNotFound) {
  VETAID_EXPORT(find_program, FindProgram, "VA_FIND_PROGRAM");
  {
    SCOPED_TRACE("no SDK key: the items are left alone");
    Item item;
    EXPECT_EQ(find_program(item.text, &item.length, 1), -1);
    EXPECT_EQ(item.length, 100u);
    EXPECT_TRUE(item.untouched_from(0));
  }
  {
    SCOPED_TRACE("SDK folder without the tool: length 0");
    set_text(SDK, "CurrentInstallFolder", scratch_.path());
    Item item;
    EXPECT_EQ(find_program(item.text, &item.length, 1), -1);
    EXPECT_EQ(item.length, 0u);
    EXPECT_TRUE(item.untouched_from(0));
  }
}

}  // namespace
}  // namespace vetaid::test
