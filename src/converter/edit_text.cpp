// What the edit command writes into the file it hands to the editor, and
// which editor that is.
#include <algorithm>

#include "command_line/command_line.h"
#include "converter/edit.h"
#include "platform/platform.h"

namespace tambrix::converter {

namespace {

// The file is the user's, in a text editor: one line end, the one the
// system's own text files have.
constexpr char kEditLineEnd[] = "\n";

// The editors looked for when the environment names none: Debian's
// choice of the system's editor, then the one every system has.
constexpr const char* kFallbackEditors[] = {"editor", "vi"};

std::string comment(const std::string& text) { return std::string(1, csv::kCommentMark) + " " + text + kEditLineEnd; }

}  // namespace

std::string chosen_editor() {
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    const char* value = os_environment(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return os_program_on_path(kFallbackEditors[0]) ? kFallbackEditors[0] : kFallbackEditors[1];
}

std::string edit_text(const std::string& shown, const std::vector<std::string>& problems, const std::string& body) {
  std::string text = comment("The entries of " + shown_name(shown) + ", one row each. Change the fields you") +
                     comment("want changed, keep the entry column as it is, save and quit: what would") +
                     comment("change is listed and you are asked before anything is stored. Quitting") +
                     comment("without saving changes nothing. Lines that begin with # above the header") +
                     comment("are left out.");
  if (!problems.empty()) {
    text += comment("") + comment("Problems found in the last edit; nothing was stored:");
    for (const std::string& problem : problems) text += comment(problem);
  }
  return text + body;
}

std::string edit_body(const csv::Entries& entries) {
  csv::ExportOptions options;
  options.raw = true;
  options.record_column = false;
  options.line_end = kEditLineEnd;
  return csv::export_text(entries, options);
}

std::string without_top_comments(const std::string& text, std::size_t& dropped) {
  std::size_t at = 0;
  dropped = 0;
  // Empty lines among them too, as the reader leaves them out there as well.
  while (at < text.size() && (text[at] == csv::kCommentMark || text[at] == '\n' || text[at] == '\r')) {
    const std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) {
      at = text.size();
    } else {
      at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    ++dropped;
  }
  return text.substr(at);
}

std::size_t line_count(const std::string& text) {
  std::size_t lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++lines;
  }
  return lines + (!text.empty() && text.back() != '\n' && text.back() != '\r' ? 1 : 0);
}

}  // namespace tambrix::converter
