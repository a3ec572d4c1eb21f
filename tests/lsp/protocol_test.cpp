// The language server driven through its standard streams as an editor
// drives it: lifecycle, malformed and cancelled messages, document sync
// (full, incremental, a burst of changes), diagnostics, copy members and
// settings, navigation, and texts that are not programs at all.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cobol/lsp/jsonrpc.h"

using json = nlohmann::json;
using namespace vetaid::lsp;
namespace fs = std::filesystem;

namespace {

// The tests below hold fixed line and column numbers of the files in this folder, so a line added
// to demo.cbl or a name moved in it breaks their expectations.
const std::string kFixtures = VETAID_LSP_FIXTURES;

// A file that cannot be opened gives an empty string and no error here, so a missing fixture shows
// up later, as diagnostics that do not match.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string file_uri(const std::string& path) { return "file://" + path; }

// The server as a child process, spoken to through pipes.
class Client {
 public:
  explicit Client(std::vector<std::string> env = {}) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    // From here two processes run this constructor: the child turns into the server and does not
    // come back, while the parent goes on with its own ends of the two pipes.
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      // The child must give up its copy of the writing end. If it kept it, its own standard input
      // would stay open after the client closes to_, and finish() would wait for an exit that does
      // not come.
      close(in[1]);
      close(out[0]);
      close(out[1]);
      // This runs after the fork, so the variables reach the server and leave the test process as
      // it was. putenv keeps the pointer it is given; the strings in `env` live until execv
      // replaces the process.
      for (std::string& e : env) putenv(e.data());
      std::vector<char*> argv;
      std::string server = VETAID_LSP_SERVER;
      std::string lsp = "--lsp";
      argv.push_back(server.data());
      argv.push_back(lsp.data());
      argv.push_back(nullptr);
      execv(server.c_str(), argv.data());
      // Reached when execv fails. _exit skips the exit handlers and stream buffers copied from the
      // test process, which would otherwise run or be written twice; finish() then reports 127.
      _exit(127);
    }
    close(in[0]);
    // With the parent's copy of the writing end closed, read() in next() sees the end of the
    // stream once the server is gone, instead of waiting for the whole timeout.
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    // A write to a server that has already exited then fails with an error that raw() can report,
    // instead of a signal that would end the whole test program.
    signal(SIGPIPE, SIG_IGN);
  }
  // A failed ASSERT leaves a test before finish() is called, so a server may still be running
  // here. It is killed and waited for, which leaves no stray process behind. After finish() the
  // process id is no longer ours and must not be signalled, hence the check of reaped_.
  ~Client() {
    if (to_ >= 0) close(to_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(from_);
  }

  // The bytes go out with no framing added, which lets a test send broken headers or several
  // messages in one write. ASSERT_TRUE returns from this function alone; the calling test runs on
  // after a failure.
  void raw(const std::string& bytes) { ASSERT_TRUE(rpc_write_all(to_, bytes)); }
  void send(const json& j) { raw(rpc_frame(j.dump())); }
  void request(int id, const std::string& method, json params = json::object()) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
  }
  void notify(const std::string& method, json params = json::object()) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }

  // The next message, or null when none comes in time.
  json next(int timeoutMs = 60000) {
    // One deadline covers the whole message, however many reads it takes to arrive.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      std::string body, error;
      // The buffered bytes are tried before the pipe is polled, because one read may bring several
      // messages. Polling first could wait for new output while a complete message already lies in
      // reader_.
      FrameStatus st = rpc_next(reader_, body, error);
      if (st == FrameStatus::Ok) return json::parse(body);
      EXPECT_EQ(st, FrameStatus::NeedMore) << error;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) return nullptr;
      char buf[65536];
      ssize_t n = read(from_, buf, sizeof buf);
      // 0 is the end of the server's output and a negative value a failed read. Both look to the
      // caller like a timeout: a null message.
      if (n <= 0) return nullptr;
      rpc_feed(reader_, buf, size_t(n));
    }
  }

  // Messages up to the first that `want` takes (returned); the others are
  // kept in `seen`.
  json until(const std::function<bool(const json&)>& want, int timeoutMs = 60000) {
    for (;;) {
      // The timeout counts anew for each message, so a server that keeps sending unwanted ones can
      // hold this loop longer than timeoutMs.
      json m = next(timeoutMs);
      if (m.is_null()) return m;
      if (want(m)) return m;
      seen.push_back(m);
    }
  }
  json response(int id) {
    // Messages with a method are passed over because the server sends requests of its own, such as
    // workspace/configuration, and their ids may equal one used by the test.
    return until([&](const json& m) { return m.contains("id") && m["id"] == id && !m.contains("method"); });
  }
  json diagnostics(const std::string& uri) {
    // Takes the first publish for this document that has not been read yet. Publishes for other
    // documents passed on the way go to `seen` and are not looked at again, so a test has to wait
    // for its documents in the order in which the server publishes them.
    return until([&](const json& m) {
      return m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == uri;
    });
  }

  // Uses request id 1, so most tests number their own requests from 2 up. Options are left out of
  // the message when null, while rootUri is sent as null when no root is given.
  void initialize(json options = nullptr, json caps = json::object(), const std::string& root = "") {
    json p = {{"processId", nullptr}, {"capabilities", caps}};
    if (!options.is_null()) p["initializationOptions"] = options;
    p["rootUri"] = root.empty() ? json(nullptr) : json(file_uri(root));
    request(1, "initialize", p);
    json r = response(1);
    ASSERT_TRUE(r.contains("result")) << r.dump();
    notify("initialized");
  }
  void open(const std::string& uri, const std::string& text, int version = 1) {
    notify("textDocument/didOpen",
           {{"textDocument", {{"uri", uri}, {"languageId", "cobol"}, {"version", version}, {"text", text}}}});
  }

  // Closes the input and returns the exit status.
  int finish() {
    // Closing the pipe is itself a signal to the server: it sees the end of its input even if no
    // exit notification was sent. The wait below has no time limit, so the server has to end by
    // itself.
    close(to_);
    // Marks the descriptor as closed, so that the destructor does not close the number a second
    // time; by then it may belong to another open file.
    to_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    // Death by a signal is reported as 128 plus its number, as shells do, so SIGSEGV (11) gives
    // 139 and cannot be taken for the exit codes 0 and 1 that the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Grows over the life of the client. Lifecycle checks that it stays empty, which proves that the
  // server sent nothing unasked.
  std::vector<json> seen;

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool reaped_ = false;
  FrameReader reader_;
};

json pos(int line, int character) { return {{"line", line}, {"character", character}}; }
json at(const std::string& uri, int line, int character) {
  return {{"textDocument", {{"uri", uri}}}, {"position", pos(line, character)}};
}

// The codes of the errors and warnings (notes left out: which facts the
// report adds as notes is its own business).
std::multiset<std::string> codes(const json& publish) {
  // A multiset keeps repeated codes apart, so a test can tell one unreachable procedure from two.
  // Severities are 1 for an error, 2 for a warning, 3 for information and 4 for a hint; the last
  // two are dropped.
  std::multiset<std::string> c;
  for (const json& d : publish["params"]["diagnostics"])
    if (d["severity"] <= 2) c.insert(d["code"].get<std::string>());
  return c;
}

// Returns the first match as a pointer into `publish`, so it is valid only while that message
// lives and is unchanged. Tests that read through the pointer keep the message in a variable
// first.
const json* find_code(const json& publish, const std::string& code) {
  for (const json& d : publish["params"]["diagnostics"])
    if (d["code"] == code) return &d;
  return nullptr;
}

// {"a":{"a":...1...}} `levels` deep.
std::string deep_object(size_t levels) {
  // Built as text: two levels give {"a":{"a":1}}, with one closing brace for each opening one.
  std::string o;
  for (size_t i = 0; i < levels; ++i) o += R"({"a":)";
  return o + "1" + std::string(levels, '}');
}

}  // namespace

TEST(LspProtocol, Lifecycle) {
  Client c;
  c.request(7, "textDocument/hover", at("file:///x.cbl", 0, 0));
  EXPECT_EQ(c.response(7)["error"]["code"], -32002);  // not initialized yet
  c.request(1, "initialize", {{"processId", nullptr}, {"capabilities", json::object()}, {"rootUri", nullptr}});
  json init = c.response(1);
  const json& caps = init["result"]["capabilities"];
  // 2 is incremental sync: the client may send ranges instead of the whole text, as the document
  // tests do.
  EXPECT_EQ(caps["textDocumentSync"]["change"], 2);
  EXPECT_EQ(caps["textDocumentSync"]["openClose"], true);
  for (const char* k : {"definitionProvider", "referencesProvider", "hoverProvider", "documentSymbolProvider"})
    EXPECT_EQ(caps[k], true) << k;
  c.notify("initialized");
  c.request(2, "initialize", {{"capabilities", json::object()}});
  // A second initialize is an invalid request (-32600), and the session goes on as before.
  EXPECT_EQ(c.response(2)["error"]["code"], -32600);
  // Unknown notifications are ignored; unknown requests are refused.
  c.notify("vetaid/unheardOf", {{"x", 1}});
  c.notify("$/cancelRequest", {{"id", 12345}});
  c.request(3, "textDocument/rename", at("file:///x.cbl", 0, 0));
  // next() is used here and not response(), so an answer to either of the two notifications above
  // would be read first and fail the check of the id.
  json r3 = c.next();
  EXPECT_EQ(r3["id"], 3) << r3.dump();
  EXPECT_EQ(r3["error"]["code"], -32601);
  c.request(4, "shutdown", nullptr);
  json r4 = c.response(4);
  // The result must be present and null. A reply that lacked the member would be no valid answer
  // to shutdown, so both facts are checked.
  ASSERT_TRUE(r4.contains("result"));
  EXPECT_TRUE(r4["result"].is_null());
  c.request(5, "textDocument/hover", at("file:///x.cbl", 0, 0));
  // After shutdown the server still answers, but refuses work; only exit is left to send, and it
  // gives status 0 because shutdown came first.
  EXPECT_EQ(c.response(5)["error"]["code"], -32600);
  c.notify("exit");
  EXPECT_EQ(c.finish(), 0);
  EXPECT_TRUE(c.seen.empty()) << c.seen.size();
}

TEST(LspProtocol, EndWithoutShutdownFails) {
  {
    Client c;
    c.initialize();
    c.notify("exit");
    // Leaving without a shutdown request counts as a failure, so the status is 1, both for an exit
    // notification and for input that simply ends.
    EXPECT_EQ(c.finish(), 1);
  }
  {
    Client c;
    c.initialize();
    EXPECT_EQ(c.finish(), 1);  // the input closed
  }
}

// Each malformed message gets its error answer and the server goes on to
// answer the request after it.
TEST(LspProtocol, MalformedMessages) {
  struct Case {
    const char* what;
    std::string bytes;
    int code;
    json id;
  };
  auto frame = [](const std::string& body) { return rpc_frame(body); };
  // The expected id is the message's own where a usable one can be read, as 5 in the message
  // without jsonrpc. It is null where the frame or body is broken, where the id has a wrong type,
  // and where there is none.
  const std::vector<Case> cases = {
      {"body not JSON", frame("{oops"), -32700, nullptr},
      {"no Content-Length", "Content-Type: text/plain\r\n\r\n", -32700, nullptr},
      {"length not a number", "Content-Length: 12x\r\n\r\n", -32700, nullptr},
      {"a batch", frame("[1,2]"), -32600, nullptr},
      {"no jsonrpc member", frame(R"({"id":5,"method":"shutdown"})"), -32600, 5},
      {"id an object", frame(R"({"jsonrpc":"2.0","id":{"a":1},"method":"x"})"), -32600, nullptr},
      {"method a number", frame(R"({"jsonrpc":"2.0","id":7,"method":5})"), -32600, 7},
      {"request without method", frame(R"({"jsonrpc":"2.0","id":8})"), -32600, 8},
      {"params of the wrong shape", frame(R"({"jsonrpc":"2.0","id":9,"method":"textDocument/hover","params":{"textDocument":5}})"),
       -32602, 9},
      {"string id kept", frame(R"({"jsonrpc":"2.0","id":"q","method":"no/such"})"), -32601, "q"},
      // Copying a value 150,000 levels deep overflowed the stack; the id
      // after the deep params is still found for the answer.
      {"params nested 150,000 deep",
       frame(R"({"jsonrpc":"2.0","method":"textDocument/hover","params":)" + std::string(150000, '[') +
             std::string(150000, ']') + R"(,"id":11})"),
       -32600, 11},
      {"a notification nested 150,000 deep", frame(R"({"jsonrpc":"2.0","method":"vetaid/unheardOf","params":)" + deep_object(150000) + "}"),
       -32600, nullptr},
  };
  Client c;
  c.initialize();
  // The requests that follow the cases start at 101, well clear of the ids 5 to 11 inside them, so
  // the two answers cannot be confused.
  int id = 100;
  for (const Case& k : cases) {
    c.raw(k.bytes);
    c.request(++id, "no/such/method");
    // Reading with next() checks the order as well: first exactly one error for the malformed
    // message, then the answer to the request sent after it.
    json e = c.next();
    ASSERT_TRUE(e.contains("error")) << k.what << ": " << e.dump();
    EXPECT_EQ(e["error"]["code"], k.code) << k.what;
    EXPECT_EQ(e["id"], k.id) << k.what;
    json after = c.next();
    EXPECT_EQ(after["id"], id) << k.what << ": " << after.dump();
  }
  // A message announced far too large is refused and its body skipped.
  c.raw("Content-Length: 300000000\r\n\r\n" + std::string(1000, 'x'));
  // The refusal comes from the header alone, since only 1,000 of the 300,000,000 announced bytes
  // have been sent.
  EXPECT_EQ(c.next()["error"]["code"], -32600);
  // The server still skips 299,999,000 bytes at this point, so this message and the next one count
  // as body and are not acted on.
  c.request(1, "shutdown", nullptr);
  c.notify("exit");
  EXPECT_EQ(c.finish(), 1);   // the rest of the refused body swallowed the shutdown
}

TEST(LspProtocol, CancelledRequestInTheSameBatch) {
  Client c;
  c.initialize();
  std::string both = rpc_frame(json({{"jsonrpc", "2.0"}, {"id", 5}, {"method", "textDocument/hover"},
                                     {"params", at("file:///x.cbl", 0, 0)}}).dump()) +
                     rpc_frame(json({{"jsonrpc", "2.0"}, {"method", "$/cancelRequest"}, {"params", {{"id", 5}}}}).dump());
  // Both messages go out in one write, so the cancellation can already be waiting when the server
  // takes up the hover. Sent one by one, the hover might be answered first, with a result instead
  // of -32800.
  c.raw(both);
  EXPECT_EQ(c.response(5)["error"]["code"], -32800);
}

TEST(LspDocuments, DiagnosticsFollowFullAndIncrementalChanges) {
  const std::string text = read_file(kFixtures + "/demo.cbl");
  const std::string uri = file_uri(kFixtures + "/demo.cbl");
  Client c;
  c.initialize();
  c.open(uri, text);
  json d1 = c.diagnostics(uri);
  EXPECT_EQ(d1["params"]["version"], 1);
  EXPECT_EQ(codes(d1), std::multiset<std::string>{"unreachable-procedure"});
  const json* orphan = find_code(d1, "unreachable-procedure");
  ASSERT_TRUE(orphan);
  EXPECT_EQ((*orphan)["severity"], 2);
  // The end is exclusive: ORPHAN starts at character 7 and has 6 letters, which gives 13.
  EXPECT_EQ((*orphan)["range"], json({{"start", pos(16, 7)}, {"end", pos(16, 13)}}));
  // Tag 1 is the protocol's "unnecessary", which editors usually show as faded text.
  EXPECT_EQ((*orphan)["tags"], json::array({1}));
  EXPECT_NE((*orphan)["message"].get<std::string>().find("ORPHAN"), std::string::npos);

  // Line 6 (0-based 5) "           PERFORM INIT-PARA": INIT-PARA becomes INIT-PARX.
  c.notify("textDocument/didChange",
           {{"textDocument", {{"uri", uri}, {"version", 2}}},
            {"contentChanges", json::array({{{"range", {{"start", pos(5, 27)}, {"end", pos(5, 28)}}}, {"text", "X"}}})}});
  json d2 = c.diagnostics(uri);
  EXPECT_EQ(d2["params"]["version"], 2);
  // The second unreachable procedure is INIT-PARA: the changed line held its only PERFORM, so one
  // wrong letter gives an unknown name and also an orphaned paragraph.
  EXPECT_EQ(codes(d2), (std::multiset<std::string>{"unknown-procedure", "unreachable-procedure", "unreachable-procedure"}));
  const json* unknown = find_code(d2, "unknown-procedure");
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["severity"], 1);   // an error: the compiler rejects the program
  // The range covers the whole name, characters 19 to 27, and not just the letter that changed at
  // 27.
  EXPECT_EQ((*unknown)["range"], json({{"start", pos(5, 19)}, {"end", pos(5, 28)}}));

  // The whole text again.
  c.notify("textDocument/didChange",
           {{"textDocument", {{"uri", uri}, {"version", 3}}}, {"contentChanges", json::array({{{"text", text}}})}});
  // A change without a range replaces the whole document, so the findings have to be those of
  // version 1 again.
  json d3 = c.diagnostics(uri);
  EXPECT_EQ(d3["params"]["version"], 3);
  EXPECT_EQ(codes(d3), std::multiset<std::string>{"unreachable-procedure"});

  c.notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}});
  // Closing publishes an empty list, without which the editor would go on showing the findings of
  // a closed file.
  EXPECT_TRUE(c.diagnostics(uri)["params"]["diagnostics"].empty());
}

// Three hundred changes sent at once are analysed once or a few times, and
// what is published last is the last text.
TEST(LspDocuments, FloodOfChanges) {
  const std::string text = read_file(kFixtures + "/demo.cbl");
  const std::string uri = file_uri(kFixtures + "/demo.cbl");
  Client c;
  c.initialize();
  c.open(uri, text);
  // The publish for the opened text is taken out first, so that the count below covers the burst
  // alone.
  c.diagnostics(uri);
  std::string burst;
  int version = 1;
  // Typing a comment line, one character per change, after line 3...
  auto change = [&](json range, const std::string& t) {
    // Frames are gathered in `burst` and the version rises with each one. With 1 + 298 + 1 changes
    // after version 1, the last is version 301.
    burst += rpc_frame(json({{"jsonrpc", "2.0"},
                             {"method", "textDocument/didChange"},
                             {"params", {{"textDocument", {{"uri", uri}, {"version", ++version}}},
                                         {"contentChanges", json::array({{{"range", range}, {"text", t}}})}}}})
                           .dump());
  };
  change({{"start", pos(3, 0)}, {"end", pos(3, 0)}}, "      *\n");
  // Each position is valid only in the text left by the change before it: the first letter goes to
  // character 7, right behind the asterisk, the next to 8, and so on up to 304. A change that is
  // lost or applied out of order would misplace the rest.
  for (int i = 0; i < 298; ++i) change({{"start", pos(3, 7 + i)}, {"end", pos(3, 7 + i)}}, std::string(1, char('A' + i % 26)));
  // ... and, last, PERFORM ORPHAN instead of INIT-PARA (line 6 is now 0-based 6).
  change({{"start", pos(6, 19)}, {"end", pos(6, 28)}}, "ORPHAN");
  c.raw(burst);
  int publishes = 0;
  json last;
  for (;;) {
    last = c.diagnostics(uri);
    ASSERT_FALSE(last.is_null());
    ++publishes;
    // Earlier versions may be published on the way and are counted; the loop ends only at the
    // version of the last change.
    if (last["params"].value("version", 0) == version) break;
  }
  // The bound is what shows that changes are merged: an analysis for each change would give about
  // 300 publishes.
  EXPECT_LE(publishes, 5);
  EXPECT_EQ(codes(last), std::multiset<std::string>{"unreachable-procedure"}) << last.dump();
  const json* unreached = find_code(last, "unreachable-procedure");
  ASSERT_TRUE(unreached);
  EXPECT_EQ((*unreached)["range"]["start"], pos(11, 7));   // INIT-PARA, now unreached
}

TEST(LspNavigation, DefinitionReferencesHoverSymbols) {
  const std::string text = read_file(kFixtures + "/demo.cbl");
  const std::string uri = file_uri(kFixtures + "/demo.cbl");
  Client c;
  // The capability says that the client takes nested symbols, which outline() below walks through
  // their children.
  c.initialize(nullptr, {{"textDocument", {{"documentSymbol", {{"hierarchicalDocumentSymbolSupport", true}}}}}});
  c.open(uri, text);
  c.diagnostics(uri);

  struct Def {
    const char* what;
    int line, character;
    int toLine;   // -1: no definition
  };
  const Def defs[] = {
      {"PERFORM target", 5, 22, 10},
      {"THRU start", 6, 20, 12},
      {"THRU end", 6, 35, 14},
      {"GO TO target", 13, 30, 14},
      {"paragraph OF section", 7, 21, 19},
      {"the qualifier", 7, 30, 18},
      {"same name, other section", 8, 21, 22},
      {"end of the word", 5, 28, 10},
      {"a header names itself", 16, 9, 16},
      {"not a procedure", 11, 13, -1},
  };
  // Definitions take ids 11 to 20 and the four hovers 21 to 24, which leaves 30 and 40 free for
  // the two requests written out by hand.
  int id = 10;
  for (const Def& d : defs) {
    c.request(++id, "textDocument/definition", at(uri, d.line, d.character));
    json r = c.response(id)["result"];
    if (d.toLine < 0) {
      // With nothing to go to, the answer is still a result, with null as its value, and not an
      // error.
      EXPECT_TRUE(r.is_null()) << d.what << ": " << r.dump();
      continue;
    }
    ASSERT_TRUE(r.is_object()) << d.what;
    EXPECT_EQ(r["uri"], uri) << d.what;
    // Character 7 is column 8, where the headers in this fixture start.
    EXPECT_EQ(r["range"]["start"], pos(d.toLine, 7)) << d.what;
  }

  // References of CALC-EXIT: the THRU, the GO TO, the fall-in from CALC-A.
  c.request(30, "textDocument/references",
            {{"textDocument", {{"uri", uri}}}, {"position", pos(14, 9)}, {"context", {{"includeDeclaration", false}}}});
  std::set<int> lines;
  json refs = c.response(30)["result"];
  for (const json& l : refs) lines.insert(l["range"]["start"]["line"].get<int>());
  EXPECT_EQ(lines, (std::set<int>{6, 12, 13}));

  auto hover = [&](int line, int character) {
    c.request(++id, "textDocument/hover", at(uri, line, character));
    json r = c.response(id)["result"];
    EXPECT_EQ(r["contents"]["kind"], "markdown");
    return r["contents"]["value"].get<std::string>();
  };
  std::string init = hover(10, 9);
  EXPECT_NE(init.find("Performed from 1 place"), std::string::npos) << init;
  EXPECT_NE(init.find("line 6 in MAIN-PARA"), std::string::npos) << init;
  EXPECT_NE(init.find("`PERFORM INIT-PARA`: performing it returns"), std::string::npos) << init;
  std::string finish = hover(23, 22);   // PERFORM FINISH
  EXPECT_NE(finish.find("`PERFORM FINISH`: performing it can end the program"), std::string::npos) << finish;
  std::string calcExit = hover(14, 9);
  EXPECT_NE(calcExit.find("`PERFORM CALC-A THRU CALC-EXIT`"), std::string::npos) << calcExit;
  EXPECT_NE(calcExit.find("GO TO from 1 place"), std::string::npos) << calcExit;
  EXPECT_NE(hover(16, 9).find("Never reached"), std::string::npos);

  c.request(40, "textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}});
  json syms = c.response(40)["result"];
  // The lambda calls itself, which is why it is held in a std::function. Each name is followed by
  // a blank, with children in brackets before that blank, so a section holding one paragraph reads
  // "SECT-B(WORK ) ".
  std::function<std::string(const json&)> outline = [&](const json& list) {
    std::string s;
    for (const json& x : list) {
      s += x["name"].get<std::string>();
      if (!x["children"].empty()) s += "(" + outline(x["children"]) + ")";
      s += " ";
    }
    return s;
  };
  EXPECT_EQ(outline(syms),
            "DEMO(MAIN-SECT(MAIN-PARA INIT-PARA CALC-A CALC-EXIT ORPHAN ) SECT-B(WORK ) SECT-C(WORK FINISH ) ) ");
  // In the protocol's symbol kinds 3 is a namespace, used for a section, and 12 a function, used
  // for a paragraph.
  EXPECT_EQ(syms[0]["children"][0]["kind"], 3);
  EXPECT_EQ(syms[0]["children"][0]["children"][0]["kind"], 12);
  EXPECT_EQ(syms[0]["children"][0]["range"]["start"]["line"], 3);
  EXPECT_EQ(syms[0]["children"][0]["range"]["end"]["line"], 17);
}

// Copy folders from initializationOptions (relative to the root), and a
// copy member open in the editor: its unsaved text is what the program
// includes, its change re-analyses the program, and what the program's
// analysis finds in it is published on the member.
TEST(LspDocuments, CopyMembers) {
  const std::string prog = file_uri(kFixtures + "/uses-copy.cbl");
  const std::string member = file_uri(kFixtures + "/copy/workpara.cpy");
  {
    Client c;
    // The root alone does not make the server look into its "copy" folder. This run shows that the
    // missing member is reported, so the empty list in the second run really comes from copyDirs.
    c.initialize(nullptr, json::object(), kFixtures);
    c.open(prog, read_file(kFixtures + "/uses-copy.cbl"));
    json d = c.diagnostics(prog);
    EXPECT_TRUE(find_code(d, "missing-copy-member")) << d.dump();
  }
  Client c;
  c.initialize({{"copyDirs", json::array({"copy"})}}, json::object(), kFixtures);
  c.open(prog, read_file(kFixtures + "/uses-copy.cbl"));
  EXPECT_TRUE(c.diagnostics(prog)["params"]["diagnostics"].empty());
  c.request(2, "textDocument/definition", at(prog, 4, 22));
  json def = c.response(2)["result"];
  // The jump leaves the program's own document: the paragraph it performs is on the first line of
  // the member.
  EXPECT_EQ(def["uri"], member);
  EXPECT_EQ(def["range"]["start"], pos(0, 7));

  const std::string memberText = read_file(kFixtures + "/copy/workpara.cpy");
  c.open(member, memberText);
  EXPECT_TRUE(c.diagnostics(member)["params"]["diagnostics"].empty());   // not a program of its own
  c.notify("textDocument/didChange",
           {{"textDocument", {{"uri", member}, {"version", 2}}},
            {"contentChanges", json::array({{{"range", {{"start", pos(1, 11)}, {"end", pos(1, 27)}}},
                                             {"text", "PERFORM NOWHERE"}}})}});
  // diagnostics() would take the first publish on the member, which may not hold the finding yet,
  // so this waits for one that does. Only the member was changed, so the finding must come from a
  // new analysis of the program that includes it.
  json onMember = c.until([&](const json& m) {
    return m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == member &&
           find_code(m, "unknown-procedure");
  });
  ASSERT_FALSE(onMember.is_null());
  const json* u = find_code(onMember, "unknown-procedure");
  // The new statement starts at character 11 and "PERFORM " is 8 characters long, which puts
  // NOWHERE at 19.
  EXPECT_EQ((*u)["range"]["start"], pos(1, 19));
}

// Settings asked for with workspace/configuration once the client says it
// can answer.
TEST(LspDocuments, WorkspaceConfiguration) {
  const std::string prog = file_uri(kFixtures + "/uses-copy.cbl");
  Client c;
  c.initialize(nullptr, {{"workspace", {{"configuration", true}}}}, kFixtures);
  // This message is a request from the server, so its id has to be kept for the answer sent
  // further down.
  json ask = c.until([](const json& m) { return m.value("method", "") == "workspace/configuration"; });
  ASSERT_FALSE(ask.is_null());
  EXPECT_EQ(ask["params"]["items"][0]["section"], "vetaid");
  // The program is opened while the server's question is still unanswered. It must be analysed
  // without waiting for the settings, and the member is therefore missing at first.
  c.open(prog, read_file(kFixtures + "/uses-copy.cbl"));
  EXPECT_TRUE(find_code(c.diagnostics(prog), "missing-copy-member"));
  // The result is an array with one entry for each item asked for, here the settings of the one
  // section.
  c.send({{"jsonrpc", "2.0"}, {"id", ask["id"]}, {"result", json::array({{{"copyDirs", json::array({"copy"})}}})}});
  // No document changed since the last publish, so this one shows that the arrival of settings
  // alone starts a new analysis.
  EXPECT_TRUE(c.diagnostics(prog)["params"]["diagnostics"].empty());
}

// Texts that are not programs give diagnostics or nothing, and the server
// answers what comes after them.
TEST(LspDocuments, AnyTextAtAll) {
  const std::string demo = read_file(kFixtures + "/demo.cbl");
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string binary;
  for (int i = 0; i < 20000; ++i) binary.push_back(char(rng() % 256));
  std::string huge = "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. HUGE.\n       PROCEDURE DIVISION.\n";
  // 7919 has no common factor with 30000, so each paragraph is performed exactly once: P1 performs
  // P7919 and P4 performs P1676. The largest product, 29999 * 7919 = 237562081, fits in an int.
  for (int i = 0; i < 30000; ++i) huge += "       P" + std::to_string(i) + ". PERFORM P" + std::to_string((i * 7919) % 30000) + ".\n";
  std::vector<std::pair<std::string, std::string>> texts = {
      {"empty", ""},
      {"binary", json(binary).dump(-1, ' ', false, json::error_handler_t::replace)},
      {"huge", huge},
      {"no end of line", "       PROCEDURE DIVISION. PERFORM"},
  };
  // Random bytes are rarely valid UTF-8, and the plain dump() in send() throws on invalid text.
  // Dumping with `replace` and parsing back leaves a string with replacement characters that can
  // be sent.
  texts[1].second = json::parse(texts[1].second).get<std::string>();
  // A step of 97 bytes bears no relation to the line lengths, so the cuts fall in the middle of
  // words, names and statements too.
  for (size_t cut = 40; cut < demo.size(); cut += 97) texts.push_back({"cut at " + std::to_string(cut), demo.substr(0, cut)});
  Client c;
  c.initialize();
  int id = 10;
  for (auto& [what, t] : texts) {
    // The id rises by two for each text, which also gives each document a name of its own.
    std::string uri = "file:///nowhere/" + std::to_string(id) + ".cbl";
    c.open(uri, t);
    c.request(++id, "textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}});
    json r = c.response(id);
    EXPECT_TRUE(r.contains("result")) << what << ": " << r.dump();
    // The position may lie beyond the end of a short or empty text. The server must still give a
    // result, which may be null, and not an error.
    c.request(++id, "textDocument/hover", at(uri, 3, 9));
    EXPECT_TRUE(c.response(id).contains("result")) << what;
  }
  c.request(1000, "shutdown", nullptr);
  EXPECT_TRUE(c.response(1000).contains("result"));
  c.notify("exit");
  EXPECT_EQ(c.finish(), 0);
}

// An analysis that crashes or hangs costs that analysis: an error on the
// program, and the server goes on.
TEST(LspDocuments, FailingAnalysis) {
  const std::string uri = file_uri(kFixtures + "/demo.cbl");
  struct Case {
    const char* fault;
    const char* says;
  } cases[] = {{"crash", "signal"}, {"hang", "longer than 500 ms"}};
  for (const Case& k : cases) {
    // The variable is set for this one server; the next round starts a new process with its own
    // fault.
    Client c({std::string("VETAID_LSP_CHILD_FAULT=") + k.fault});
    // The limit keeps the hanging case short, and its value is the one quoted in the message
    // expected above.
    c.initialize({{"analysisTimeoutMs", 500}});
    c.open(uri, read_file(kFixtures + "/demo.cbl"));
    json d = c.diagnostics(uri);
    const json* failed = find_code(d, "analysis-failed");
    ASSERT_TRUE(failed) << k.fault << ": " << d.dump();
    EXPECT_EQ((*failed)["severity"], 1);
    EXPECT_NE((*failed)["message"].get<std::string>().find(k.says), std::string::npos) << (*failed)["message"];
    c.request(2, "textDocument/definition", at(uri, 5, 22));   // navigation needs the scan only
    // The jump to INIT-PARA works although the analysis of the same text failed a moment before.
    EXPECT_EQ(c.response(2)["result"]["range"]["start"], pos(10, 7)) << k.fault;
    c.request(3, "shutdown", nullptr);
    EXPECT_TRUE(c.response(3).contains("result"));
    c.notify("exit");
    // The fault must not reach the server's own exit status: after a proper shutdown it is 0.
    EXPECT_EQ(c.finish(), 0) << k.fault;
  }
}

// The client's settings switch rules off and on, over the command line's.
TEST(LspDocuments, RulesFromSettings) {
  const std::string uri = file_uri(kFixtures + "/demo.cbl");
  Client c;
  // One rule is switched each way, so both lists are seen to work: the finding demo.cbl gives by
  // default goes, and one it does not give by default appears.
  c.initialize({{"disable", json::array({"unreachable-procedure"})}, {"enable", json::array({"range-can-end-program"})}});
  c.open(uri, read_file(kFixtures + "/demo.cbl"));
  json d = c.diagnostics(uri);
  EXPECT_FALSE(find_code(d, "unreachable-procedure")) << d.dump();
  EXPECT_TRUE(find_code(d, "range-can-end-program")) << d.dump();   // off by default, on here
}

// A copy member with a program's extension opened before the program that
// includes it: what it says of itself as a program goes once the program
// shows it is a member.
TEST(LspDocuments, MemberOpenedBeforeItsProgram) {
  // The process id in the name keeps test programs that run at the same time out of each other's
  // files.
  fs::path dir = fs::temp_directory_path() / ("vetaid-lsp-" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    // Each stream is a temporary that is closed at the end of its statement, so the files are
    // complete before the server starts.
    std::ofstream(dir / "MEMBER.cbl") << "       COPIED-PARA.\n           DISPLAY \"COPIED\".\n";
    std::ofstream(dir / "main.cbl") << "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. MAIN.\n"
                                         "       PROCEDURE DIVISION.\n       MAIN-PARA.\n"
                                         "           PERFORM COPIED-PARA\n           STOP RUN.\n"
                                         "           COPY MEMBER.\n";
  }
  const std::string member = file_uri((dir / "MEMBER.cbl").string()), prog = file_uri((dir / "main.cbl").string());
  Client c;
  c.initialize();
  c.open(member, read_file((dir / "MEMBER.cbl").string()));
  EXPECT_FALSE(c.diagnostics(member)["params"]["diagnostics"].empty());   // taken for a program at first
  c.open(prog, read_file((dir / "main.cbl").string()));
  // Nothing was sent about the member since its first publish; opening the program is what makes
  // the server publish an empty list for it.
  json cleared = c.diagnostics(member);
  EXPECT_TRUE(cleared["params"]["diagnostics"].empty()) << cleared.dump();
  fs::remove_all(dir);
}

// A baseline written by the command line: its findings are hints, or gone
// with "baselineFindings": "hide"; a finding it lacks keeps its severity;
// a baseline that cannot be read is said, and not used.
TEST(LspDocuments, BaselineFindingsAreHintsOrHidden) {
  fs::path dir = fs::temp_directory_path() / ("vetaid-lsp-baseline-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string text = read_file(kFixtures + "/demo.cbl");
  std::ofstream(dir / "demo.cbl") << text;
  // The command runs inside the folder, so the program and the baseline are named without a path.
  // The single quotes keep a folder name with blanks in one piece.
  std::string cmd = "cd '" + dir.string() + "' && '" + VETAID_LSP_SERVER +
                    "' --format gcc --write-baseline base.sarif demo.cbl > /dev/null";
  // A status other than 0 means that the shell or the command line run failed, and without the
  // baseline file the rest of the test would prove nothing.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string base = (dir / "base.sarif").string(), uri = file_uri((dir / "demo.cbl").string());
  Client c;
  c.initialize({{"baseline", base}});
  c.open(uri, text);
  json d = c.diagnostics(uri);
  const json* orphan = find_code(d, "unreachable-procedure");
  ASSERT_TRUE(orphan) << d.dump();
  // The finding is in the baseline, so it drops from severity 2, a warning, to 4, a hint.
  EXPECT_EQ((*orphan)["severity"], 4);
  // A new one: INIT-PARA (line 11, 0-based 10) is no longer performed.
  c.notify("textDocument/didChange",
           {{"textDocument", {{"uri", uri}, {"version", 2}}},
            {"contentChanges", json::array({{{"range", {{"start", pos(5, 11)}, {"end", pos(5, 28)}}}, {"text", "CONTINUE"}}})}});
  d = c.diagnostics(uri);
  int warnings = 0, hints = 0;
  // ORPHAN is in the baseline and counts as a hint; INIT-PARA is new and counts as a warning. The
  // two share a code, so severity is what tells them apart here.
  for (const json& x : d["params"]["diagnostics"])
    if (x["code"] == "unreachable-procedure") ++(x["severity"] == 4 ? hints : warnings);
  EXPECT_EQ(warnings, 1) << d.dump();
  EXPECT_EQ(hints, 1) << d.dump();
  c.notify("workspace/didChangeConfiguration", {{"settings", {{"baseline", base}, {"baselineFindings", "hide"}}}});
  // No text was sent with the new settings, so the open document has to be analysed or published
  // again because of them.
  d = c.diagnostics(uri);
  EXPECT_EQ(codes(d), std::multiset<std::string>{"unreachable-procedure"}) << d.dump();
  // codes() already leaves hints out, so the check above would pass even if the old finding were
  // still there as a hint. This loop proves that it is gone.
  for (const json& x : d["params"]["diagnostics"]) EXPECT_NE(x["severity"], 4) << x.dump();
  c.notify("workspace/didChangeConfiguration", {{"settings", {{"baseline", (dir / "none.sarif").string()}}}});
  // Waiting for the message first matters: until() puts a publish that comes before it into
  // `seen`, where the diagnostics() call below would not find it.
  json said = c.until([](const json& m) { return m.value("method", "") == "window/showMessage"; });
  EXPECT_NE(said["params"]["message"].get<std::string>().find("none.sarif"), std::string::npos) << said.dump();
  d = c.diagnostics(uri);
  // With no baseline in use, both findings are plain warnings again, the old one included.
  EXPECT_EQ(codes(d), (std::multiset<std::string>{"unreachable-procedure", "unreachable-procedure"})) << d.dump();
  fs::remove_all(dir);
}

// The code actions of a line: the suppression comment of its finding, as
// an edit of the document.
TEST(LspDocuments, SuppressionCodeAction) {
  const std::string text = read_file(kFixtures + "/demo.cbl");
  const std::string uri = file_uri(kFixtures + "/demo.cbl");
  Client c;
  c.initialize();
  c.open(uri, text);
  c.diagnostics(uri);
  // The range is empty, as when the cursor just stands on ORPHAN, and the context names no
  // diagnostics. The server therefore has to find the action from its own findings for that line.
  c.request(3, "textDocument/codeAction",
            {{"textDocument", {{"uri", uri}}}, {"range", {{"start", pos(16, 7)}, {"end", pos(16, 7)}}},
             {"context", {{"diagnostics", json::array()}}}});
  json r = c.response(3)["result"];
  ASSERT_EQ(r.size(), 1u) << r.dump();
  EXPECT_EQ(r[0]["title"], "Suppress unreachable-procedure on this line");
  const json& e = r[0]["edit"]["changes"][uri][0];
  // Start and end are equal, so the edit only inserts. ORPHAN ends at 13 and its period at 14,
  // which is where the comment goes; the blank that starts the new text keeps the two apart.
  EXPECT_EQ(e["range"], json({{"start", pos(16, 14)}, {"end", pos(16, 14)}}));
  EXPECT_EQ(e["newText"], " *> vetaid-ignore: unreachable-procedure");
}

// Copy members the server reads in its own process: a FIFO that no one
// writes (reading it blocked the server for good), members that include
// each other ten times a level (ten million inclusions held 2.4 GB for
// minutes), and a folder named as a member is spelt (a read of it threw
// std::bad_alloc). Each program gets its diagnostics, and shutdown its
// answer.
TEST(LspDocuments, CopyMembersThatCouldHangTheServer) {
  const fs::path dir = fs::temp_directory_path() / ("vetaid-lsp-copy-" + std::to_string(getpid()));
  // Process ids are reused, and mkfifo below fails if the pipe is still there from an earlier run.
  fs::remove_all(dir);
  // The folder bears the name that the last program copies, apart from case, and it stands beside
  // the real member linkage.cpy. The search has to pass over the folder and take the file.
  fs::create_directories(dir / "linkage");
  auto write = [&](const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; };
  auto program = [](const std::string& id, const std::string& member) {
    return "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. " + id +
           ".\n       PROCEDURE DIVISION.\n       P1.\n           COPY " + member + ".\n           STOP RUN.\n";
  };
  ASSERT_EQ(mkfifo((dir / "FIFOM.cpy").c_str(), 0600), 0);
  for (int level = 1; level <= 7; ++level) {
    std::string text;
    // Each of the levels B1 to B7 copies the next one ten times, so B8 would be included 10^7
    // times. That is ten million lines from a handful of tiny files, ten times the limit of
    // 1,000,000 that the message below names.
    for (int k = 0; k < 10; ++k) text += "           COPY B" + std::to_string(level + 1) + ".\n";
    write("B" + std::to_string(level) + ".cpy", text);
  }
  write("B8.cpy", "           DISPLAY \"B\".\n");
  write("linkage.cpy", "           DISPLAY \"L\".\n");
  const std::string fifo = file_uri((dir / "fifo.cbl").string()), grow = file_uri((dir / "grow.cbl").string()),
                    folder = file_uri((dir / "folder.cbl").string());
  Client c;
  c.initialize();
  c.open(fifo, program("F", "FIFOM"));
  json d = c.diagnostics(fifo);
  // A null here means that no publish came within the 60 seconds of next(), which is how a blocked
  // server shows itself. Each program is waited for before the next one is opened, so the message
  // names the one at fault.
  ASSERT_FALSE(d.is_null()) << "no diagnostics for a program that copies a FIFO";
  EXPECT_NE(d.dump().find("named pipe (FIFO), not a regular file"), std::string::npos) << d.dump();
  c.open(grow, program("G", "B1"));
  d = c.diagnostics(grow);
  ASSERT_FALSE(d.is_null()) << "no diagnostics for a program whose COPYs grow without bound";
  EXPECT_NE(d.dump().find("COPY expansion exceeds 1000000 lines"), std::string::npos) << d.dump();
  c.open(folder, program("L", "LINKAGE"));
  d = c.diagnostics(folder);
  ASSERT_FALSE(d.is_null());
  // An empty set shows that the member was found and read: a missing or unreadable one would have
  // left a code here.
  EXPECT_EQ(codes(d), std::multiset<std::string>{}) << d.dump();
  c.request(2, "shutdown", nullptr);
  EXPECT_TRUE(c.response(2).contains("result"));
  c.notify("exit");
  EXPECT_EQ(c.finish(), 0);
  fs::remove_all(dir);
}
