// The steps of an import, and the opening and reading of the directory file
// that export shares.
#include "converter/import.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/command_line.h"

namespace tambrix::converter {

namespace {

// How long import waits for the lock that another program holds, and
// how often it looks: another import holds it for milliseconds, the
// editor for as long as it runs.
constexpr unsigned kLockWaitMs = 1500;
constexpr unsigned kLockPollMs = 50;

// `name` in `folder` ("": the current folder), as messages give it.
std::string in_folder(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + (folder.back() == '/' ? "" : "/") + std::string(name);
}

// Opens `file` as `directory` names it, a name looked up in `folder` (a
// handle of the platform's, or kCurrentFolder).
void open_as(const Directory& directory, int folder, DirectoryFile& file, bool read_only) {
  // The trap brings a failure back here; it never ends the run.
  set_up_directory(file, kDirectoryFileName, sizeof kDirectoryFileName - 1, read_only);
  if (directory.look_up) {
    open_in(file, folder);
  } else {
    open_path(file, directory.path.c_str());
  }
}

// Whether standard output or standard error is the directory file itself
// (">> tambrix.dir", or "> tambrix.dir", which the shell has emptied before
// the program started): says so, as nothing may be written there.
bool output_is_the_file(const Directory& directory) {
  FileStamp file;
  return file_stamp(directory.file, file) && refuse_streams_on_file(directory.shown, file);
}

// Takes the name the directory file was found under, which may differ in
// letter case, into `shown`: what is said of the file from here on names it
// so, its failure to open too.
void take_found_name(Directory& directory) {
  if (directory.look_up) directory.shown = in_folder(directory.folder, file_name(directory.file));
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

}  // namespace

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
    directory.shown = in_folder(directory.folder, kDirectoryFileName);
  }
  return directory;
}

namespace {

// Says why the directory file did not open.
void say_why_not_opened(const Directory& directory, int folder, bool read_only) {
  const int why = open_error(directory.file);
  if (error_status(directory.file) == kStatusFileInUse) {
    say(directory.shown, "in use by another program (the editor or another import); nothing was changed");
  } else if (why == ENOENT) {
    say_not_found(directory.shown);
  } else if (why == 0) {
    say(directory.shown, "not a regular file");
  } else {
    DirectoryFile probe;
    if (!read_only) open_as(directory, folder, probe, true);
    if (!read_only && file_is_open(probe)) {
      close(probe);
      say(directory.shown,
          std::string("cannot be opened for writing: ") + std::strerror(why) + "; nothing was changed");
    } else {
      say_cannot_open(directory.shown, why);
    }
  }
}

// The folder the directory file is looked up in: kCurrentFolder, a handle
// to close, or -1 with errno saying why it could not be opened.
int open_folder(const Directory& directory) {
  return directory.folder.empty() ? kCurrentFolder : os_open_folder(directory.folder.c_str());
}

// open_directory's work, with the folder named open as `folder`.
bool open_in_folder(Directory& directory, int folder, bool read_only) {
  DirectoryFile& file = directory.file;
  open_as(directory, folder, file, read_only);
  for (unsigned waited = 0; error_status(file) == kStatusFileInUse && waited < kLockWaitMs; waited += kLockPollMs) {
    os_pause(kLockPollMs);
    open_as(directory, folder, file, read_only);
  }
  take_found_name(directory);
  if (!file_is_open(file)) {
    say_why_not_opened(directory, folder, read_only);
    return false;
  }
  if (!output_is_the_file(directory)) return true;
  close(file);
  return false;
}

}  // namespace

bool stream_is_the_directory(const std::optional<std::string>& given) {
  Directory directory = name_directory(given);
  // A folder that cannot be looked in is told of when the file is opened.
  const int folder = open_folder(directory);
  if (folder == -1) return false;
  open_as(directory, folder, directory.file, true);
  if (folder != kCurrentFolder) os_close(folder);
  if (!file_is_open(directory.file)) return false;
  take_found_name(directory);
  const bool refused = output_is_the_file(directory);
  close(directory.file);
  return refused;
}

bool open_directory(Directory& directory, bool read_only) {
  // The folder is looked in, never entered: the current folder stays
  // where the names on the command line were given from.
  const int folder = open_folder(directory);
  if (folder == -1) {
    say(directory.folder, "cannot enter the folder", errno);
    return false;
  }
  const bool opened = open_in_folder(directory, folder, read_only);
  if (folder != kCurrentFolder) os_close(folder);
  return opened;
}

bool read_all_entries(Directory& directory, EntriesRead& read) {
  if (read_entries(directory.file, read)) return true;
  say(directory.shown, "cannot be read");
  return false;
}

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

bool read_target(ImportTarget& target, bool read_only) {
  return open_directory(target.directory, read_only) && read_all_entries(target.directory, target.read);
}

csv::Plan plan_changes(const csv::Reading& reading, const ImportTarget& target, const ImportFlags& flags) {
  return csv::plan_import(reading.table, target.read.entries, flags.plan);
}

csv::ProblemReport plan_problems(const csv::Reading& reading, const csv::Plan& plan) {
  std::vector<csv::Problem> all = reading.problems;
  all.insert(all.end(), plan.problems.begin(), plan.problems.end());
  return csv::report_problems(std::move(all), reading.unlisted_lines);
}

std::string more_lines_with_problems(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " more line has" : " more lines have") + " problems";
}

bool report_plan(const std::string& csv_path, const csv::Reading& reading, const csv::Plan& plan) {
  const csv::ProblemReport report = plan_problems(reading, plan);
  for (const csv::Problem& problem : report.listed) {
    say_at(csv_path, problem.line, problem.message);
  }
  if (report.more_lines != 0) say(csv_path, more_lines_with_problems(report.more_lines));
  if (!report.listed.empty()) return false;
  if (!plan.names_taken.empty()) {
    say(csv_path, "warning: without the record column, " + names_taken_list(plan.names_taken) +
                      ", but each keeps the rest of its own record; keep the record column when rows move");
  }
  return true;
}

bool list_changes(const ImportTarget& target, const csv::Plan& plan) {
  std::string listing;
  for (const csv::Change& change : plan.changes) {
    for (const std::string& line : csv::describe_change(change)) {
      listing += line;
      listing += '\n';
    }
  }
  if (listing.empty()) listing = "nothing would change in " + shown_name(target.directory.shown) + "\n";
  return write_output(listing);
}

int write_plan(ImportTarget& target, const csv::Plan& plan, const ImportFlags& flags) {
  Directory& directory = target.directory;
  // The copy is on the disk before the first block is
  // written; without it nothing is.
  const bool backed_up = flags.backup.kind != BackupKind::none && !plan.changes.empty();
  std::string backup;      // the copy's path, as messages give it too
  std::string was_before;  // what a message after the copy adds of it
  if (backed_up) {
    backup = backup_name(flags.backup, directory.shown);
    was_before = "; as it was before: " + shown_name(backup);
    if (const int error = copy_file(directory.file, backup.c_str()); error != 0) {
      say(backup, std::string("the backup cannot be written: ") + std::strerror(error) + "; nothing was changed");
      return kExitProblem;
    }
  }
  Entries wanted = target.read.entries;
  for (const csv::Change& change : plan.changes) wanted[change.entry - 1] = change.after;
  const std::uint16_t failed = write_entries(directory.file, target.read, wanted);
  // The change is on the disk: the file is let go before anything is said,
  // so that a standard output that stalls keeps no one else out of it.
  close(directory.file);
  if (failed != 0) {
    std::size_t from = 0;
    while (from + 1 < plan.changes.size() && plan.changes[from].entry < failed) ++from;
    say(directory.shown,
        "writing failed: " + entry_list(plan.changes, from) + " may not have reached the file" + was_before);
    return kExitProblem;
  }
  if (flags.quiet) return 0;
  const std::size_t count = plan.changes.size();
  const std::string changed = entry_list(plan.changes, 0);
  std::string done = count == 0 ? "nothing changed in " : "changed " + changed + " in ";
  done += shown_name(directory.shown);
  done += was_before;
  if (write_output(done + "\n")) return 0;
  // The file has changed all the same: the message may
  // not let it seem otherwise.
  if (count != 0) {
    say(directory.shown, changed + (count == 1 ? " was" : " were") + " changed all the same" + was_before);
  }
  return kExitProblem;
}

void close_target(ImportTarget& target) { close(target.directory.file); }

}  // namespace tambrix::converter
