// tambrix-dir-csv: the directory's entries out as CSV, and in again.
#include "converter/converter.h"

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/command_line.h"
#include "converter/backup_name.h"
#include "converter/edit.h"
#include "converter/import.h"
#include "csv/directory_csv.h"

namespace {

using namespace tambrix;
using namespace tambrix::converter;

constexpr char kProgram[] = "tambrix-dir-csv";

// The option names, separator words and CONTROL words in this text repeat by hand what the option
// tables below, kSeparatorNames and the control words of backup_name.cpp accept. Nothing ties them
// together, so a change to one of those needs the matching change here.
constexpr char kUsage[] =
    "Usage: tambrix-dir-csv export [--separator SEP] [--raw] [DIRECTORY]\n"
    "       tambrix-dir-csv import [--dry-run] [--accept-rewrites] [--quiet]\n"
    "                              [--backup[=CONTROL]] [--suffix=SUFFIX]\n"
    "                              CSVFILE [DIRECTORY]\n"
    "       tambrix-dir-csv edit [--dry-run] [--yes] [--backup[=CONTROL]]\n"
    "                            [--suffix=SUFFIX] [DIRECTORY]\n"
    "Writes the 56 entries of a directory file as CSV to standard output, or\n"
    "changes the entries that the rows of CSVFILE name ('-' reads standard input),\n"
    "or has them changed in your own text editor.\n"
    "DIRECTORY is used exactly as given; a folder means the directory file in it,\n"
    "found as tambrix-dir finds it. By default: tambrix.dir in the current folder.\n"
    "Import reads and checks the whole CSV before it opens and locks DIRECTORY.\n"
    "\n"
    "  --separator SEP     export with SEP between the fields: comma (the default),\n"
    "                      semicolon or tab in any letter case, or , ; \\t or a TAB\n"
    "                      itself; import reads the separator from the header line\n"
    "                      (Gnumeric splits a semicolon file at commas: use comma)\n"
    "  --raw               export each text as it is, without the ' before one that\n"
    "                      begins with =, +, - or @: never for a spreadsheet\n"
    "  --dry-run           print each change import or edit would make, and write\n"
    "                      nothing\n"
    "  --accept-rewrites   store cells that look like a spreadsheet's rewrite of the\n"
    "                      exported text (a number, date or formula result) as well\n"
    "  --quiet             do not print which entries import changed\n"
    "  --backup[=CONTROL]  before import or edit changes DIRECTORY, copy it as it is\n"
    "                      beside it, named by CONTROL: none or off, no copy; simple\n"
    "                      or never, the name with ~ added (an older copy there is\n"
    "                      replaced); numbered or t, with .~1~, .~2~...; existing\n"
    "                      or nil (the default, or $VERSION_CONTROL), numbered if\n"
    "                      a numbered copy exists already, else simple\n"
    "  --suffix=SUFFIX     add SUFFIX for a simple copy, not ~ (or\n"
    "                      $SIMPLE_BACKUP_SUFFIX); a copy is made as by --backup\n"
    "  --yes               edit: store the changes without asking, as is needed when\n"
    "                      standard input is no terminal\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "  --                  end the options: an argument after it is an operand\n"
    "\n"
    "Open the CSV in a spreadsheet with every column as text, and keep the record\n"
    "column: with it, import refuses cells that a spreadsheet rewrote (01234567\n"
    "saved as 1234567, 1/2 as a date, 1e3 as 1000) and rows may be moved and sorted.\n"
    "Export writes ' before a text that begins with =, +, - or @, so that no\n"
    "spreadsheet runs it as a formula; import takes it off again. A CSV saved by\n"
    "Gnumeric has lost it: export again before opening the CSV anew.\n"
    "Run import with --dry-run first.\n"
    "\n"
    "Edit writes the entries, without the record column, to a private file in\n"
    "$TMPDIR (or /tmp) and runs $VISUAL, $EDITOR, editor or vi on it. Once the\n"
    "editor has exited, the text is checked as import checks a CSV, the changes are\n"
    "listed, and you are asked whether to store them; problems may be fixed in\n"
    "the editor again. No lock is held meanwhile: if DIRECTORY changed, nothing is\n"
    "stored. Unless stored or thrown away (answer no), the edited copy is kept, and\n"
    "named.\n"
    "\n"
    "Exit status: 0 done; 1 a problem with the data or a file: nothing was written,\n"
    "except after a failed write, whose message names the entries that may not have\n"
    "reached the file, or when the line saying what changed could not be written,\n"
    "whose message names the entries that were changed; 2 a usage error.\n";

// All entries are read and the file is closed before the CSV text is built, so a directory that
// fails to open or to read gives status kExitProblem with no part of a CSV written.
int run_export(const std::optional<std::string>& given, const csv::ExportOptions& options) {
  Directory directory = name_directory(given);
  EntriesRead read;
  if (!open_directory(directory, true)) return kExitProblem;
  const bool good = read_all_entries(directory, read);
  // Closed before `good` is looked at, so that a failed read releases the file too; after a failed
  // open this line is not reached.
  close(directory.file);
  if (!good) return kExitProblem;
  return write_output(csv::export_text(read.entries, options)) ? 0 : kExitProblem;
}

// Works in a fixed order: read the CSV, read the directory, plan, report, and only then list or
// write the changes. The status starts as kExitProblem and changes only where the report and the
// directory read both succeeded, so a step added in between fails the run unless it says
// otherwise.
int run_import(const std::string& csv_path, const std::optional<std::string>& given, const ImportFlags& flags) {
  // The line that tells what changed would have nowhere to go:
  // refused before anything is changed, so that a failure never
  // follows a change that did happen.
  if (!flags.dry_run && !flags.quiet && os_output_was_closed()) return write_output("") ? 0 : kExitProblem;
  // The whole CSV is read and checked before the directory file is opened, so
  // that a slow or waiting input never keeps the editor out.
  if (stream_is_the_directory(given)) return kExitProblem;
  csv::Reading reading;
  if (!read_csv_file(csv_path, reading)) return kExitProblem;
  // Either sign is enough: text with an empty problem list but a nonzero unlisted_lines still
  // counts as bad.
  const bool bad_text = !reading.problems.empty() || reading.unlisted_lines != 0;

  // A dry run changes nothing, so it reads without the lock, a
  // read-only file too; so does a run that only looks for the problems
  // of the rows that were kept. Bad text without a row kept leaves
  // nothing the directory could add to the report.
  ImportTarget target;
  target.directory = name_directory(given);
  const bool needs_directory = !bad_text || !reading.table.rows.empty();
  // Bad text without a kept row stops at the first operand: read_target is not called and `good`
  // is false, which also keeps the write below from running. Good text without rows still reads
  // the directory.
  const bool good = needs_directory && read_target(target, flags.dry_run || bad_text);
  csv::Plan plan;
  // Without a readable target the plan stays empty, but it is still handed to report_plan, which
  // also gets the reading and its problems.
  if (good) plan = plan_changes(reading, target, flags);
  int status = kExitProblem;
  // report_plan stands on the left of && on purpose: it has to run even when `good` is false, or
  // the problems found in the CSV would go unreported.
  if (report_plan(csv_path, reading, plan) && good) {
    status = flags.dry_run ? (list_changes(target, plan) ? 0 : kExitProblem) : write_plan(target, plan, flags);
  }
  // Reached also when read_target failed or was never called, so close_target has to cope with a
  // target that was not opened. The early returns above come before the target exists and need no
  // close.
  close_target(target);
  return status;
}

// The options of each command; each is acted on in the loop of `run` below.
constexpr std::string_view kDryRun = "--dry-run", kAcceptRewrites = "--accept-rewrites", kQuiet = "--quiet",
                           kBackup = "--backup", kSuffix = "--suffix", kSeparator = "--separator", kRaw = "--raw",
                           kYes = "--yes";
// --separator is listed for import only to be refused with a reason.
constexpr OptionSpec kImportOptions[] = {{kDryRun},       {kAcceptRewrites}, {kQuiet}, {kBackup, false, true},
                                         {kSuffix, true}, {kSeparator, true}};
constexpr OptionSpec kExportOptions[] = {{kSeparator, true}, {kRaw}};
// Without --quiet and --accept-rewrites here, an edit run leaves those two flags at their
// defaults, although it shares the flags structure with import.
constexpr OptionSpec kEditOptions[] = {{kDryRun}, {kBackup, false, true}, {kSuffix, true}, {kYes}};

// Any word but import and edit gets the export options, so an unknown command must be refused
// before this is called, as `run` does. The span refers to tables that last for the whole run.
std::span<const OptionSpec> options_of(std::string_view command) {
  if (command == "import") return kImportOptions;
  if (command == "edit") return kEditOptions;
  return kExportOptions;
}

// The words --separator takes (in any letter case), each with the separator
// it stands for; the separator itself is taken too, a TAB also as "\t".
struct SeparatorName {
  // Must be in lower case, since same_ignoring_case lowers only the word the user gave.
  std::string_view word;
  char separator;
};
constexpr SeparatorName kSeparatorNames[] = {{"comma", ','}, {"semicolon", ';'}, {"tab", '\t'}};

// Lowers the ASCII letters of `given` only and leaves other bytes as they are, whatever the
// locale: "TAB" matches "tab", but a `word` holding a capital would match nothing.
bool same_ignoring_case(std::string_view given, std::string_view word) {
  if (given.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = given[i] >= 'A' && given[i] <= 'Z' ? static_cast<char>(given[i] - 'A' + 'a') : given[i];
    if (c != word[i]) return false;
  }
  return true;
}

// Tries each name and its separator character in turn, then the two-character form of the tab.
// "Semicolon" and ";" both give ';'; an empty word matches nothing and is a usage error.
// usage_error must not return, as no value follows it.
char separator_named(std::string_view word) {
  for (const SeparatorName& name : kSeparatorNames) {
    if (same_ignoring_case(word, name.word) || word == std::string_view(&name.separator, 1)) return name.separator;
  }
  // A backslash followed by the letter t, as it arrives when the shell has not turned it into a
  // TAB.
  if (word == "\\t") return '\t';
  usage_error("--separator " + quoted_word(word) + ": not comma, semicolon or tab");
}

// Takes the command word first, since it decides which options the loop may accept, then gathers
// flags and operands, and checks the operand counts only once everything is parsed.
int run(int argc, char** argv) {
  guard_directory_file(kDirectoryFileName);
  Arguments arguments = arguments_of(argc, argv, true);
  const Argument first = next_argument(arguments);
  if (first.kind == ArgumentKind::help || first.kind == ArgumentKind::version) return answer(first.kind, kUsage);
  if (first.kind == ArgumentKind::end) usage_error("no command: export, import or edit");
  const std::string_view command = first.text;
  const bool importing = command == "import", editing = command == "edit";
  if (!importing && !editing && command != "export") {
    usage_error("unknown command " + quoted_word(command) + ": export, import or edit");
  }
  take_command(arguments);
  // The last argument is how many operands stand before DIRECTORY: one for import, whose CSVFILE
  // comes first, none for export and edit. It has to agree with the operand indexes used at the
  // end of this function.
  guard_directory_operand(arguments, options_of(command), importing ? 1 : 0);
  EditFlags edit_flags;
  // An alias into edit_flags, so one loop fills the settings of both commands: run_edit gets the
  // whole structure, run_import only this part.
  ImportFlags& flags = edit_flags.import;
  csv::ExportOptions export_options;
  bool separator_given = false;
  // Optional, because an absent option and an empty value differ: no --backup and no --suffix
  // means no copy, while --backup without a CONTROL falls back to VERSION_CONTROL and then to
  // "existing".
  std::optional<std::string_view> backup_control_given, suffix_given;
  std::vector<std::string> operands;
  for (;;) {
    const Argument argument = next_argument(arguments, options_of(command));
    if (argument.kind == ArgumentKind::end) break;
    // Help or version ends the run as soon as it is met, so later arguments go unchecked, while a
    // usage error in an earlier one has already been reported.
    if (argument.kind == ArgumentKind::help || argument.kind == ArgumentKind::version) {
      return answer(argument.kind, kUsage);
    }
    if (argument.kind == ArgumentKind::operand) {
      operands.emplace_back(argument.text);
    } else if (argument.text == kDryRun) {
      flags.dry_run = true;
    } else if (argument.text == kAcceptRewrites) {
      flags.plan.accept_rewrites = true;
    } else if (argument.text == kQuiet) {
      flags.quiet = true;
    } else if (argument.text == kBackup) {
      if (backup_control_given) usage_error("--backup given twice");
      backup_control_given = argument.value;
    } else if (argument.text == kSuffix) {
      if (suffix_given) usage_error("--suffix given twice");
      suffix_given = argument.value;
    } else if (argument.text == kSeparator) {
      if (importing) usage_error("--separator: import reads the separator from the header line");
      if (separator_given) usage_error("--separator given twice");
      separator_given = true;
      export_options.separator = separator_named(argument.value);
    } else if (argument.text == kRaw) {
      export_options.raw = true;
    } else if (argument.text == kYes) {
      edit_flags.yes = true;
    }
  }
  // Done after the loop so that --backup and --suffix may come in either order. Export accepts
  // neither, so its control stays "none".
  flags.backup = backup_control(backup_control_given, suffix_given);
  if (editing) {
    if (operands.size() > 1) usage_error("edit takes at most one DIRECTORY");
    return run_edit(operands.empty() ? std::nullopt : std::optional<std::string>(operands[0]), edit_flags);
  }
  if (!importing) {
    if (operands.size() > 1) usage_error("export takes at most one DIRECTORY");
    return run_export(operands.empty() ? std::nullopt : std::optional<std::string>(operands[0]), export_options);
  }
  if (operands.empty()) usage_error("import needs a CSVFILE");
  if (operands.size() > 2) usage_error("import takes a CSVFILE and at most one DIRECTORY");
  return run_import(operands[0], operands.size() > 1 ? std::optional<std::string>(operands[1]) : std::nullopt, flags);
}

}  // namespace

// Exceptions that derive from std::exception end here as a message and kExitProblem. The bad_alloc
// handler must stay first: bad_alloc derives from std::exception, so the general handler would
// otherwise take it and print its what() text.
int tambrix::run_converter(int argc, char** argv) {
  os_start();
  start_program(kProgram);
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    say("out of memory");
  } catch (const std::exception& failure) {
    say(failure.what());
  }
  return kExitProblem;
}
