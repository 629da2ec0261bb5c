// The steps of an import, each a function of its own, so that every command
// that changes entries from a CSV text reads, plans, reports and writes them
// the same way: read the CSV, read the directory's entries, plan the changes,
// report the problems, and write the changes (or list them, for a dry run).
// Internal to the converter.
#pragma once

#include <optional>
#include <string>

#include "converter/backup_name.h"
#include "csv/directory_csv.h"
#include "directory/directory.h"
#include "platform/platform.h"

namespace tambrix::converter {

// The directory file the command line names.
struct Directory {
  std::string shown;     // the path as messages give it, with the name as found once opened
  std::string path;      // opened exactly as given, when not `look_up`
  bool look_up = false;  // the default name, looked up as the editor looks it up
  std::string folder;    // where the lookup happens, "" for the current folder
  DirectoryFile file;
};

// The directory file named by `given`, or by default the one in the current
// folder; nothing is opened.
Directory name_directory(const std::optional<std::string>& given);

// Whether standard output or standard error is the directory file named by
// `given`, from a look without the lock that says nothing else: for a
// command that may speak before it opens the file (as import does of its
// CSV). Says so if it is. In a folder given, the name is looked up in it as
// open_directory looks it up.
bool stream_is_the_directory(const std::optional<std::string>& given);

// Opens the directory file for reading and writing under the editor's lock
// (waiting a little while another program holds it), or for reading only.
// Returns false after saying why not.
bool open_directory(Directory& directory, bool read_only);

// Reads the entries of the open directory file; says so if that failed.
bool read_all_entries(Directory& directory, EntriesRead& read);

struct ImportFlags {
  bool dry_run = false;
  bool quiet = false;
  BackupControl backup;
  csv::ImportOptions plan;
};

// What an import works on: the directory file and its entries as read.
struct ImportTarget {
  Directory directory;
  EntriesRead read;
};

// Read: the whole CSV from `csv_path` ("-": standard input). Returns false
// after saying why it could not.
bool read_csv_file(const std::string& csv_path, csv::Reading& reading);

// Read: opens the target's directory file (for reading only, without the lock,
// if `read_only`) and reads its entries. Returns false after saying why not;
// the file may then be open all the same, and is closed by close_target.
bool read_target(ImportTarget& target, bool read_only);

// Plan: what the rows kept in `reading` do to the target's entries.
csv::Plan plan_changes(const csv::Reading& reading, const ImportTarget& target, const ImportFlags& flags);

// Report: the problems of the text and of the plan as they are told (in line
// order, at most the limit, and how many lines past it have problems).
csv::ProblemReport plan_problems(const csv::Reading& reading, const csv::Plan& plan);

// Report: "1 more line has problems", "N more lines have problems".
std::string more_lines_with_problems(std::size_t count);

// Report: says the problems of the text and of the plan, line by line, as
// messages about `csv_path`; then, if there were none, warns of names taken
// from other entries. Returns whether there were none.
bool report_plan(const std::string& csv_path, const csv::Reading& reading, const csv::Plan& plan);

// Write, for a dry run: lists each change the plan would make, or that nothing
// would change. Returns whether the list was written.
bool list_changes(const ImportTarget& target, const csv::Plan& plan);

// Write: makes the backup that `flags` asks for, writes the plan's changes
// into the target's file, closes it and says what changed, unless
// `flags.quiet`. Returns the exit status.
int write_plan(ImportTarget& target, const csv::Plan& plan, const ImportFlags& flags);

// Closes the target's directory file if it is open.
void close_target(ImportTarget& target);

}  // namespace tambrix::converter
