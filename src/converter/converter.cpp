// tambrix-dir-csv: the directory's entries out as CSV, and in again.
#include "converter/converter.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/command_line.h"
#include "converter/backup_name.h"
#include "csv/directory_csv.h"
#include "directory/directory.h"
#include "platform/platform.h"

namespace {

using namespace tambrix;

constexpr char kProgram[] = "tambrix-dir-csv";

constexpr char kUsage[] =
    "Usage: tambrix-dir-csv export [--separator SEP] [--raw] [DIRECTORY]\n"
    "       tambrix-dir-csv import [--dry-run] [--accept-rewrites] [--quiet]\n"
    "                              [--backup[=CONTROL]] [--suffix=SUFFIX]\n"
    "                              CSVFILE [DIRECTORY]\n"
    "Writes the 56 entries of a directory file as CSV to standard output, or\n"
    "changes the entries that the rows of CSVFILE name ('-' reads standard input).\n"
    "DIRECTORY is used exactly as given; a folder means the directory file in it,\n"
    "found as tambrix-dir finds it. By default: tambrix.dir in the current folder.\n"
    "Import reads and checks the whole CSV before it opens and locks DIRECTORY.\n"
    "\n"
    "  --separator SEP     export with SEP between the fields: comma (the default),\n"
    "                      semicolon or tab in any letter case, or , ; \\t or a TAB\n"
    "                      itself; import reads the separator from the header line\n"
    "  --raw               export each text as it is, without the ' before one that\n"
    "                      begins with =, +, - or @: never for a spreadsheet\n"
    "  --dry-run           print each change import would make, and write nothing\n"
    "  --accept-rewrites   store cells that look like a spreadsheet's rewrite of the\n"
    "                      exported text (a number, date or formula result) as well\n"
    "  --quiet             do not print which entries import changed\n"
    "  --backup[=CONTROL]  before import changes DIRECTORY, copy it as it is beside\n"
    "                      it, named by CONTROL: none or off, no copy; simple or\n"
    "                      never, the name with ~ added (an older copy there is\n"
    "                      replaced); numbered or t, with .~1~, .~2~...; existing\n"
    "                      or nil (the default, or $VERSION_CONTROL), numbered if\n"
    "                      a numbered copy exists already, else simple\n"
    "  --suffix=SUFFIX     add SUFFIX for a simple copy, not ~ (or\n"
    "                      $SIMPLE_BACKUP_SUFFIX); a copy is made as by --backup\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Open the CSV in a spreadsheet with every column as text, and keep the record\n"
    "column: with it, import refuses cells that a spreadsheet rewrote (01234567\n"
    "saved as 1234567, 1/2 as a date, 1e3 as 1000) and rows may be moved and sorted.\n"
    "Export writes ' before a text that begins with =, +, - or @, so that no\n"
    "spreadsheet runs it as a formula; import takes it off again. A CSV saved by\n"
    "Gnumeric has lost it: export again before opening the CSV anew.\n"
    "Run import with --dry-run first.\n"
    "\n"
    "Exit status: 0 done; 1 a problem with the data or a file: nothing was written,\n"
    "except after a failed write, whose message names the entries that may not have\n"
    "reached the file, or when the line saying what changed could not be written,\n"
    "whose message names the entries that were changed; 2 a usage error.\n";

// The directory file the command line names.
struct Directory {
  std::string shown;     // the path as messages give it
  std::string path;      // opened exactly as given, when not `look_up`
  bool look_up = false;  // the default name, looked up as the editor looks it up
  std::string folder;    // where the lookup happens, "" for the current folder
  std::string opened;    // the name it was opened under, from the current folder
  DirectoryFile file;
};

// How long import waits for the lock that another program holds, and
// how often it looks: another import holds it for milliseconds, the
// editor for as long as it runs.
constexpr unsigned kLockWaitMs = 1500;
constexpr unsigned kLockPollMs = 50;

// A name given is used byte for byte; a folder stands for
// the directory file in it.
Directory name_directory(const std::optional<std::string>& given) {
  Directory directory;
  if (!given) {
    directory.look_up = true;
    directory.shown = kDirectoryFileName;
    return directory;
  }
  directory.path = directory.shown = *given;
  if (os_is_folder(given->c_str())) {
    directory.look_up = true;
    directory.folder = *given;
    directory.shown = *given + (given->back() == '/' ? "" : "/") + kDirectoryFileName;
  }
  return directory;
}

void open_as(const Directory& directory, DirectoryFile& file, bool read_only) {
  // The trap brings a failure back here; it never ends the run.
  set_up_directory(file, kDirectoryFileName, sizeof kDirectoryFileName - 1, read_only);
  if (directory.look_up) {
    open(file);
  } else {
    open_path(file, directory.path.c_str());
  }
}

// Whether standard output is the directory file itself (">> tambrix.dir", or ">
// tambrix.dir", which the shell has emptied before the program started): says
// so, as nothing may be written there. Only an output not opened for
// appending can have been emptied by the shell.
bool output_is_the_file(const Directory& directory) {
  FileStamp output, file;
  if (!os_output_stamp(output) || !file_stamp(directory.file, file)) return false;
  if (output.device != file.device || output.inode != file.inode) return false;
  if (file.size == 0 && !os_output_appends()) {
    say(directory.shown,
        "is standard output too, and empty: the shell emptied it when the command line redirected standard "
        "output into it; nothing was written, and only a backup of it can bring its entries back");
  } else {
    say(directory.shown, "is standard output too; nothing was written");
  }
  return true;
}

// Opens the directory file for reading and writing under the editor's lock
// (waiting a little while another program holds it), or for reading only.
// Returns false after saying why not.
bool open_directory(Directory& directory, bool read_only) {
  if (!directory.folder.empty()) {
    if (const int error = os_enter_folder(directory.folder.c_str()); error != 0) {
      say(directory.folder, "cannot enter the folder", error);
      return false;
    }
  }
  directory.folder.clear();  // entered: a second open looks up in the same place
  DirectoryFile& file = directory.file;
  open_as(directory, file, read_only);
  for (unsigned waited = 0; file.error.status == kStatusFileInUse && waited < kLockWaitMs; waited += kLockPollMs) {
    os_pause(kLockPollMs);
    open_as(directory, file, read_only);
  }
  if (file.error.status == 0) {
    directory.opened = directory.path;
    if (directory.look_up) {
      // The name it was found under, which may differ in letter case.
      directory.opened.assign(file.error.name, file.error.name_length);
      const std::size_t slash = directory.shown.rfind('/');
      directory.shown = (slash == std::string::npos ? "" : directory.shown.substr(0, slash + 1)) + directory.opened;
    }
    if (!output_is_the_file(directory)) return true;
    close(file);
    return false;
  }
  const int why = file.open_errno;
  if (file.error.status == kStatusFileInUse) {
    say(directory.shown, "in use by another program (the editor or another import); nothing was changed");
  } else if (why == ENOENT) {
    say_not_found(directory.shown);
  } else if (why == 0) {
    say(directory.shown, "not a regular file");
  } else {
    DirectoryFile probe;
    if (!read_only) open_as(directory, probe, true);
    if (!read_only && probe.error.status == 0) {
      close(probe);
      say(directory.shown,
          std::string("cannot be opened for writing: ") + std::strerror(why) + "; nothing was changed");
    } else {
      say_cannot_open(directory.shown, why);
    }
  }
  return false;
}

// "entry 3", "entries 3 and 7", "entries 3, 7 and 9".
std::string entry_list(const std::vector<csv::Change>& changes, std::size_t from) {
  std::string list = changes.size() - from == 1 ? "entry " : "entries ";
  for (std::size_t i = from; i < changes.size(); ++i) {
    if (i > from) list += i + 1 == changes.size() ? " and " : ", ";
    list += std::to_string(changes[i].entry);
  }
  return list;
}

// Reads the entries; says so if that failed.
bool read_all_entries(Directory& directory, csv::Entries& entries) {
  if (csv::read_entries(directory.file, entries)) return true;
  say(directory.shown, "cannot be read");
  return false;
}

int run_export(const std::optional<std::string>& given, const csv::ExportOptions& options) {
  Directory directory = name_directory(given);
  csv::Entries entries{};
  if (!open_directory(directory, true)) return kExitProblem;
  const bool read = read_all_entries(directory, entries);
  close(directory.file);
  if (!read) return kExitProblem;
  return write_output(csv::export_text(entries, options)) ? 0 : kExitProblem;
}

struct ImportFlags {
  bool dry_run = false;
  bool quiet = false;
  BackupControl backup;
  csv::ImportOptions plan;
};

// "entry 1 takes the name of entry 7, entry 2 that of entry 3".
std::string names_taken_list(const std::vector<csv::NameTaken>& taken) {
  std::string list;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    list += i == 0 ? "entry " + std::to_string(taken[i].entry) + " takes the name of entry "
                   : (i + 1 == taken.size() ? " and entry " : ", entry ") + std::to_string(taken[i].entry) +
                         " that of entry ";
    list += std::to_string(taken[i].holder);
  }
  return list;
}

// Reads the whole CSV from `csv_path` ("-": standard input). Returns false
// after saying why it could not.
bool read_csv_file(const std::string& csv_path, csv::Reading& reading) {
  int why = 0;
  const bool from_input = csv_path == "-";
  const int handle = from_input ? 0 : os_open_for_reading(csv_path.c_str());
  if (handle < 0) {
    if (errno == ENOENT) {
      say_not_found(csv_path);
    } else {
      say_cannot_open(csv_path, errno);
    }
    return false;
  }
  reading = csv::read_csv([&](char* bytes, std::size_t count) {
    const long got = from_input ? os_read_input(bytes, count) : os_read(handle, bytes, count);
    if (got < 0) why = errno;
    return got;
  });
  if (!from_input) os_close(handle);
  if (!reading.read_failed) return true;
  say_cannot_read(csv_path, why);
  return false;
}

int run_import(const std::string& csv_path, const std::optional<std::string>& given, const ImportFlags& flags) {
  const bool dry_run = flags.dry_run;
  // The line that tells what changed would have nowhere to go:
  // refused before anything is changed, so that a failure never
  // follows a change that did happen.
  if (!dry_run && !flags.quiet && os_output_was_closed()) return write_output("") ? 0 : kExitProblem;
  // The whole CSV is read and checked before the directory file is opened, so
  // that a slow or waiting input never keeps the editor out.
  csv::Reading reading;
  if (!read_csv_file(csv_path, reading)) return kExitProblem;
  const bool bad_text = !reading.problems.empty() || reading.unlisted_lines != 0;

  // A dry run changes nothing, so it reads without the lock, a
  // read-only file too; so does a run that only looks for the problems
  // of the rows that were kept.
  Directory directory = name_directory(given);
  const bool read_only = dry_run || bad_text;
  std::optional<FileStamp> stamp;
  csv::Entries entries{};
  // Bad text without a row kept leaves nothing the directory
  // could add to the report.
  const bool needs_directory = !bad_text || !reading.table.rows.empty();
  const bool opened = needs_directory && open_directory(directory, read_only);
  if (opened && !read_only) {
    FileStamp taken;
    if (file_stamp(directory.file, taken)) stamp = taken;
  }
  const bool good = opened && read_all_entries(directory, entries);
  csv::Plan plan;
  if (good) plan = csv::plan_import(reading.table, entries, flags.plan);
  reading.problems.insert(reading.problems.end(), plan.problems.begin(), plan.problems.end());
  const csv::ProblemReport report = csv::report_problems(std::move(reading.problems), reading.unlisted_lines);
  for (const csv::Problem& problem : report.listed) {
    say_at(csv_path, problem.line, problem.message);
  }
  if (report.more_lines != 0) {
    say(csv_path, std::to_string(report.more_lines) + (report.more_lines == 1 ? " more line has" : " more lines have") +
                      " problems");
  }
  if (!good || !report.listed.empty()) {
    close(directory.file);
    return kExitProblem;
  }

  if (!plan.names_taken.empty()) {
    say(csv_path, "warning: without the record column, " + names_taken_list(plan.names_taken) +
                      ", but each keeps the rest of its own record; keep the record column when rows move");
  }

  int status = 0;
  if (dry_run) {
    std::string listing;
    for (const csv::Change& change : plan.changes) {
      for (const std::string& line : csv::describe_change(change)) listing += line + "\n";
    }
    if (listing.empty()) listing = "nothing would change in " + shown_name(directory.shown) + "\n";
    if (!write_output(listing)) status = kExitProblem;
  } else {
    // The copy is on the disk before the first block is
    // written; without it nothing is.
    const bool backed_up = flags.backup.kind != BackupKind::none && !plan.changes.empty();
    std::string backup;  // as messages show it
    if (backed_up) {
      const std::string copy = backup_name(flags.backup, directory.opened);
      backup = directory.shown + copy.substr(directory.opened.size());
      if (const int error = os_copy_file(directory.file.handle, copy.c_str()); error != 0) {
        say(backup, std::string("the backup cannot be written: ") + std::strerror(error) + "; nothing was changed");
        close(directory.file);
        return kExitProblem;
      }
    }
    const std::size_t from = csv::write_changes(directory.file, plan.changes, entries, stamp);
    // The change is on the disk: the file is let go before anything is said,
    // so that a standard output that stalls keeps no one else out of it.
    close(directory.file);
    if (from != plan.changes.size()) {
      say(directory.shown, "writing failed: " + entry_list(plan.changes, from) + " may not have reached the file" +
                               (backed_up ? "; as it was before: " + shown_name(backup) : ""));
      status = kExitProblem;
    } else if (!flags.quiet) {
      const std::size_t count = plan.changes.size();
      const std::string changed = entry_list(plan.changes, 0);
      std::string done = count == 0 ? "nothing changed in " : "changed " + changed + " in ";
      done += shown_name(directory.shown);
      if (backed_up) done += "; as it was before: " + shown_name(backup);
      if (!write_output(done + "\n")) {
        // The file has changed all the same: the message may
        // not let it seem otherwise.
        if (count != 0) {
          say(directory.shown, changed + (count == 1 ? " was" : " were") + " changed all the same" +
                                   (backed_up ? "; as it was before: " + shown_name(backup) : ""));
        }
        status = kExitProblem;
      }
    }
  }
  close(directory.file);
  return status;
}

// The options of each command; each is acted on in the loop of `run` below.
constexpr std::string_view kDryRun = "--dry-run", kAcceptRewrites = "--accept-rewrites", kQuiet = "--quiet",
                           kBackup = "--backup", kSuffix = "--suffix", kSeparator = "--separator", kRaw = "--raw";
// --separator is listed for import only to be refused with a reason.
constexpr OptionSpec kImportOptions[] = {{kDryRun},       {kAcceptRewrites}, {kQuiet}, {kBackup, false, true},
                                         {kSuffix, true}, {kSeparator, true}};
constexpr OptionSpec kExportOptions[] = {{kSeparator, true}, {kRaw}};

// The words --separator takes (in any letter case), each with the separator
// it stands for; the separator itself is taken too, a TAB also as "\t".
struct SeparatorName {
  std::string_view word;
  char separator;
};
constexpr SeparatorName kSeparatorNames[] = {{"comma", ','}, {"semicolon", ';'}, {"tab", '\t'}};

bool same_ignoring_case(std::string_view given, std::string_view word) {
  if (given.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = given[i] >= 'A' && given[i] <= 'Z' ? static_cast<char>(given[i] - 'A' + 'a') : given[i];
    if (c != word[i]) return false;
  }
  return true;
}

char separator_named(std::string_view word) {
  for (const SeparatorName& name : kSeparatorNames) {
    if (same_ignoring_case(word, name.word) || word == std::string_view(&name.separator, 1)) return name.separator;
  }
  if (word == "\\t") return '\t';
  usage_error("--separator " + quoted_word(word) + ": not comma, semicolon or tab");
}

int run(int argc, char** argv) {
  Arguments arguments = arguments_of(argc, argv, true);
  const Argument first = next_argument(arguments);
  if (first.kind == ArgumentKind::help || first.kind == ArgumentKind::version) return answer(first.kind, kUsage);
  if (first.kind == ArgumentKind::end) usage_error("no command: export or import");
  const std::string_view command = first.text;
  const bool importing = command == "import";
  if (!importing && command != "export") {
    usage_error("unknown command " + quoted_word(command) + ": export or import");
  }
  take_command(arguments);
  ImportFlags flags;
  csv::ExportOptions export_options;
  bool separator_given = false;
  std::optional<std::string_view> backup_control_given, suffix_given;
  std::vector<std::string> operands;
  for (;;) {
    const Argument argument =
        next_argument(arguments, importing ? std::span<const OptionSpec>(kImportOptions) : kExportOptions);
    if (argument.kind == ArgumentKind::end) break;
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
    }
  }
  if (!importing) {
    if (operands.size() > 1) usage_error("export takes at most one DIRECTORY");
    return run_export(operands.empty() ? std::nullopt : std::optional<std::string>(operands[0]), export_options);
  }
  flags.backup = backup_control(backup_control_given, suffix_given);
  if (operands.empty()) usage_error("import needs a CSVFILE");
  if (operands.size() > 2) usage_error("import takes a CSVFILE and at most one DIRECTORY");
  return run_import(operands[0], operands.size() > 1 ? std::optional<std::string>(operands[1]) : std::nullopt, flags);
}

}  // namespace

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
