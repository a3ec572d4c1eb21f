// JSON-RPC 2.0 messages over a byte stream with the Language Server
// Protocol's framing: a header block of `Name: value` lines ended by an
// empty line, of which Content-Length (the body's size in bytes) is the one
// that counts, then the body. The reader keeps what it has received and
// cuts frames out of it; a frame whose header cannot be read is reported as
// malformed and skipped, so the stream goes on with the next frame.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace vetaid::lsp {

// Bodies above this size are refused (read and dropped): a message that
// large cannot be an honest one, and holding it would cost the server.
constexpr size_t RPC_MAX_BODY = size_t(256) << 20;

enum class FrameStatus {
  Ok,         // `body` holds one message
  NeedMore,   // no whole frame yet
  Malformed,  // a header block without a usable Content-Length: skipped
  TooLarge,   // Content-Length over RPC_MAX_BODY: the body is being dropped
};

struct FrameReader {
  std::string buf;        // bytes received, not yet cut into frames
  size_t drop = 0;        // bytes of a refused body still to be thrown away
};

// Appends `n` received bytes. Throws nothing but std::bad_alloc.
void rpc_feed(FrameReader& r, const char* data, size_t n);

// Cuts the next frame out of what was received. With Malformed or TooLarge
// `error` says why. Throws nothing but std::bad_alloc.
FrameStatus rpc_next(FrameReader& r, std::string& body, std::string& error);

// Arrays and objects nested deeper than this are refused before the
// message is read into a JSON value: copying or destroying such a value
// recurses once per level, and 150,000 levels overflow the stack. The
// protocol's messages nest a dozen levels.
constexpr size_t RPC_MAX_DEPTH = 512;

// How deep the arrays and objects of the JSON text `body` nest (the
// brackets in strings not counted); stops counting past `limit`. Cannot
// fail.
size_t rpc_depth(const std::string& body, size_t limit = RPC_MAX_DEPTH);

// The "id" of the message `body` at its top level, read without building
// its value (so at any depth): a number or a string, else null. Cannot fail.
nlohmann::json rpc_top_id(const std::string& body);

// The frame of one message body. Throws nothing but std::bad_alloc.
std::string rpc_frame(const std::string& body);

// Writes all of `data` to the descriptor, retrying on EINTR and short
// writes. Returns false when the peer is gone.
bool rpc_write_all(int fd, const std::string& data);

}  // namespace vetaid::lsp
