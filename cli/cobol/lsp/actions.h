// The code actions of the language server: per finding, a comment that
// suppresses it on its line ("Suppress rule-id on this line"), and the
// finding's own fixes (the near name for an unknown procedure). Each is an
// edit of the text the editor holds.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cobol/lsp/model.h"

namespace vetaid::lsp {

struct TextEdit {
  uint16_t file = 0;   // of the model
  Span range;
  std::string text;
};

struct CodeAction {
  std::string title;
  const Finding* finding = nullptr;
  std::vector<TextEdit> edits;
  bool preferred = false;   // a fix, rather than a suppression
};

// The actions on the findings of file `file` that stand on the lines
// [first, last] (0-based). Suppression is offered for the report's rules
// (those a suppression comment reaches). `format` is the format the file
// starts in; its >>SOURCE and $SET directives are followed. Cannot fail.
std::vector<CodeAction> actions_for(const Model& m, uint16_t file, uint32_t first, uint32_t last,
                                    cobol::SourceFormat format);

// The edit that puts `*> vetaid-ignore: RULE` where findings_suppress reads
// it for finding f: after the statement on its line when the line has
// room (in fixed format, within columns 8 to 72), else as a comment line
// of its own just above. False when the finding has no line. Cannot fail.
bool actions_suppress(const Model& m, const Finding& f, cobol::SourceFormat format, TextEdit& out);

// The actions as LSP CodeAction objects; `uri` names a file of the model.
nlohmann::json actions_json(const Model& m, const std::vector<CodeAction>& actions,
                            const std::function<std::string(uint16_t file)>& uri);

// Reads settings.baselinePath into settings.baseline (empty path: none).
// Returns false with `error` naming the file and why. Throws nothing but
// std::bad_alloc.
bool actions_load_baseline(Settings& settings, std::string& error);

}  // namespace vetaid::lsp
