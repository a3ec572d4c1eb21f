/*
 * Serves the Language Server Protocol for one client over a pair of file descriptors. A single
 * loop polls the input, cuts it into JSON-RPC messages and dispatches them as requests,
 * notifications or answers to its own questions. Text changes update the open documents and give
 * each a due time in `dirty_`. Once that time has come, or sooner when a request needs the model,
 * the document is scanned and analysed, its model is stored and its diagnostics are published.
 * Requests other than `initialize` are refused until `initialize` has succeeded. Loop and analyses
 * share one thread, so messages arriving during an analysis wait in the input.
 */
#include "cli/cobol/lsp/server.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/cobol/lsp/actions.h"
#include "cli/cobol/lsp/jsonrpc.h"

namespace vetaid::lsp {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Error codes of JSON-RPC and of the protocol.
constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;
constexpr int INTERNAL_ERROR = -32603;
constexpr int SERVER_NOT_INITIALIZED = -32002;
constexpr int REQUEST_CANCELLED = -32800;

// Bytes that are not valid UTF-8 are written as the replacement character. With the library's
// default handler, a message quoting such source text would throw here instead of being sent.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The value of a hexadecimal digit, or -1 for any other character, which `uri_path` uses to tell a
// real escape from a lone percent sign.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A file: URI as a path; any other URI stands as it is.
std::string uri_path(const std::string& uri) {
  if (uri.compare(0, 7, "file://") != 0) return uri;
  std::string rest = uri.substr(7);
  if (rest.compare(0, 9, "localhost") == 0) rest = rest.substr(9);
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      out.push_back(char(hex(rest[i + 1]) * 16 + hex(rest[i + 2])));
      i += 2;
    } else {
      out.push_back(rest[i]);
    }
  }
  return out;
}

std::string path_uri(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  static const char* digits = "0123456789ABCDEF";
  std::string out = "file://";
  // The loop variable must be unsigned: a byte such as 0xC3 gives the digit indexes 12 and 3
  // ("%C3"), while a negative char would index outside `digits`.
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

json position_json(Position p) { return {{"line", p.line}, {"character", p.character}}; }
json span_json(const Span& s) { return {{"start", position_json(s.from)}, {"end", position_json(s.to)}}; }

// Clamps both numbers to 0 through 0x7FFFFFFF, so a negative line becomes 0 instead of wrapping to
// a huge unsigned value. A missing or mistyped field throws `json::exception`, which the callers
// up in `request` and `notification` catch.
Position position_of(const json& j) {
  Position p;
  int64_t l = j.at("line").get<int64_t>(), c = j.at("character").get<int64_t>();
  p.line = l < 0 ? 0 : l > 0x7FFFFFFF ? 0x7FFFFFFF : uint32_t(l);
  p.character = c < 0 ? 0 : c > 0x7FFFFFFF ? 0x7FFFFFFF : uint32_t(c);
  return p;
}

// Judges by the extension, ignoring case: "/src/CUST.CPY" counts as a copy member. A dot that
// belongs to a folder name, as in "/src.cpy/MAIN", lies before the last slash and is not taken for
// an extension.
bool copy_like(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string e = path.substr(dot + 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e == "cpy" || e == "copy" || e == "cpb" || e == "inc";
}

// An open document as the editor holds it. `version` is the client's number for `text`; comparing
// it with the version in a model shows whether that model is out of date.
struct Document {
  std::string uri, path, text;
  int64_t version = 0;
};

class Server {
 public:
  Server(int in, int out, const Settings& defaults) : in_(in), out_(out), defaults_(defaults), settings_(defaults) {}

  // Each pass waits for input or for the earliest due analysis, handles what arrived, then runs
  // the analyses that are due. Input comes first, so several changes read in one pass lead to one
  // analysis of the text they leave.
  int run() {
    char buf[1 << 16];
    for (;;) {
      // With nothing waiting to be analysed, poll blocks until the client sends something.
      int timeout = -1;
      if (!dirty_.empty()) {
        auto first = std::min_element(dirty_.begin(), dirty_.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; })->second;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
        // The cast drops the fraction, so one millisecond is added: with 4.6 ms left, `ms` is 4
        // and poll waits 5. Waiting 4 would wake the loop before the time is due and make it go
        // round again for nothing.
        timeout = ms < 0 ? 0 : int(ms) + 1;
      }
      pollfd p{in_, POLLIN, 0};
      int r = poll(&p, 1, timeout);
      if (r < 0 && errno != EINTR) return 1;
      if (r > 0) {
        ssize_t n = read(in_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return exitCode();   // the client is gone
        rpc_feed(reader_, buf, size_t(n));
        // `handle_frames` returns false both for a received exit and for a failed write; `done_`
        // tells the two apart.
        if (!handle_frames()) return done_ ? exitCode() : 1;
      }
      analyse_due();
      if (broken_) return 1;
    }
  }

 private:
  int in_, out_;
  // `defaults_` keeps the command line's settings unchanged, and `settings_` is what analyses use.
  // `configure` rebuilds the second from the first each time.
  Settings defaults_, settings_;
  json configured_ = json::object();   // the settings the client gave
  FrameReader reader_;
  // `done_` is set by the exit notification and `broken_` by a failed write. Neither stops
  // anything by itself: the loops in `run`, `handle_frames` and `analyse_due` test them between
  // steps.
  bool initialized_ = false, shutdown_ = false, done_ = false, broken_ = false;
  // What the client said it supports in `initialize`: being asked for its configuration, and
  // outlines sent as a tree instead of a flat list.
  bool clientConfig_ = false, hierarchical_ = false;
  std::string root_;
  std::map<std::string, Document> docs_;                       // by URI
  std::map<std::string, std::unique_ptr<Model>> models_;       // by URI, of the last analysis
  std::map<std::string, Clock::time_point> dirty_;             // by URI: when to analyse
  // An analysis of one program can report on its copy members too, so its diagnostics are kept by
  // target. `owners_` is the same relation read the other way, and `republish` must keep the two
  // in step.
  std::map<std::string, std::map<std::string, json>> contrib_; // owner URI -> target URI -> diagnostics
  // Kept as the documents change, so that an analysis costs the same
  // however many documents are open: the open texts by path (what copy
  // members are read from), the URI of each path, and for each target URI
  // the owners that say something of it.
  std::map<std::string, std::string> open_;
  std::map<std::string, std::string> uriByPath_;
  std::map<std::string, std::set<std::string>> owners_;
  Clock::time_point lastAnalysis_{};                             // when the last analysis ended
  int64_t nextId_ = 1;
  // Ids of configuration requests still unanswered, stored as dumped JSON (with the quotes of a
  // string), the form in which `answer` looks them up.
  std::set<std::string> configRequests_;

  // The protocol asks for status 0 when shutdown came before the end, and 1 otherwise. Input that
  // ends without an exit message is judged the same way.
  int exitCode() const { return shutdown_ ? 0 : 1; }

  // A failed write is only noted here, so the many callers need not check for it; the loops stop
  // at their next test of `broken_`.
  void send(const json& j) {
    if (!rpc_write_all(out_, rpc_frame(dump(j)))) broken_ = true;
  }
  void reply(const json& id, json result) { send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}); }
  void fail(const json& id, int code, const std::string& message) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
  }
  void notify(const char* method, json params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }

  // Cuts every whole frame received and handles them in order; a request
  // that a later message of the same batch cancels is answered as
  // cancelled. Returns false once exit was received.
  bool handle_frames() {
    std::vector<json> batch;
    for (;;) {
      std::string body, error;
      FrameStatus st = rpc_next(reader_, body, error);
      if (st == FrameStatus::NeedMore) break;
      if (st != FrameStatus::Ok) {
        std::fprintf(stderr, "vetaid-cobol --lsp: %s\n", error.c_str());
        // The id of a message that could not be cut out is unknown, so the error carries a null
        // id, as JSON-RPC prescribes.
        fail(nullptr, st == FrameStatus::TooLarge ? INVALID_REQUEST : PARSE_ERROR, error);
        continue;
      }
      // The nesting is measured on the raw text, before a value is built from it. For the same
      // reason the id for the error is taken from the text and not from a parsed message.
      if (rpc_depth(body) > RPC_MAX_DEPTH) {
        fail(rpc_top_id(body), INVALID_REQUEST,
             "the message nests deeper than " + std::to_string(RPC_MAX_DEPTH) + " levels and is not read");
        continue;
      }
      // The false argument turns parse exceptions off; bad text comes back as a discarded value,
      // which the next test catches.
      json msg = json::parse(body, nullptr, false);
      if (msg.is_discarded()) {
        fail(nullptr, PARSE_ERROR, "the message is not JSON");
        continue;
      }
      batch.push_back(std::move(msg));
    }
    std::set<std::string> cancelled;
    // Cancellations are collected before anything is handled, because the messages are handled one
    // after another and a cancel reached in its turn would come after the request was answered.
    // Ids are compared as dumped JSON, which keeps the number 1 and the string "1" apart.
    for (const json& m : batch)
      if (m.is_object() && m.value("method", json()) == "$/cancelRequest" && m.contains("params") &&
          m["params"].is_object() && m["params"].contains("id"))
        cancelled.insert(dump(m["params"]["id"]));
    for (json& m : batch) {
      if (broken_) return false;
      if (m.is_object() && m.contains("id") && m.contains("method") && cancelled.count(dump(m["id"]))) {
        fail(m["id"], REQUEST_CANCELLED, "cancelled");
        continue;
      }
      dispatch(m);
      // Messages that follow exit in the same batch are dropped.
      if (done_) return false;
    }
    return !broken_;
  }

  // Sorts a message by its members: a method with an id is a request, a method without one is a
  // notification, and an id with a result or an error but no method is an answer to something this
  // server asked. The shape is checked here, so `request` and `notification` get a string method
  // and an integer or string id.
  void dispatch(const json& m) {
    if (!m.is_object() || m.value("jsonrpc", json()) != "2.0") {
      // The id is echoed when it can be read, so that the client can match the error to its
      // request; otherwise it is null.
      json id = m.is_object() && m.contains("id") && (m["id"].is_number() || m["id"].is_string()) ? m["id"] : json();
      fail(id, INVALID_REQUEST, "not a JSON-RPC 2.0 message");
      return;
    }
    const bool hasId = m.contains("id");
    if (hasId && !(m["id"].is_number_integer() || m["id"].is_string())) {
      fail(nullptr, INVALID_REQUEST, "the id is neither a number nor a string");
      return;
    }
    if (!m.contains("method")) {
      if (hasId && (m.contains("result") || m.contains("error"))) answer(m);
      else if (hasId) fail(m["id"], INVALID_REQUEST, "a request without a method");
      else fail(nullptr, INVALID_REQUEST, "a message without a method");
      return;
    }
    if (!m["method"].is_string()) {
      if (hasId) fail(m["id"], INVALID_REQUEST, "the method is not a string");
      else fail(nullptr, INVALID_REQUEST, "the method is not a string");
      return;
    }
    const std::string method = m["method"].get<std::string>();
    const json params = m.contains("params") ? m["params"] : json::object();
    if (hasId) request(m["id"], method, params);
    else notification(method, params);
  }

  // The handlers read their parameters with throwing accessors and do no checking of their own. A
  // missing or mistyped field surfaces here as `json::exception` and is answered as invalid
  // parameters.
  void request(const json& id, const std::string& method, const json& params) {
    if (method == "initialize") {
      if (initialized_) return fail(id, INVALID_REQUEST, "initialize was already received");
      try {
        initialize(params);
      } catch (const json::exception& e) {
        return fail(id, INVALID_PARAMS, e.what());
      }
      // Set only after `initialize` has succeeded, so a client whose parameters were rejected may
      // send it again.
      initialized_ = true;
      reply(id, capabilities());
      return;
    }
    if (!initialized_) return fail(id, SERVER_NOT_INITIALIZED, "initialize first");
    if (shutdown_) return fail(id, INVALID_REQUEST, "the server is shutting down");
    try {
      if (method == "shutdown") {
        // The process goes on reading after this, but later requests are refused and notifications
        // other than exit are ignored, until exit arrives or the input ends.
        shutdown_ = true;
        reply(id, nullptr);
      } else if (method == "textDocument/definition") {
        reply(id, definition(params));
      } else if (method == "textDocument/references") {
        reply(id, references(params));
      } else if (method == "textDocument/hover") {
        reply(id, hover(params));
      } else if (method == "textDocument/documentSymbol") {
        reply(id, symbols(params));
      } else if (method == "textDocument/codeAction") {
        reply(id, code_actions(params));
      } else {
        fail(id, METHOD_NOT_FOUND, "unknown method " + method);
      }
    } catch (const json::exception& e) {
      fail(id, INVALID_PARAMS, e.what());
    } catch (const std::bad_alloc&) {
      fail(id, INTERNAL_ERROR, "out of memory");
    }
  }

  // A notification has no id to answer, so a failure is written to stderr and the message is
  // dropped. The handlers here do not analyse; they change the documents and mark what is due in
  // `dirty_`.
  void notification(const std::string& method, const json& params) {
    if (method == "exit") {
      done_ = true;
      return;
    }
    if (!initialized_ || shutdown_) return;
    try {
      if (method == "initialized") {
        ask_configuration();
      } else if (method == "textDocument/didOpen") {
        const json& d = params.at("textDocument");
        Document doc;
        doc.uri = d.at("uri").get<std::string>();
        doc.path = uri_path(doc.uri);
        doc.text = d.at("text").get<std::string>();
        doc.version = d.value("version", int64_t(0));
        // The URI is copied because `doc` is moved into the map before `touch` needs it.
        std::string uri = doc.uri;
        open_[doc.path] = doc.text;
        uriByPath_[doc.path] = uri;
        docs_[uri] = std::move(doc);
        touch(uri, 0);
      } else if (method == "textDocument/didChange") {
        const json& d = params.at("textDocument");
        auto it = docs_.find(d.at("uri").get<std::string>());
        if (it == docs_.end()) return;
        Document& doc = it->second;
        // The changes apply in order, each range counting in the text the previous change left.
        // Handling them in another order would put later edits in the wrong place. A change
        // without a range replaces the whole text.
        for (const json& c : params.at("contentChanges")) {
          if (c.contains("range")) {
            const json& r = c.at("range");
            text_replace(doc.text, position_of(r.at("start")), position_of(r.at("end")), c.at("text").get<std::string>());
          } else {
            doc.text = c.at("text").get<std::string>();
          }
        }
        if (d.contains("version") && d["version"].is_number_integer()) doc.version = d["version"].get<int64_t>();
        open_[doc.path] = doc.text;
        touch(doc.uri, settings_.debounceMs);
      } else if (method == "textDocument/didSave") {
        std::string uri = params.at("textDocument").at("uri").get<std::string>();
        if (docs_.count(uri)) {
          // The server asks for saves without the text, but a client that sends it anyway has it
          // taken as the current text.
          if (params.contains("text") && params["text"].is_string()) {
            docs_[uri].text = params["text"].get<std::string>();
            open_[docs_[uri].path] = docs_[uri].text;
          }
          touch(uri, 0);
        }
      } else if (method == "textDocument/didClose") {
        std::string uri = params.at("textDocument").at("uri").get<std::string>();
        auto it = docs_.find(uri);
        if (it == docs_.end()) return;
        // The path is copied before the document is erased. The erase must come before
        // `forget_path`, which searches the remaining documents for another one with this path and
        // would otherwise find the one being closed.
        std::string path = it->second.path;
        docs_.erase(it);
        forget_path(path);
        dirty_.erase(uri);
        models_.erase(uri);
        // An empty set withdraws everything this document's analysis reported, on its copy members
        // too; what other programs say of those files is published again.
        republish(uri, {});
        // Programs that include it read it from disk again.
        for (auto& [u, m] : models_)
          if (m && std::find(m->scan.files.begin() + 1, m->scan.files.end(), path) != m->scan.files.end())
            dirty_[u] = Clock::now();
      } else if (method == "workspace/didChangeConfiguration") {
        // Some clients send the settings along, others only signal that something changed and
        // expect to be asked.
        if (params.contains("settings") && params["settings"].is_object() && !params["settings"].empty()) {
          configure(params["settings"]);
        } else {
          ask_configuration();
        }
      } else if (method == "workspace/didChangeWorkspaceFolders") {
        // The first folder stays the root that relative copy folders are read from.
      }
      // Anything else, $/cancelRequest and $/setTrace included, needs nothing.
    } catch (const json::exception& e) {
      std::fprintf(stderr, "vetaid-cobol --lsp: %s ignored: %s\n", method.c_str(), e.what());
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "vetaid-cobol --lsp: %s ignored: out of memory\n", method.c_str());
    }
  }

  // The answer to one of our requests.
  void answer(const json& m) {
    std::string id = dump(m["id"]);
    // Erasing doubles as the check: an answer to an unknown id, or a second answer to the same
    // one, erases nothing and is ignored.
    if (!configRequests_.erase(id)) return;
    if (m.contains("result") && m["result"].is_array() && !m["result"].empty() && m["result"][0].is_object())
      configure(m["result"][0]);
  }

  void ask_configuration() {
    if (!clientConfig_) return;
    std::string id = "vetaid-configuration-" + std::to_string(nextId_++);
    // The id is entered before the request is sent and in dumped form, quotes included, to match
    // what `answer` computes.
    configRequests_.insert(dump(json(id)));
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "workspace/configuration"},
          {"params", {{"items", json::array({{{"section", "vetaid"}}})}}}});
  }

  // Takes the root from the first source present: workspace folders, then `rootUri`, then
  // `rootPath`, which is a plain path and is not decoded. The root must be known before
  // `configure` runs, since relative copy folders are joined to it.
  void initialize(const json& params) {
    if (params.contains("workspaceFolders") && params["workspaceFolders"].is_array() &&
        !params["workspaceFolders"].empty())
      root_ = uri_path(params["workspaceFolders"][0].at("uri").get<std::string>());
    else if (params.contains("rootUri") && params["rootUri"].is_string())
      root_ = uri_path(params["rootUri"].get<std::string>());
    else if (params.contains("rootPath") && params["rootPath"].is_string())
      root_ = params["rootPath"].get<std::string>();
    const json caps = params.value("capabilities", json::object());
    if (caps.contains("workspace") && caps["workspace"].is_object())
      clientConfig_ = caps["workspace"].value("configuration", false);
    try {
      // These members are optional in the protocol. Without the catch around them, a client that
      // leaves them out would have its whole `initialize` rejected as invalid.
      hierarchical_ = caps.at("textDocument").at("documentSymbol").value("hierarchicalDocumentSymbolSupport", false);
    } catch (const json::exception&) {
      hierarchical_ = false;
    }
    // No document can be open yet, so nothing is marked for analysis.
    if (params.contains("initializationOptions") && params["initializationOptions"].is_object())
      configure(params["initializationOptions"], false);
  }

  // Change kind 2 asks for incremental edits, the ranged changes that didChange applies; opening,
  // closing and saving are requested as well.
  json capabilities() const {
    return {{"capabilities",
             {{"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
              {"definitionProvider", true},
              {"referencesProvider", true},
              {"hoverProvider", true},
              {"documentSymbolProvider", true},
              {"codeActionProvider", {{"codeActionKinds", json::array({"quickfix"})}}}}},
            {"serverInfo", {{"name", "vetaid-cobol"}}}};
  }

  // Settings from the client (initializationOptions, the configuration, or
  // didChangeConfiguration), over the command line's. Every open document
  // is analysed again with them.
  void configure(const json& given, bool reanalyse = true) {
    // Accepts the settings either bare or wrapped in a "vetaid" member, as clients send both
    // forms.
    json s = given.contains("vetaid") && given["vetaid"].is_object() ? given["vetaid"] : given;
    // Starting from the defaults means that a setting the client no longer gives falls back to the
    // command line's value, and that copy folders and rule lists do not pile up from one call to
    // the next.
    Settings next = defaults_;
    if (s.contains("copyDirs") && s["copyDirs"].is_array()) {
      for (const json& d : s["copyDirs"]) {
        if (!d.is_string()) continue;
        std::filesystem::path p = d.get<std::string>();
        if (p.is_relative() && !root_.empty()) p = std::filesystem::path(root_) / p;
        // Normalising keeps a trailing slash, so "/src/copy/" is cut to "/src/copy"; the root
        // folder "/" stays as it is. The result is added after the command line's folders.
        std::string n = p.lexically_normal().string();
        while (n.size() > 1 && n.back() == '/') n.pop_back();
        next.scan.copyDirs.push_back(n);
      }
    }
    if (s.contains("sourceFormat") && s["sourceFormat"].is_string())
      next.scan.format = s["sourceFormat"] == "free"       ? cobol::SourceFormat::Free
                         : s["sourceFormat"] == "variable" ? cobol::SourceFormat::Variable
                                                           : cobol::SourceFormat::Fixed;
    // Values that are not whole numbers of zero or more are ignored, while large ones are capped:
    // 60000 becomes 10000. The analysis timeout is held between 100 and 600000 ms in the same way.
    if (s.contains("debounceMs") && s["debounceMs"].is_number_unsigned())
      next.debounceMs = uint32_t(std::min<uint64_t>(s["debounceMs"].get<uint64_t>(), 10000));
    for (const char* key : {"disable", "enable"})
      if (s.contains(key) && s[key].is_array())
        for (const json& r : s[key])
          if (r.is_string()) (key[0] == 'd' ? next.rules.disabled : next.rules.enabled).push_back(r.get<std::string>());
    if (s.contains("analysisTimeoutMs") && s["analysisTimeoutMs"].is_number_unsigned())
      next.timeoutMs = uint32_t(std::clamp<uint64_t>(s["analysisTimeoutMs"].get<uint64_t>(), 100, 600000));
    configure_baseline(s, next);
    settings_ = next;
    if (reanalyse)
      for (auto& [uri, d] : docs_) dirty_[uri] = Clock::now();
  }

  // "baseline": the SARIF log whose findings are shown as hints, or left
  // out with "baselineFindings": "hide". Read again with each change of
  // the settings; a log that cannot be read is said, each time, and not
  // used.
  void configure_baseline(const json& s, Settings& next) {
    if (s.contains("baseline") && s["baseline"].is_string()) {
      std::filesystem::path p = s["baseline"].get<std::string>();
      if (p.is_relative() && !root_.empty()) p = std::filesystem::path(root_) / p;
      next.baselinePath = p.empty() ? std::string() : p.lexically_normal().string();
    }
    if (s.contains("baselineFindings") && s["baselineFindings"].is_string())
      next.hideBaseline = s["baselineFindings"] == "hide";
    std::string error;
    if (!actions_load_baseline(next, error)) {
      std::fprintf(stderr, "vetaid-cobol --lsp: %s\n", error.c_str());
      // Message type 2 is a warning in the protocol. The other settings still take effect.
      notify("window/showMessage", {{"type", 2}, {"message", "vetaid: " + error}});
    }
  }

  json code_actions(const json& params) {
    std::string uri = params.at("textDocument").at("uri").get<std::string>();
    const json& range = params.at("range");
    uint16_t file = 0;
    const Model* m = current(uri, file);
    if (!m) return json::array();
    auto acts = actions_for(*m, file, position_of(range.at("start")).line, position_of(range.at("end")).line,
                            settings_.scan.format);
    // The actions name files by their index in the model; this turns an index into the URI the
    // client knows. Index 0, or one outside the scanned files, stands for the document itself.
    return actions_json(*m, acts, [&](uint16_t f) {
      return f == 0 || f >= m->scan.files.size() ? uri_of(m->path) : uri_of(m->scan.files[f]);
    });
  }

  // The document changed: analyse it, and the programs that include it as
  // a copy member with it. A change after a quiet spell is analysed at
  // once; one that comes within `delay` ms of the last analysis waits until
  // no change has come for that long. Changes that arrive while an analysis
  // runs are read together afterwards, so analyses never queue up.
  void touch(const std::string& uri, uint32_t delay) {
    auto now = Clock::now();
    auto quiet = std::chrono::milliseconds(delay);
    // With a delay of 20 ms, a change 300 ms after the last analysis is due now, while one 5 ms
    // after it is due in 20 ms. A further change overwrites the entry and so starts the wait
    // again. A delay of 0, used for open and save, is due at once.
    auto due = now - lastAnalysis_ >= quiet ? now : now + quiet;
    dirty_[uri] = due;
    // The document must already be in `docs_`; the subscript would otherwise insert an empty one.
    const std::string& path = docs_[uri].path;
    for (auto& [u, m] : models_)
      if (u != uri && m && std::find(m->scan.files.begin() + 1, m->scan.files.end(), path) != m->scan.files.end())
        dirty_[u] = due;
  }

  void analyse_due() {
    auto now = Clock::now();
    // The due URIs are copied out first, because erasing from `dirty_` while looping over it would
    // invalidate the iterator.
    std::vector<std::string> due;
    for (auto& [uri, t] : dirty_)
      if (t <= now) due.push_back(uri);
    for (const std::string& uri : due) {
      dirty_.erase(uri);
      analyse(uri);
      if (broken_) return;
    }
  }

  // The path is no longer open under any URI: its text and URI go (or
  // come from the document still open under another URI).
  void forget_path(const std::string& path) {
    open_.erase(path);
    uriByPath_.erase(path);
    for (const auto& [uri, d] : docs_)
      if (d.path == path) {
        open_[path] = d.text;
        uriByPath_[path] = uri;
        return;
      }
  }

  // Prefers the URI under which the client opened the file. Its spelling can differ from what
  // `path_uri` builds, and diagnostics sent under another spelling would not match the open
  // document.
  std::string uri_of(const std::string& path) const {
    auto it = uriByPath_.find(path);
    return it != uriByPath_.end() ? it->second : path_uri(path);
  }

  // Whether another document's last model lists the path among its copy members. The search starts
  // at index 1 because file 0 is that document itself.
  bool included_elsewhere(const std::string& uri, const std::string& path) const {
    for (const auto& [u, m] : models_)
      if (u != uri && m && std::find(m->scan.files.begin() + 1, m->scan.files.end(), path) != m->scan.files.end())
        return true;
    return false;
  }

  json location(const Model& m, const Place& p) const {
    std::string file = p.file < m.scan.files.size() ? m.scan.files[p.file] : m.path;
    return {{"uri", p.file == 0 ? uri_of(m.path) : uri_of(file)}, {"range", span_json(model_span(m, p))}};
  }

  // Runs to the end before any further message is read, so the reference to the document stays
  // valid throughout. Scans, analyses, groups the findings by the file they stand in, stores the
  // model and publishes.
  void analyse(const std::string& uri) {
    auto it = docs_.find(uri);
    if (it == docs_.end()) return;
    const Document& doc = it->second;
    std::unique_ptr<Model> m = model_scan(doc.path, doc.text, doc.version, settings_, open_);
    model_analyse(*m, settings_);
    // A copy member open on its own is not a program: what its scan says
    // of it as a program is left out (the programs that include it report
    // what is wrong in it).
    bool member = m->scan.programs.empty() && (copy_like(doc.path) || included_elsewhere(uri, doc.path));
    std::map<std::string, json> mine;
    // The document gets a list even when there is nothing to report, so it is published as an
    // empty set and earlier diagnostics disappear.
    mine[uri] = json::array();
    if (!member) {
      for (const Finding* f : model_findings(*m)) {
        json d = {{"range", span_json(model_span(*m, f->at))},
                  {"severity", int(f->severity) + 1},
                  {"code", f->rule},
                  {"source", "vetaid"},
                  {"message", f->message}};
        // Tag 1 is the protocol's "unnecessary", which editors show faded.
        if (f->unnecessary) d["tags"] = json::array({1});
        if (!f->related.empty()) {
          json rel = json::array();
          for (const Related& r : f->related) rel.push_back({{"location", location(*m, r.at)}, {"message", r.message}});
          d["relatedInformation"] = std::move(rel);
        }
        // A finding in a copy member goes to that file's own URI. For file 0 the URI being
        // analysed is used directly, since looking it up by path could give another URI open on
        // the same path.
        std::string target = f->at.file == 0 || f->at.file >= m->scan.files.size() ? uri : uri_of(m->scan.files[f->at.file]);
        auto& list = mine[target];
        if (list.is_null()) list = json::array();
        list.push_back(std::move(d));
      }
    }
    // The model must be stored before `republish`, which compares its version with the document's
    // to decide whether to send one.
    const Model& done = *(models_[uri] = std::move(m));
    republish(uri, std::move(mine));
    // A copy member opened before the program that includes it was taken
    // for a program of its own: what it said of itself goes now.
    for (size_t i = 1; i < done.scan.files.size(); ++i) {
      std::string mu = uri_of(done.scan.files[i]);
      auto mm = models_.find(mu);
      auto own = contrib_.find(mu);
      // Passes over files that have no model of their own, that hold programs, or that contributed
      // nothing; what those say of themselves must stay.
      if (mu == uri || mm == models_.end() || !mm->second || !mm->second->scan.programs.empty() ||
          own == contrib_.end())
        continue;
      auto self = own->second.find(mu);
      if (self != own->second.end() && !self->second.empty()) republish(mu, {{mu, json::array()}});
    }
    // Taken at the end, so the quiet time in `touch` does not count the time the analysis itself
    // took.
    lastAnalysis_ = Clock::now();
  }

  // Replaces what `owner`'s analysis says of each file and publishes every
  // file whose diagnostics that changes.
  void republish(const std::string& owner, std::map<std::string, json> mine) {
    // The targets are the files reported on before together with those reported on now. A file
    // that drops out of the report must be published too, or its old diagnostics would stay on
    // screen.
    std::set<std::string> targets;
    for (auto& [t, d] : contrib_[owner]) targets.insert(t);
    for (auto& [t, d] : mine) targets.insert(t);
    for (const std::string& t : targets) {
      auto& owners = owners_[t];
      if (mine.count(t)) owners.insert(owner);
      else owners.erase(owner);
    }
    if (mine.empty()) contrib_.erase(owner);
    else contrib_[owner] = std::move(mine);
    for (const std::string& t : targets) {
      // Publishing replaces all the client shows for a file, so the lists of every owner are
      // joined. If programs A and B both report on C, a new analysis of A sends its new list for C
      // along with B's stored one; with no owner left, the empty array clears the file.
      json all = json::array();
      auto& owners = owners_[t];
      for (const std::string& o : owners) {
        const auto& per = contrib_[o];
        auto f = per.find(t);
        if (f != per.end())
          for (const json& d : f->second) all.push_back(d);
      }
      if (owners.empty()) owners_.erase(t);
      json params = {{"uri", t}, {"diagnostics", std::move(all)}};
      auto d = docs_.find(t);
      auto m = models_.find(t);
      // The version is sent only when the model was made from the text now open, so that the
      // client is not told that older diagnostics belong to newer text.
      if (d != docs_.end() && m != models_.end() && m->second && m->second->version == d->second.version)
        params["version"] = d->second.version;
      notify("textDocument/publishDiagnostics", std::move(params));
    }
  }

  // The model that holds the document's current text, analysed now when a
  // change is still waiting, and the index of the document among its files.
  const Model* current(const std::string& uri, uint16_t& file) {
    auto d = docs_.find(uri);
    std::string path = d != docs_.end() ? d->second.path : uri_path(uri);
    if (d != docs_.end()) {
      auto m = models_.find(uri);
      // A request does not wait for the quiet time: a pending change is analysed here and its
      // entry removed first, so `analyse_due` does not repeat the work.
      if (dirty_.count(uri) || m == models_.end() || !m->second || m->second->version != d->second.version) {
        dirty_.erase(uri);
        analyse(uri);
      }
      m = models_.find(uri);
      // A document without programs falls through to the search below, where a program that
      // includes it can supply the procedures.
      if (m != models_.end() && m->second && !m->second->scan.programs.empty()) {
        file = 0;
        return m->second.get();
      }
    }
    // A copy member: the first program that includes it.
    for (auto& [u, m] : models_) {
      if (!m) continue;
      for (size_t i = 1; i < m->scan.files.size(); ++i)
        if (m->scan.files[i] == path) {
          file = uint16_t(i);
          return m.get();
        }
    }
    return nullptr;
  }

  // Shared start of definition, references and hover. Returns null when there is no model or the
  // position names no procedure, and `hit` has meaning only when the result is not null.
  const Model* at(const json& params, Hit& hit) {
    std::string uri = params.at("textDocument").at("uri").get<std::string>();
    Position pos = position_of(params.at("position"));
    uint16_t file = 0;
    const Model* m = current(uri, file);
    if (!m || !model_hit(*m, file, pos, hit)) return nullptr;
    return m;
  }

  json definition(const json& params) {
    Hit hit;
    const Model* m = at(params, hit);
    if (!m) return nullptr;
    return location(*m, model_definition(*m, hit));
  }

  json references(const json& params) {
    Hit hit;
    const Model* m = at(params, hit);
    json out = json::array();
    // References give an empty list when nothing is found, whereas definition and hover give null;
    // the protocol allows both.
    if (!m) return out;
    bool decl = params.contains("context") && params["context"].is_object() &&
                params["context"].value("includeDeclaration", false);
    for (const Related& r : model_references(*m, hit, decl)) out.push_back(location(*m, r.at));
    return out;
  }

  json hover(const json& params) {
    Hit hit;
    const Model* m = at(params, hit);
    if (!m) return nullptr;
    Position pos = position_of(params.at("position"));
    (void)pos;
    return {{"contents", {{"kind", "markdown"}, {"value", model_hover(*m, hit)}}}};
  }

  // Follows the outline's nesting by recursion; a symbol without children gets an empty array.
  json symbol_json(const Symbol& s) const {
    json j = {{"name", s.name}, {"detail", s.detail}, {"kind", s.kind}, {"range", span_json(s.range)},
              {"selectionRange", span_json(s.selection)}};
    json kids = json::array();
    for (const Symbol& c : s.children) kids.push_back(symbol_json(c));
    j["children"] = std::move(kids);
    return j;
  }

  // Lists the parent before its children and names it as their container. Program PAY holding
  // section MAIN with paragraph INIT gives three entries, whose containers are none, PAY and MAIN.
  void flat(const Symbol& s, const std::string& uri, const std::string& container, json& out) const {
    json j = {{"name", s.name}, {"kind", s.kind}, {"location", {{"uri", uri}, {"range", span_json(s.range)}}}};
    if (!container.empty()) j["containerName"] = container;
    out.push_back(std::move(j));
    for (const Symbol& c : s.children) flat(c, uri, s.name, out);
  }

  json symbols(const json& params) {
    std::string uri = params.at("textDocument").at("uri").get<std::string>();
    uint16_t file = 0;
    const Model* m = current(uri, file);
    json out = json::array();
    if (!m) return out;
    for (const Symbol& s : model_symbols(*m, file)) {
      if (hierarchical_) out.push_back(symbol_json(s));
      else flat(s, uri, "", out);
    }
    return out;
  }
};

}  // namespace

int lsp_serve(int in, int out, const Settings& defaults) {
  Server server(in, out, defaults);
  return server.run();
}

}  // namespace vetaid::lsp

namespace vetaid::lsp {

int lsp_run_stdio(Settings defaults) {
  // Writing to a client that has gone away would otherwise end the process by signal; ignored, the
  // write fails and sets `broken_`.
  signal(SIGPIPE, SIG_IGN);
  for (std::string& d : defaults.scan.copyDirs) {
    std::error_code ec;
    // Folders from the command line are relative to the directory the server was started in, not
    // to the client's root, so they are made absolute here before `configure` copies them.
    std::filesystem::path p = std::filesystem::absolute(d, ec);
    if (!ec) d = p.lexically_normal().string();
    while (d.size() > 1 && d.back() == '/') d.pop_back();
  }
  if (!defaults.baselinePath.empty()) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(defaults.baselinePath, ec);
    if (!ec) defaults.baselinePath = p.lexically_normal().string();
    std::string error;
    // A baseline that cannot be loaded is reported, and the server starts all the same.
    if (!actions_load_baseline(defaults, error)) std::fprintf(stderr, "vetaid-cobol --lsp: %s\n", error.c_str());
  }
  // The protocol gets a private copy of standard output, and descriptor 1 is then pointed at
  // stderr. Anything that prints to stdout afterwards lands in the log instead of between two
  // frames, where it would break the stream.
  int out = dup(1);
  if (out < 0) return 1;
  dup2(2, 1);
  // Flushed after the switch, so text already buffered for stdout goes to stderr too and not to
  // the client.
  std::fflush(stdout);
  int status = lsp_serve(0, out, defaults);
  close(out);
  return status;
}

}  // namespace vetaid::lsp
