// vetaid-cobol's operands made into the list of files to analyse: a FILE
// stays as it is, a FOLDER is walked for programs (by file name ending),
// @LIST names a file of operands, one a line.
#pragma once

#include <string>
#include <vector>

#include "cli/cobol/app/options.h"

namespace vetaid::cobol {

// Appends the files of `o.inputs` to `files`, in the order given; a folder's
// files in byte order of their names, each sub-folder where its name sorts,
// symbolic links to folders not followed. Names are built with '/' so that
// both builds print the same. Returns false with `error` set when a list
// cannot be read. A folder that cannot be read and a symbolic link that
// loops or leads nowhere are skipped with a line in `warnings` each
// ("tree/locked: warning: cannot read the folder (permission denied):
// skipped"). Throws nothing but std::bad_alloc.
bool inputs_expand(const Options& o, std::vector<std::string>& files, std::vector<std::string>& warnings,
                   std::string& error);

// Whether `name` ends in one of `exts` (".cbl"), in any case. Cannot fail.
bool inputs_has_ending(const std::string& name, const std::vector<std::string>& exts);

}  // namespace vetaid::cobol
