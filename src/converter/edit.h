// The edit command: the entries in the user's own text editor, checked and
// stored by the steps of an import. Internal to the converter.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "converter/import.h"
#include "csv/directory_csv.h"

namespace tambrix::converter {

struct EditFlags {
  ImportFlags import;  // --dry-run and --backup as import takes them
  bool yes = false;    // store without asking, a terminal or not
};

// Runs the edit of the directory file named by `given` and returns the exit
// status.
int run_edit(const std::optional<std::string>& given, const EditFlags& flags);

// The texts of an edit (edit_text.cpp).

// The command that runs the user's editor: $VISUAL, else $EDITOR, else
// `editor` when there is one on PATH, else `vi`.
std::string chosen_editor();

// The text handed to the editor: the comment lines that say how the edit
// works (about the directory shown as `shown`), then the problems of the
// last round as comment lines, then the CSV `body`.
std::string edit_text(const std::string& shown, const std::vector<std::string>& problems, const std::string& body);

// The entries as the body of a first edit: a header and a row per entry, no
// record column, each text as it is (no spreadsheet will see it).
std::string edit_body(const csv::Entries& entries);

// `text` without the comment lines at its top (and the empty lines among
// them); `dropped` is set to how many lines they were.
std::string without_top_comments(const std::string& text, std::size_t& dropped);

// The number of lines of `text` (a last line without a line end counts).
std::size_t line_count(const std::string& text);

}  // namespace tambrix::converter
