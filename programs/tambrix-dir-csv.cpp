// tambrix-dir-csv: the directory's entries out as CSV, and in again.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "csv/directory_csv.h"
#include "directory/directory.h"
#include "platform/platform.h"

namespace {

using namespace tambrix;

constexpr char kProgram[] = "tambrix-dir-csv";
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: tambrix-dir-csv export [DIRECTORY]\n"
    "       tambrix-dir-csv import [--dry-run] [--accept-rewrites] [--quiet] CSVFILE [DIRECTORY]\n"
    "Writes the 56 entries of a directory file as CSV to standard output, or\n"
    "changes the entries that the rows of CSVFILE name ('-' reads standard input).\n"
    "DIRECTORY defaults to tambrix.dir in the current folder.\n"
    "\n"
    "  --dry-run           print each change that import would make, and write nothing\n"
    "  --accept-rewrites   store cells that look like a spreadsheet's rewrite of the\n"
    "                      exported text (a number, date or formula result) as well\n"
    "  --quiet             do not print which entries import changed\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Open the CSV in a spreadsheet with every column as text, and keep the record\n"
    "column: with it, import refuses cells that a spreadsheet rewrote (01234567\n"
    "saved as 1234567, 1/2 as a date, =1+1 as 2) and rows may be moved and sorted.\n"
    "Run import with --dry-run first.\n"
    "\n"
    "Exit status: 0 done, 1 a problem with the data or a file (nothing written), 2 a usage error.\n";

void say(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "%s: %s: %s\n", kProgram, where.c_str(), what.c_str());
}

[[noreturn]] void usage_error(const std::string& what) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, what.c_str(), kProgram);
  std::exit(kExitUsage);
}

// The directory file, opened in the folder its path names.
struct Directory {
  std::string shown;   // the path as messages give it
  std::string folder;  // "" for the current one
  std::string name;
  DirectoryFile file;
};

// Splits `path` into folder and name. The file object carries names of up to
// 21 characters and looks them up in the current folder, as the editor does,
// so the command moves into the folder first (see open_directory).
bool split_path(const std::string& path, Directory& directory) {
  directory.shown = path;
  const std::size_t slash = path.rfind('/');
  directory.folder = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
  directory.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (directory.name.empty() || directory.name == "." || directory.name == "..") {
    say(path, "names a folder, not a directory file");
    return false;
  }
  if (directory.name.size() > kFileNameCapacity) {
    say(path, "the file name is longer than " + std::to_string(kFileNameCapacity) + " characters");
    return false;
  }
  return true;
}

// Opens the directory file for reading and writing under the editor's lock,
// or for reading only. Returns false after saying why not.
bool open_directory(Directory& directory, bool read_only) {
  if (!directory.folder.empty() && chdir(directory.folder.c_str()) != 0) {
    say(directory.folder, std::string("cannot enter the folder: ") + std::strerror(errno));
    return false;
  }
  auto open_as = [&directory](DirectoryFile& file, bool for_reading) {
    // The trap brings a failure back here; it never ends the run.
    set_up_directory(file, directory.name.data(), directory.name.size(), for_reading);
    open(file);
  };
  DirectoryFile& file = directory.file;
  open_as(file, read_only);
  if (file.error.status == 0) {
    // The name it was found under, which may differ in letter case.
    std::string found(file.error.name, file.error.name_length);
    if (found != directory.name) directory.shown = (directory.folder.empty() ? "" : directory.folder + "/") + found;
    return true;
  }
  if (file.error.status == kStatusFileInUse) {
    say(directory.shown, "in use by another program (the editor?); nothing was changed");
    return false;
  }
  DirectoryFile probe;
  if (!read_only) open_as(probe, true);
  if (!read_only && probe.error.status == 0) {
    close(probe);
    say(directory.shown, "cannot be opened for writing (read-only?); nothing was changed");
  } else {
    say(directory.shown, "not found, or not a regular file that can be read");
  }
  return false;
}

// "3", "3 and 7", "3, 7 and 9".
std::string entry_list(const std::vector<csv::Change>& changes, std::size_t from) {
  std::string list;
  for (std::size_t i = from; i < changes.size(); ++i) {
    if (i > from) list += i + 1 == changes.size() ? " and " : ", ";
    list += std::to_string(changes[i].entry);
  }
  return list;
}

// Writes the changes; says which entries may not have reached the file if that failed.
bool write_all(Directory& directory, const std::vector<csv::Change>& changes) {
  const std::size_t from = csv::write_changes(directory.file, changes);
  if (from == changes.size()) return true;
  const bool one = changes.size() - from == 1;
  say(directory.shown, std::string("writing failed: ") + (one ? "entry " : "entries ") + entry_list(changes, from) +
                           " may not have reached the file");
  return false;
}

// Reads the entries; says so if that failed.
bool read_all_entries(Directory& directory, csv::Entries& entries) {
  if (csv::read_entries(directory.file, entries)) return true;
  say(directory.shown, "cannot be read");
  return false;
}

bool read_all(std::FILE* stream, std::string& text) {
  char buffer[kInputChunk];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
  return std::ferror(stream) == 0;
}

bool write_output(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

int run_export(const std::string& path) {
  Directory directory;
  csv::Entries entries{};
  if (!split_path(path, directory) || !open_directory(directory, true)) return kExitProblem;
  const bool read = read_all_entries(directory, entries);
  close(directory.file);
  if (!read) return kExitProblem;
  if (!write_output(csv::export_text(entries))) {
    say("standard output", std::string("write error: ") + std::strerror(errno));
    return kExitProblem;
  }
  return 0;
}

struct ImportFlags {
  bool dry_run = false;
  bool quiet = false;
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

int run_import(const std::string& csv_path, const std::string& path, const ImportFlags& flags) {
  const bool dry_run = flags.dry_run;
  Directory directory;
  if (!split_path(path, directory)) return kExitProblem;
  const bool from_input = csv_path == "-";
  // Opened before moving into the directory's folder, where a relative path would no longer hold.
  std::FILE* stream = from_input ? stdin : std::fopen(csv_path.c_str(), "rb");
  if (stream == nullptr) {
    say(csv_path, std::string("cannot be opened: ") + std::strerror(errno));
    return kExitProblem;
  }
  // A dry run changes nothing, so it reads without the lock, a read-only file too.
  csv::Entries entries{};
  bool good = open_directory(directory, dry_run) && read_all_entries(directory, entries);
  std::string text;
  if (good && !read_all(stream, text)) {
    say(csv_path, "cannot be read");
    good = false;
  }
  if (!from_input) std::fclose(stream);
  if (!good) {
    close(directory.file);
    return kExitProblem;
  }

  std::vector<csv::Row> rows;
  std::vector<csv::Problem> problems = csv::parse_text(text, rows);
  csv::Plan plan = csv::plan_import(rows, entries, flags.plan);
  problems.insert(problems.end(), plan.problems.begin(), plan.problems.end());
  std::stable_sort(problems.begin(), problems.end(),
                   [](const csv::Problem& a, const csv::Problem& b) { return a.line < b.line; });
  for (const csv::Problem& problem : problems) say(csv_path + ":" + std::to_string(problem.line), problem.message);
  if (!problems.empty()) {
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
    if (!write_output(listing)) status = kExitProblem;
  } else if (!write_all(directory, plan.changes)) {
    status = kExitProblem;
  } else if (!flags.quiet) {
    const std::size_t count = plan.changes.size();
    const std::string done = count == 0 ? "nothing changed in "
                                        : std::string("changed ") + (count == 1 ? "entry " : "entries ") +
                                              entry_list(plan.changes, 0) + " in ";
    if (!write_output(done + directory.shown + "\n")) {
      say("standard output", std::string("write error: ") + std::strerror(errno));
      status = kExitProblem;
    }
  }
  close(directory.file);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  os_start();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) usage_error("no command: export or import");
  if (args[0] == "--help") {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitProblem;
  }
  if (args[0] == "--version") {
    std::printf("%s %s\n", kProgram, TAMBRIX_VERSION);
    return std::fflush(stdout) == 0 ? 0 : kExitProblem;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  ImportFlags flags;
  std::vector<std::string> operands;
  bool options_end = false;
  for (const std::string& arg : args) {
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (!options_end && arg == "--dry-run" && command == "import") {
      flags.dry_run = true;
    } else if (!options_end && arg == "--accept-rewrites" && command == "import") {
      flags.plan.accept_rewrites = true;
    } else if (!options_end && arg == "--quiet" && command == "import") {
      flags.quiet = true;
    } else if (!options_end && arg.size() > 1 && arg[0] == '-') {
      usage_error("unknown option '" + arg + "'");
    } else {
      operands.push_back(arg);
    }
  }
  if (command == "export") {
    if (operands.size() > 1) usage_error("export takes at most one DIRECTORY");
    return run_export(operands.empty() ? kDirectoryFileName : operands[0]);
  }
  if (command == "import") {
    if (operands.empty()) usage_error("import needs a CSVFILE");
    if (operands.size() > 2) usage_error("import takes a CSVFILE and at most one DIRECTORY");
    return run_import(operands[0], operands.size() > 1 ? operands[1] : kDirectoryFileName, flags);
  }
  usage_error("unknown command '" + command + "': export or import");
}
