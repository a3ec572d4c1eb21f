// The .res format pieces of reswriter that read outside input or have
// format limits: the icon-file parser, the version-text parser and the
// version block's 16-bit lengths. Portable, so they also run under
// AddressSanitizer in the native build.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "components/reswriter/res_file.h"
#include "tests/resbridge/res_ico.h"

namespace {

using resfix::Bytes;

// Each bad file must be refused as a whole: images stays empty even where only the second
// directory entry is at fault.
TEST(ResFile, IconFilesAreChecked) {
  const Bytes good = resfix::ico_file({16, 32});
  // Returns a copy of good with width bytes at offset at overwritten, low byte first. Entry i
  // starts at 6 + 16 * i, with its image size at +8 and its file offset at +12.
  auto with = [&](size_t at, uint32_t v, int width) {
    Bytes b = good;
    for (int i = 0; i < width; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  Bytes cut_directory(good.begin(), good.begin() + 6 + 16 + 8);
  Bytes cut_image(good.begin(), good.end() - 1);
  // For the wrapping case, 0xFFFFFFF0 plus the second image's 4264 bytes is 4248 in 32 bits,
  // inside the 5430-byte file, so a plain 32-bit sum would accept it.
  const struct {
    const char* what;
    Bytes file;
    bool ok;
  } cases[] = {
      {"two images", good, true},
      {"too short for a header", Bytes{0, 0, 1}, false},
      {"cursor, not icon", with(2, 2, 2), false},
      {"no images", with(4, 0, 2), false},
      {"directory cut off", cut_directory, false},
      {"image cut off", cut_image, false},
      {"empty image", with(6 + 16 + 8, 0, 4), false},
      {"image inside the directory", with(6 + 12, 6, 4), false},
      {"offset plus size wraps", with(6 + 16 + 12, 0xFFFFFFF0u, 4), false},
  };
  for (const auto& c : cases) {
    std::vector<reswriter::IconImage> images;
    EXPECT_EQ(reswriter::res_parse_ico(c.file.data(), c.file.size(), images), c.ok) << c.what;
    EXPECT_EQ(images.size(), c.ok ? 2u : 0u) << c.what;
  }
}

TEST(ResFile, VersionTexts) {
  // At least one leading number is needed and each must fit 16 bits. Missing numbers count as 0,
  // while a fifth number or trailing text is ignored.
  const struct {
    const char16_t* text;
    bool ok;
    uint32_t ms, ls;
  } cases[] = {
      {u"1.2.3.4", true, 0x00010002, 0x00030004},
      {u"1.0", true, 0x00010000, 0},
      {u"7", true, 0x00070000, 0},
      {u"2, 5, 0, 1", true, 0x00020005, 0x00000001},
      {u"65535.0.0.65535", true, 0xFFFF0000, 0x0000FFFF},
      {u"1.2.3.4.5", true, 0x00010002, 0x00030004},
      {u"10.0 beta", true, 0x000A0000, 0},
      {u"3.1.", true, 0x00030001, 0},
      {u"v1.0", false, 0, 0},
      {u"", false, 0, 0},
      {u"65536.0", false, 0, 0},
  };
  for (const auto& c : cases) {
    // Marker values show that a refused text leaves both outputs untouched.
    uint32_t ms = 0xDEAD, ls = 0xBEEF;
    EXPECT_EQ(reswriter::res_parse_version(c.text, ms, ls), c.ok);
    EXPECT_EQ(ms, c.ok ? c.ms : 0xDEAD);
    EXPECT_EQ(ls, c.ok ? c.ls : 0xBEEF);
  }
}

TEST(ResFile, VersionBlockLimits) {
  reswriter::VersionInfo info;
  // 30000 UTF-16 units take 60000 bytes, just under the 65535 limit; the 3000 added below bring
  // 6000 more and pass it.
  info.strings = {{u"CompanyName", u"Acme"}, {u"Comments", std::u16string(30000, u'x')}};
  Bytes block;
  ASSERT_TRUE(reswriter::res_version_info(info, block));
  EXPECT_LE(block.size(), 0xFFFFu);
  EXPECT_EQ(block[0] | block[1] << 8, static_cast<int>(block.size()));  // wLength of the root
  info.strings.push_back({u"Extra", std::u16string(3000, u'y')});
  EXPECT_FALSE(reswriter::res_version_info(info, block)) << "a block longer than 64 KB must be refused";
}

}  // namespace
