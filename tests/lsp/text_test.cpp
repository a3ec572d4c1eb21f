// Positions in UTF-16 units over UTF-8 text, edits, and the framing.
#include <gtest/gtest.h>

#include "cli/cobol/lsp/jsonrpc.h"
#include "cli/cobol/lsp/text.h"

using namespace vetaid::lsp;

TEST(LspText, PositionsAndEdits) {
  // "é" is two bytes and one unit, "😀" four bytes and two units.
  const std::string t = "ab\r\nc\xC3\xA9" "d\n\xF0\x9F\x98\x80x\rlast\xFF";
  auto starts = text_line_starts(t);
  ASSERT_EQ(starts, (std::vector<size_t>{0, 4, 9, 15}));
  struct Case {
    uint32_t line, character;
    size_t offset;
  } cases[] = {
      {0, 0, 0}, {0, 2, 2}, {0, 9, 2},        // past the end of the line: its end
      {1, 2, 7}, {1, 3, 8},                   // after é
      {2, 1, 9}, {2, 2, 13}, {2, 3, 14},      // inside the surrogate pair: before the character
      {3, 4, 19}, {3, 5, 20},                 // an invalid byte counts as one unit
      {9, 0, t.size()},                       // past the last line
  };
  for (const Case& c : cases) EXPECT_EQ(text_offset(t, starts, {c.line, c.character}), c.offset) << c.line << ":" << c.character;
  EXPECT_EQ(text_units(t, 9, 14), 3u);

  std::string e = "line one\nline two\nline three\n";
  text_replace(e, {0, 5}, {2, 4}, "ONE\nTWO");      // across lines
  EXPECT_EQ(e, "line ONE\nTWO three\n");
  text_replace(e, {1, 3}, {1, 3}, "!");              // an insertion
  EXPECT_EQ(e, "line ONE\nTWO! three\n");
  text_replace(e, {5, 0}, {5, 0}, "end");            // at the end
  EXPECT_EQ(e, "line ONE\nTWO! three\nend");
  text_replace(e, {1, 0}, {0, 4}, "");               // reversed range
  EXPECT_EQ(e, "lineTWO! three\nend");
}

TEST(LspFraming, FramesAcrossReadsAndBadHeaders) {
  FrameReader r;
  std::string body, error;
  const std::string two = rpc_frame("{\"a\":1}") + "content-length: 2\n\n{}";
  // Fed one byte at a time: nothing until a frame is whole.
  size_t got = 0;
  for (char ch : two) {
    rpc_feed(r, &ch, 1);
    FrameStatus st;
    while ((st = rpc_next(r, body, error)) == FrameStatus::Ok) {
      EXPECT_EQ(body, got == 0 ? "{\"a\":1}" : "{}");
      ++got;
    }
    EXPECT_EQ(st, FrameStatus::NeedMore);
  }
  EXPECT_EQ(got, 2u);

  const std::string bad = "Content-Type: x\r\n\r\nContent-Length: 99999999999999\r\n\r\nContent-Length: 1\r\n\r\n1";
  rpc_feed(r, bad.data(), bad.size());
  EXPECT_EQ(rpc_next(r, body, error), FrameStatus::Malformed);
  EXPECT_EQ(rpc_next(r, body, error), FrameStatus::Malformed);   // a length of 14 digits
  EXPECT_EQ(rpc_next(r, body, error), FrameStatus::Ok);
  EXPECT_EQ(body, "1");

  // Too large: refused, and its body is thrown away as it comes.
  const std::string big = "Content-Length: " + std::to_string(RPC_MAX_BODY + 10) + "\r\n\r\nxxxxx";
  rpc_feed(r, big.data(), big.size());
  EXPECT_EQ(rpc_next(r, body, error), FrameStatus::TooLarge);
  std::string rest(RPC_MAX_BODY + 5, 'y');
  rest += rpc_frame("{}");
  rpc_feed(r, rest.data(), rest.size());
  EXPECT_EQ(rpc_next(r, body, error), FrameStatus::Ok);
  EXPECT_EQ(body, "{}");
}
