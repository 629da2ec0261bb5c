#include "support/converter_fuzz_properties.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "command_line/command_line.h"
#include "csv/directory_csv.h"
#include "support/converter_fuzz_setup.h"
#include "support/fuzz_input.h"
#include "support/test_platform.h"

namespace tambrix::fuzz {

namespace {

using namespace converter_input;
using test::Bytes;
using test::platform;

// The names whose files differ between `before` and `after`: changed, made
// or removed.
std::vector<std::string> changed_names(const std::map<std::string, Bytes>& before,
                                       const std::map<std::string, Bytes>& after) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : after) {
    const auto old = before.find(name);
    if (old == before.end() || old->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : before) {
    if (after.count(name) == 0) names.push_back(name);
  }
  return names;
}

// A copy the edit leaves is named in its messages, and is gone once an edit
// ended well, but for a dry run's.
std::string check_copy_left(const std::string& name, const Run& outcome, bool dry_run) {
  if (!contains(outcome.err, name)) return "the edited copy " + visible(name) + " is left without a word";
  if (outcome.status == 0 && !dry_run) return "the edited copy is left after the edit ended well";
  return "";
}

bool has_word(const std::vector<std::string>& words, const std::string& prefix) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& word) { return word.rfind(prefix, 0) == 0; });
}

// What holds for every run: the status, its message, what a usage error
// leaves, every file closed.
std::string check_any_run(const Run& outcome, Fault fault, const std::map<std::string, Bytes>& before) {
  if (outcome.status < 0 || outcome.status > 2) return "exit status " + std::to_string(outcome.status);
  const std::string start = std::string(kProgramName) + ": ";
  // The message may follow a question the edit asked.
  const bool on_error = contains(outcome.err, start) && ends_with(outcome.err, "\n");
  // A message about the directory file goes to standard output when standard
  // error is that file, and nowhere when both are.
  const bool elsewhere =
      fault == Fault::both_are_file || (fault == Fault::error_is_file && contains(outcome.out, start));
  if (outcome.status != 0 && !on_error && !elsewhere) {
    return "exit status " + std::to_string(outcome.status) + " without a message: \"" + visible(outcome.err) + "\"";
  }
  if (outcome.open_handles != 0) return std::to_string(outcome.open_handles) + " files left open";
  if (outcome.status == kExitUsage) {
    // Only when standard error is the directory file does it go there.
    if (!outcome.out.empty() && !(fault == Fault::error_is_file && outcome.err.empty())) {
      return "a usage error wrote to standard output";
    }
    if (!outcome.writes.empty() || !outcome.copies.empty() || outcome.files != before) {
      return "a usage error wrote a file";
    }
  }
  return "";
}

// A command line of any words: only an import or an edit may change a file,
// the directory's own, and no copy is made without a word that asks for one.
std::string check_words(const Setup& setup, const Run& outcome, const std::map<std::string, Bytes>& before) {
  const bool importing = !setup.words.empty() && (setup.words[0] == "import" || setup.words[0] == "edit");
  // --suffix makes a copy as --backup does, as in GNU's tools.
  const bool backing_up = has_word(setup.words, "--backup") || has_word(setup.words, "--suffix");
  if (!backing_up && !outcome.copies.empty()) return "a copy without --backup";
  for (const std::string& name : changed_names(before, outcome.files)) {
    if (is_temporary(name) && setup.words[0] == "edit") {
      if (!contains(outcome.err, name)) return "the edited copy " + visible(name) + " is left without a word";
      continue;
    }
    if (!importing) return "a command other than import or edit changed " + visible(name);
    if (name != path_of(setup) && !backing_up) return "import changed " + visible(name);
  }
  return "";
}

// The cells of a CSV text that separates fields by `separator` and ends lines
// with CR LF, quotes doubled inside quotes; false if it is not such a text.
bool cells_of(const std::string& text, char separator, std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> row(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && row.back().empty()) {
      for (++i; i < text.size() && !(text[i] == '"' && (i + 1 == text.size() || text[i + 1] != '"')); ++i) {
        if (text[i] == '"') ++i;
        row.back() += text[i];
      }
      if (i == text.size()) return false;  // no closing quote
    } else if (c == separator) {
      row.emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.push_back(row);
      row.assign(1, "");
      ++i;
    } else {
      row.back() += c;
    }
  }
  return row.size() == 1 && row[0].empty();  // the last line ended too
}

// The export's text: a header and 56 rows, each of the header's count of
// cells under the separator asked for, no text beginning with a formula
// leader unless --raw.
std::string check_export_text(const Setup& setup, const std::string& text) {
  const char separator = setup.separator == 0 ? ',' : setup.separator;
  std::vector<std::vector<std::string>> rows;
  if (!cells_of(text, separator, rows)) return "the export is not CSV with CR LF line ends";
  if (rows.size() != 1 + kEntryCount) return "the export has " + std::to_string(rows.size()) + " lines";
  for (const std::string& name : rows[0]) {
    if (name.find_first_of(csv::kSeparators) != std::string::npos) return "the header has another separator";
  }
  for (const std::vector<std::string>& row : rows) {
    if (row.size() != rows[0].size()) return "a row of the export has " + std::to_string(row.size()) + " cells";
    for (const std::string& cell : row) {
      if (!setup.raw && !cell.empty() && std::strchr(csv::kFormulaLeaders, cell[0]) != nullptr) {
        return "the export's cell \"" + visible(cell) + "\" begins with a formula leader";
      }
    }
  }
  return "";
}

// An export imported back into the same file changes nothing.
std::string check_export_imports_back(Setup setup, const std::string& text) {
  setup.csv_on_input = true;
  set_up(setup, Fault::none, text);
  std::vector<std::string> words = {"import", "-"};
  if (setup.operand != Operand::none) words.push_back(operand_word(setup));
  const std::map<std::string, Bytes> before = platform().files;
  const Run back = run(words);
  if (back.status != 0) return "the export does not import back: " + visible(tail_of(back.err));
  if (!back.writes.empty() || back.files != before) return "the export imported back changes the file";
  return "";
}

std::string check_export(const Setup& setup, const Run& outcome, const std::map<std::string, Bytes>& before) {
  if (!outcome.writes.empty() || !outcome.copies.empty() || outcome.files != before) return "an export wrote a file";
  // What reaches standard output is the program's only where nothing failed on
  // the way.
  const bool faultless = setup.fault == Fault::none || setup.fault == Fault::write || setup.fault == Fault::sync ||
                         setup.fault == Fault::no_growth || setup.fault == Fault::copy ||
                         setup.fault == Fault::locked || setup.fault == Fault::short_reads;
  if (outcome.status != 0 || !faultless) return "";
  std::string broken = check_export_text(setup, outcome.out);
  if (broken.empty()) broken = check_export_imports_back(setup, outcome.out);
  return broken;
}

bool some_write_failed(const Run& outcome) {
  return std::any_of(outcome.writes.begin(), outcome.writes.end(),
                     [](const test::FileWrite& write) { return !write.succeeded; });
}

// An import: the directory changes only when it ends well or a write failed;
// a copy is made only with --backup and then once, holding the file as it was,
// before the first block is written.
std::string check_import(const Setup& setup, const Run& outcome, const std::map<std::string, Bytes>& before) {
  const std::string name = path_of(setup);
  const bool dry_run = setup.command == Command::dry_run;
  for (const std::string& changed : changed_names(before, outcome.files)) {
    if (setup.edit && is_temporary(changed)) {
      if (std::string broken = check_copy_left(changed, outcome, dry_run); !broken.empty()) return broken;
      continue;
    }
    if (dry_run) return "a dry run changed " + visible(changed);
    if (changed != name && !(setup.backup && changed == backup_name(setup))) {
      return "the command changed " + visible(changed);
    }
  }
  if (dry_run && (!outcome.writes.empty() || !outcome.copies.empty())) return "a dry run wrote";
  // An edit that asks, answered no, stores nothing.
  const bool answered_no = setup.edit && !setup.quiet && setup.accept_rewrites;
  if (answered_no && (!outcome.writes.empty() || !outcome.copies.empty())) return "the answer was no, yet a write";
  // Status 1 after a write only where the write, the flush or the line that
  // tells of it failed.
  const bool may_fail_after_writing = setup.fault == Fault::write || setup.fault == Fault::no_growth ||
                                      setup.fault == Fault::sync || setup.fault == Fault::full_output;
  if (outcome.status == 1 && !may_fail_after_writing && !outcome.writes.empty()) return "import failed after a write";
  if (some_write_failed(outcome) && setup.fault != Fault::write && setup.fault != Fault::no_growth) {
    return "a write failed without a fault";
  }
  if (!setup.backup) {
    if (!outcome.copies.empty()) return "a copy without --backup";
    return "";
  }
  if (outcome.copies.size() > 1) return std::to_string(outcome.copies.size()) + " copies";
  if (!outcome.writes.empty() && outcome.copies.empty()) return "blocks written without the backup";
  if (outcome.copies.empty()) return "";
  if (outcome.copies[0].writes_before != 0) return "the backup was made after a block was written";
  if (outcome.writes.empty()) return "a backup, yet nothing written";
  const auto copy = outcome.files.find(backup_name(setup));
  if (copy == outcome.files.end() || copy->second != setup.image) return "the backup is not the file as it was";
  return "";
}

// The record of entry `entry` (from 1) in `image`, zeros past its end.
csv::Record record_in(const Bytes& image, unsigned entry) {
  csv::Record record{};
  const std::size_t start = record_offset(record_of_entry(static_cast<std::uint16_t>(entry)));
  for (std::size_t i = 0; i < kRecordSize && start + i < image.size(); ++i) record[i] = image[start + i];
  return record;
}

// What the summary line of an import that changed `entries` begins with:
// "changed entries 3, 7 and 9 in ", or "nothing changed in ".
std::string summary_start(const std::vector<unsigned>& entries) {
  if (entries.empty()) return "nothing changed in ";
  std::string start = entries.size() == 1 ? "changed entry " : "changed entries ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) start += i + 1 == entries.size() ? " and " : ", ";
    start += std::to_string(entries[i]);
  }
  return start + " in ";
}

// A dry run and the same import without it, each on the file as it was and
// without a fault: the same status and messages, and the dry run lists each
// record that the import changed, as it changed it, and the import's summary
// names them.
std::string check_dry_run_agrees(Setup setup) {
  setup.command = Command::dry_run;
  set_up(setup, Fault::none, setup.csv);
  const Run dry = run(words_of(setup));
  setup.command = Command::import;
  set_up(setup, Fault::none, setup.csv);
  const Run real = run(words_of(setup));
  if (dry.status != real.status) {
    return "the dry run ends with " + std::to_string(dry.status) + ", the import with " + std::to_string(real.status);
  }
  if (dry.err != real.err) return "the dry run says \"" + visible(dry.err) + "\", the import otherwise";
  if (real.status != 0) return "";
  const Bytes& after = real.files.at(path_of(setup));
  std::string listing;
  std::vector<unsigned> changed;
  for (unsigned entry = 1; entry <= kEntryCount; ++entry) {
    const csv::Change change{entry, record_in(setup.image, entry), record_in(after, entry)};
    if (change.before == change.after) continue;
    changed.push_back(entry);
    for (const std::string& line : csv::describe_change(change)) listing += line + "\n";
  }
  if (!setup.quiet && real.out.rfind(summary_start(changed), 0) != 0) {
    return "the import says \"" + visible(real.out) + "\" after changing " + std::to_string(changed.size()) +
           " entries";
  }
  if (listing.empty() ? dry.out.rfind("nothing would change in ", 0) != 0 : dry.out != listing) {
    return "the dry run lists \"" + visible(dry.out) + "\", the import changed \"" + visible(listing) + "\"";
  }
  return "";
}

// An edit that stores without asking, whose editor leaves a text with no
// comment line, ends as an import of that text does: the same status, the
// same directory file and backup.
std::string check_edit_agrees(const Setup& setup) {
  if (!setup.quiet || setup.editor_fails || setup.csv.find(csv::kCommentMark) != std::string::npos) return "";
  set_up(setup, Fault::none, setup.csv);
  const Run edit = run(words_of(setup));
  Setup import = setup;
  import.edit = import.accept_rewrites = false;
  import.csv_on_input = true;
  set_up(import, Fault::none, setup.csv);
  const Run real = run(words_of(import));
  if (edit.status != real.status) {
    return "the edit ends with " + std::to_string(edit.status) + ", the import with " + std::to_string(real.status);
  }
  for (const std::string& name : {path_of(setup), backup_name(setup)}) {
    const auto a = edit.files.find(name), b = real.files.find(name);
    if ((a == edit.files.end()) != (b == real.files.end()) || (a != edit.files.end() && a->second != b->second)) {
      return "the edit leaves " + visible(name) + " otherwise than the import";
    }
  }
  return "";
}

}  // namespace

std::string check_converter(const std::uint8_t* data, std::size_t size) {
  const Setup setup = setup_of(data, size);
  set_up(setup, setup.fault, setup.csv);
  const std::map<std::string, Bytes> before = platform().files;
  const Run outcome = run(words_of(setup));
  std::string broken = check_any_run(outcome, setup.fault, before);
  if (!broken.empty()) return broken;
  // Nothing may go into the directory through standard output or error.
  const bool stream_is_file = setup.fault == Fault::output_is_file || setup.fault == Fault::error_is_file ||
                              setup.fault == Fault::both_are_file;
  if (setup.command != Command::words && stream_is_file && (outcome.status != 1 || !outcome.writes.empty())) {
    return "a standard stream is the directory file, yet exit status " + std::to_string(outcome.status);
  }
  switch (setup.command) {
    case Command::words: return check_words(setup, outcome, before);
    case Command::export_csv: return check_export(setup, outcome, before);
    case Command::import:
    case Command::dry_run: broken = check_import(setup, outcome, before); break;
  }
  if (!broken.empty()) return broken;
  // A fault makes the two runs differ on purpose.
  if (setup.fault != Fault::none && setup.fault != Fault::short_reads) return "";
  return setup.edit ? check_edit_agrees(setup) : check_dry_run_agrees(setup);
  return "";
}

}  // namespace tambrix::fuzz
