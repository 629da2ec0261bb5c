#include "support/converter_fuzz_properties.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "command_line/command_line.h"
#include "converter/converter.h"
#include "csv/directory_csv.h"
#include "sample/sample_directory.h"
#include "support/fuzz_input.h"
#include "support/test_platform.h"

namespace tambrix::fuzz {

namespace {

using test::Bytes;
using test::platform;

constexpr std::size_t kImageLimit = 9000;
constexpr char kProgramName[] = "tambrix-dir-csv";
constexpr char kCsvName[] = "rows.csv";
constexpr char kFolder[] = "sub";
constexpr char kMissingName[] = "none.dir";

enum class Command : std::uint8_t { export_csv, import, dry_run, words };

// What the platform does wrong in a run, at most one thing.
enum class Fault : std::uint8_t {
  none,
  read,            // the n-th read of a file fails
  write,           // the n-th write of a file fails
  sync,            // the flush to the disk fails
  no_growth,       // the directory file may not grow
  full_output,     // standard output is on a full disk
  reader_gone,     // nobody reads standard output any more
  copy,            // the backup cannot be written
  locked,          // another program holds the directory's lock
  unopenable,      // the directory file refuses to open
  output_is_file,  // standard output is the directory file itself
  output_closed,   // standard output was closed at the start
  short_reads,     // reads of files and of standard input return little at a time
  error_is_file,   // standard error is the directory file
  both_are_file,   // both standard output and standard error are
  count
};

// Where DIRECTORY points, when the command line has one.
enum class Operand : std::uint8_t { none, file, folder, missing };

// Words a command line is made of; the fuzzer adds words of its own.
constexpr const char* kWords[] = {
    "export",
    "import",
    "--separator",
    "comma",
    "semicolon",
    "tab",
    "--raw",
    "--dry-run",
    "--backup",
    "--quiet",
    "--accept-rewrites",
    "--help",
    "--version",
    "--",
    "-",
    kCsvName,
    "tambrix.dir",
    "TAMBRIX.DIR",
    kFolder,
    kMissingName,
    "--backup=numbered",
    "--backup=existing",
    "--backup=none",
    "--suffix=.old",
    "--separator=tab",
    "--raw=1",
    "",
    "--separator=",
    "-x",
};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

struct Setup {
  Command command = Command::export_csv;
  bool raw = false;     // export --raw
  bool backup = false;  // import --backup
  bool quiet = false;
  bool accept_rewrites = false;
  char separator = 0;  // export --separator, 0: not given
  bool csv_on_input = false;
  Operand operand = Operand::none;
  bool capitals = false;       // the file is TAMBRIX.DIR
  bool older_backup = false;   // a copy of an earlier backup is there
  bool numbered_copy = false;  // and a numbered one, the first
  bool edit = false;           // edit in place of import (--quiet then stands for --yes)
  bool terminal = false;       // standard input is a terminal
  bool editor_fails = false;   // the user's editor ends with exit status 1
  Fault fault = Fault::none;
  unsigned fault_at = 1;  // which call fails, from 1
  Bytes image;
  std::vector<std::string> words;  // the command line after the program's name, for Command::words
  std::string csv;
};

struct Run {
  int status = -1;
  std::string out, err;
  std::map<std::string, Bytes> files;   // the folder afterwards
  std::vector<test::FileCopy> copies;   // each with the count of writes before it as below
  std::vector<test::FileWrite> writes;  // of the files but the edit's copy
  int open_handles = 0;
};

// The edit's copy, in $TMPDIR, which the platform leaves unset.
bool is_temporary(const std::string& name) { return name.rfind("/tmp/", 0) == 0; }

std::string stored_name(const Setup& setup) { return setup.capitals ? "TAMBRIX.DIR" : "tambrix.dir"; }
// Where the directory file lies: in the folder when DIRECTORY names it.
std::string path_of(const Setup& setup) {
  return (setup.operand == Operand::folder ? std::string(kFolder) + "/" : "") + stored_name(setup);
}
// The name --backup gives the copy: numbered once a numbered copy exists.
std::string backup_name(const Setup& setup) { return path_of(setup) + (setup.numbered_copy ? ".~2~" : "~"); }

// A free word of the fuzzer's own: a length byte, then its bytes.
std::string free_word(ByteSource& source) {
  std::string word;
  for (std::size_t length = source.next() & 31u; length > 0 && source.at < source.size; --length) {
    word += static_cast<char>(source.next());
  }
  return word;
}

Setup setup_of(const std::uint8_t* data, std::size_t size) {
  ByteSource source{data, size};
  Setup setup;
  const std::uint8_t what = source.next();
  setup.command = static_cast<Command>(what & 3u);
  setup.raw = setup.backup = (what & 4u) != 0;
  setup.quiet = (what & 8u) != 0;
  setup.accept_rewrites = (what & 16u) != 0;
  constexpr char kAsked[] = {0, ',', ';', '\t'};
  setup.separator = kAsked[(what >> 5) & 3u];
  setup.csv_on_input = (what & 128u) != 0;
  const std::uint8_t where = source.next();
  setup.operand = static_cast<Operand>(where & 3u);
  setup.capitals = (where & 4u) != 0;
  setup.older_backup = (where & 8u) != 0;
  const bool image_from_input = (where & 16u) != 0;
  setup.edit = (where & 32u) != 0 && (setup.command == Command::import || setup.command == Command::dry_run);
  setup.terminal = (where & 64u) != 0 || (setup.edit && !setup.quiet);
  setup.editor_fails = (where & 128u) != 0;
  const std::uint8_t fault = source.next();
  setup.fault = (fault & 15u) < static_cast<unsigned>(Fault::count) ? static_cast<Fault>(fault & 15u) : Fault::none;
  setup.fault_at = 1u + ((fault >> 4) & 7u);
  setup.numbered_copy = (fault & 128u) != 0;
  const std::size_t length = (source.next() | std::size_t{source.next()} << 8) % (kImageLimit + 1);
  if (image_from_input) {
    const std::size_t taken = std::min(length, size - std::min(size, source.at));
    setup.image.assign(data + source.at, data + source.at + taken);
    source.at += taken;
  } else {
    // The sample's bytes do not depend on its length: made once, cut to it.
    static const Bytes kSample = sample_directory_image();
    setup.image.assign(kSample.begin(), kSample.begin() + static_cast<long>(std::min(length, kSample.size())));
  }
  if (setup.command == Command::words) {
    for (std::size_t count = source.next() & 15u; count > 0; --count) {
      const std::uint8_t word = source.next();
      setup.words.push_back(word < kWordCount ? kWords[word] : free_word(source));
    }
  }
  setup.csv = source.rest();
  return setup;
}

std::string operand_word(const Setup& setup) {
  switch (setup.operand) {
    case Operand::none: return "";
    case Operand::file: return stored_name(setup);
    case Operand::folder: return kFolder;
    case Operand::missing: return kMissingName;
  }
  return "";
}

// The command line the setup stands for, after the program's name.
std::vector<std::string> words_of(const Setup& setup) {
  if (setup.command == Command::words) return setup.words;
  std::vector<std::string> words;
  if (setup.command == Command::export_csv) {
    words.push_back("export");
    constexpr const char* kNames[] = {"comma", "semicolon", "tab"};
    const char* separator = std::strchr(csv::kSeparators, setup.separator);
    if (setup.separator != 0 && separator != nullptr) {
      words.insert(words.end(), {"--separator", kNames[separator - csv::kSeparators]});
    }
    if (setup.raw) words.push_back("--raw");
  } else if (setup.edit) {
    words.push_back("edit");
    if (setup.command == Command::dry_run) words.push_back("--dry-run");
    if (setup.backup) words.push_back("--backup");
    if (setup.quiet) words.push_back("--yes");
  } else {
    words.push_back("import");
    if (setup.command == Command::dry_run) words.push_back("--dry-run");
    if (setup.accept_rewrites) words.push_back("--accept-rewrites");
    if (setup.quiet) words.push_back("--quiet");
    if (setup.backup) words.push_back("--backup");
    words.push_back(setup.csv_on_input ? "-" : kCsvName);
  }
  if (setup.operand != Operand::none) words.push_back(operand_word(setup));
  return words;
}

void apply(Fault fault, unsigned at, const std::string& name) {
  test::Platform& p = platform();
  switch (fault) {
    case Fault::none: break;
    case Fault::read: p.fail_read_call = static_cast<int>(at); break;
    case Fault::write: p.fail_write_call = static_cast<int>(at); break;
    case Fault::sync: p.fail_sync = true; break;
    case Fault::no_growth: p.file_size_limit = p.files[name].size(); break;
    case Fault::full_output: p.output_error = ENOSPC; break;
    case Fault::reader_gone: p.output_error = EPIPE; break;
    case Fault::copy: p.copy_error = ENOSPC; break;
    case Fault::locked: p.locked = {name}; break;
    case Fault::unopenable: p.unopenable = {name}; break;
    case Fault::output_is_file: p.output_file = name; break;
    case Fault::error_is_file: p.error_file = name; break;
    case Fault::both_are_file: p.output_file = p.error_file = name; break;
    case Fault::output_closed: p.output_closed = true; break;
    case Fault::short_reads: p.read_chunk = p.input_chunk = at; break;
    case Fault::count: break;
  }
}

// Sets the platform up for a run: the directory file, the CSV on standard
// input or in its file, the folder, an older backup, and the fault.
void set_up(const Setup& setup, Fault fault, const std::string& input) {
  test::reset_platform();
  test::Platform& p = platform();
  p.files[path_of(setup)] = setup.image;
  if (setup.older_backup) p.files[path_of(setup) + "~"] = {'o', 'l', 'd'};
  if (setup.numbered_copy) p.files[path_of(setup) + ".~1~"] = {'o', 'n', 'e'};
  p.folders = {kFolder};
  if (setup.csv_on_input) {
    p.input = input;
  } else {
    p.files[kCsvName] = Bytes(input.begin(), input.end());
  }
  // The user's editor leaves the CSV text in the copy, or fails; the user
  // answers each question yes, or no when --accept-rewrites has no meaning.
  p.environment["EDITOR"] = "the-editor";
  p.input_terminal = setup.terminal;
  p.answers = {setup.accept_rewrites ? "n" : "y"};
  p.editor = [csv = input, fails = setup.editor_fails](const std::string&, Bytes& file) {
    if (fails) return EditorRun{EditorEnd::exited, 1};
    file.assign(csv.begin(), csv.end());
    return EditorRun{EditorEnd::exited, 0};
  };
  apply(fault, setup.fault_at, path_of(setup));
}

Run run(std::vector<std::string> words) {
  words.insert(words.begin(), kProgramName);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  Run outcome;
  try {
    outcome.status = run_converter(static_cast<int>(words.size()), argv.data());
  } catch (const test::ProcessExit& exit) {
    outcome.status = exit.status;
  }
  test::Platform& p = platform();
  outcome.out = p.output;
  outcome.err = p.error_output;
  outcome.files = p.files;
  for (const test::FileWrite& write : p.file_writes) {
    if (!is_temporary(write.name)) outcome.writes.push_back(write);
  }
  for (test::FileCopy copy : p.copies) {
    const auto end = p.file_writes.begin() + static_cast<long>(copy.writes_before);
    copy.writes_before = static_cast<std::size_t>(std::count_if(
        p.file_writes.begin(), end, [](const test::FileWrite& write) { return !is_temporary(write.name); }));
    outcome.copies.push_back(copy);
  }
  outcome.open_handles = p.open_handles;
  return outcome;
}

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
    if (!outcome.out.empty()) return "a usage error wrote to standard output";
    if (!outcome.writes.empty() || !outcome.copies.empty() || outcome.files != before) {
      return "a usage error wrote a file";
    }
  }
  return "";
}

// A command line of any words: only an import may change a file, the
// directory's own, and no copy is made without a word that asks for one.
std::string check_words(const Setup& setup, const Run& outcome, const std::map<std::string, Bytes>& before) {
  const bool importing = !setup.words.empty() && (setup.words[0] == "import" || setup.words[0] == "edit");
  const bool backing_up = has_word(setup.words, "--backup");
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
