// Where each line of a text starts, found in one pass, so that the text of
// line n costs a lookup: the findings' suppression comments, their
// fingerprints and the names read back from procedure headers all ask for
// lines by number, once per finding or procedure.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace vetaid::cobol {

class LineIndex {
 public:
  LineIndex() = default;
  explicit LineIndex(std::string_view text) { index(text); }

  // Indexes `text`, which must outlive the index. Throws nothing but
  // std::bad_alloc.
  void index(std::string_view text) {
    text_ = text;
    starts_.assign(1, 0);
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
      starts_.push_back(at + 1);
    indexed_ = true;
  }

  // Takes the line starts of `text` as index() would find them (the
  // lexer notes them as it reads the lines), so that the text is not
  // walked again. `text` must outlive the index.
  void adopt(std::string_view text, std::vector<size_t> starts) noexcept {
    text_ = text;
    starts_ = std::move(starts);
    indexed_ = true;
  }

  bool indexed() const noexcept { return indexed_; }

  // The number of lines (a text without a final line end counts its last).
  size_t count() const noexcept { return starts_.size(); }

  // The text of line `line` (1-based) without its line end, or empty past
  // the end. Cannot fail.
  std::string_view line(uint32_t line) const noexcept {
    if (line == 0 || line > starts_.size()) return {};
    size_t at = starts_[line - 1];
    if (at > text_.size()) return {};
    // The next line starts after this one's line end.
    size_t end = line < starts_.size() ? starts_[line] - 1 : text_.size();
    return text_.substr(at, end - at);
  }

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
  bool indexed_ = false;
};

}  // namespace vetaid::cobol
