#include "cli/cobol/lsp/jsonrpc.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace vetaid::lsp {

namespace {

bool iequal(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    char d = b[i];
    if (d >= 'A' && d <= 'Z') d = char(d + 32);
    if (c != d) return false;
  }
  return true;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Finds the empty line ending the header block: `end` is where the header
// stops and `bodyAt` where the body starts; false when it has not come yet.
// Line ends of the header may be CR LF (as the protocol says) or a bare
// LF (as hand-written scripts send).
bool header_end(const std::string& buf, size_t& end, size_t& bodyAt) {
  for (size_t i = 0; i < buf.size(); ++i) {
    if (buf[i] != '\n') continue;
    size_t j = i + 1;
    if (j < buf.size() && buf[j] == '\r') ++j;
    if (j < buf.size() && buf[j] == '\n') {
      end = i;
      bodyAt = j + 1;
      return true;
    }
    if (j >= buf.size()) break;
  }
  return false;
}

// Reads the value of one header line if it is a Content-Length, noting
// whether a good length or a bad one was seen.
void header_line(const std::string& line, bool& haveLength, bool& badLength, unsigned long long& length) {
  size_t colon = line.find(':');
  if (colon == std::string::npos || !iequal(trim(line.substr(0, colon)), "content-length")) return;
  std::string v = trim(line.substr(colon + 1));
  unsigned long long n = 0;
  bool ok = !v.empty() && v.size() <= 12;
  for (char c : v) {
    if (c < '0' || c > '9') ok = false;
    else n = n * 10 + unsigned(c - '0');
  }
  if (ok) {
    haveLength = true;
    length = n;
  } else {
    badLength = true;
  }
}

// Walks the lines of a header block for its Content-Length.
void header_length(const std::string& header, bool& haveLength, bool& badLength, unsigned long long& length) {
  size_t pos = 0;
  while (pos <= header.size()) {
    size_t nl = header.find('\n', pos);
    std::string line = header.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    header_line(line, haveLength, badLength, length);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
}

// Keeps the top-level "id" and nothing else; the parser's own stack is a
// vector, so no depth costs it more than memory for one bit per level.
struct TopId : nlohmann::json_sax<nlohmann::json> {
  size_t depth = 0;
  bool idNext = false;
  nlohmann::json id;

  bool value(nlohmann::json v) {
    if (idNext && (v.is_number_integer() || v.is_string())) id = std::move(v);
    idNext = false;
    return true;
  }
  bool null() override { return value(nullptr); }
  bool boolean(bool b) override { return value(b); }
  bool number_integer(number_integer_t n) override { return value(n); }
  bool number_unsigned(number_unsigned_t n) override { return value(n); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool string(string_t& s) override { return value(s); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return --depth, true; }
  bool end_array() override { return --depth, true; }
  bool key(string_t& k) override {
    idNext = depth == 1 && k == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool open() {
    idNext = false;
    ++depth;
    return true;
  }
};

}  // namespace

size_t rpc_depth(const std::string& body, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest && (deepest = depth) > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

nlohmann::json rpc_top_id(const std::string& body) {
  TopId sax;
  nlohmann::json::sax_parse(body, &sax, nlohmann::json::input_format_t::json, false);
  return sax.id;
}

void rpc_feed(FrameReader& r, const char* data, size_t n) {
  if (r.drop) {
    size_t d = r.drop < n ? r.drop : n;
    r.drop -= d;
    data += d;
    n -= d;
  }
  r.buf.append(data, n);
}

FrameStatus rpc_next(FrameReader& r, std::string& body, std::string& error) {
  if (r.drop) return FrameStatus::NeedMore;
  size_t end = std::string::npos, bodyAt = 0;
  if (!header_end(r.buf, end, bodyAt)) {
    // A header block is a few dozen bytes; megabytes without an empty line
    // are not a header at all.
    if (r.buf.size() > 65536) {
      r.buf.clear();
      error = "no end of the header block";
      return FrameStatus::Malformed;
    }
    return FrameStatus::NeedMore;
  }
  bool haveLength = false, badLength = false;
  unsigned long long length = 0;
  header_length(r.buf.substr(0, end), haveLength, badLength, length);
  if (!haveLength || badLength) {
    r.buf.erase(0, bodyAt);
    error = badLength ? "Content-Length is not a number" : "no Content-Length header";
    return FrameStatus::Malformed;
  }
  if (length > RPC_MAX_BODY) {
    size_t have = r.buf.size() - bodyAt;
    r.drop = size_t(length - (have < length ? have : length));
    r.buf.erase(0, bodyAt + (have < length ? have : size_t(length)));
    error = "message of " + std::to_string(length) + " bytes refused";
    return FrameStatus::TooLarge;
  }
  if (r.buf.size() - bodyAt < length) return FrameStatus::NeedMore;
  body.assign(r.buf, bodyAt, size_t(length));
  r.buf.erase(0, bodyAt + size_t(length));
  return FrameStatus::Ok;
}

std::string rpc_frame(const std::string& body) {
  std::string f = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  f += body;
  return f;
}

bool rpc_write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

}  // namespace vetaid::lsp
