/*
 * Plays the operating system in memory, so that the whole program can run inside a test process.
 * The os_ functions read and change one shared Platform, which a test fills before a run and
 * inspects afterwards. A handle is an index into parallel lists of names, positions and read-only
 * flags, and the file behind it is looked up by name at each use. Call counters choose which read
 * or write fails, and logs of writes, copies and output let a test check their order. Ending the
 * process is an exception that run_whole_program turns into a status.
 */
#include "support/test_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include "dialogue/dialogue.h"
#include "platform/platform.h"

namespace tambrix {

namespace {

test::Platform the_platform;
// Grows in step with `positions` and the Platform's handle_read_only. Closing removes nothing, so
// a handle number is not used again before the next reset.
std::vector<std::string> handle_names;                // handle -> file name
std::vector<std::size_t> positions;                   // handle -> where os_read goes on
// os_file_stamp derives a file's modification time from this count.
std::map<std::string, std::uint64_t> writes_by_name;  // the writes each file was given

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  // Sizes are compared first because std::equal takes the second range's length on trust. Only
  // ASCII letters are folded; other bytes must match exactly.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// The name `handle` was opened under, "" for none.
std::string name_of(int handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= handle_names.size()) return "";
  return handle_names[static_cast<std::size_t>(handle)];
}

// Null for an unknown handle and also for an open one whose file was removed. If a file of that
// name is created again, the old handle reaches the new one.
test::Bytes* file_of(int handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= handle_names.size()) return nullptr;
  auto found = the_platform.files.find(handle_names[static_cast<std::size_t>(handle)]);
  return found == the_platform.files.end() ? nullptr : &found->second;
}

}  // namespace

namespace test {

Platform& platform() { return the_platform; }

// Failed writes are included, as file_writes records them too.
std::vector<std::uint64_t> write_offsets() {
  std::vector<std::uint64_t> offsets;
  for (const FileWrite& write : the_platform.file_writes) offsets.push_back(write.offset);
  return offsets;
}

void reset_platform() {
  // handle_read_only is emptied with the Platform, so the two lists below must be emptied with it
  // to keep the indexes aligned.
  the_platform = Platform{};
  // Handed back whole, so that a reset leaves nothing of a run held.
  std::vector<std::string>().swap(handle_names);
  std::vector<std::size_t>().swap(positions);
  writes_by_name.clear();
}

// Replaces only the input. Files, counters and output from before stay, so without a reset the
// outcome also holds earlier output.
RunOutcome run_whole_program(const std::string& input) {
  the_platform.input = input;
  the_platform.input_position = 0;
  RunOutcome outcome;
  try {
    run_and_end();
  } catch (const ProcessExit& exit) {
    // Both os_exit and os_end_by_signal arrive here. If run_and_end simply returns, the outcome
    // keeps its initial status.
    outcome.status = exit.status;
  }
  outcome.output = the_platform.output;
  return outcome;
}

}  // namespace test

void os_start() {}

bool os_output_was_closed() { return the_platform.output_closed; }

namespace {

bool write_file(int handle, const void* bytes, std::size_t count, std::uint64_t offset);

bool listed(const std::vector<std::string>& names, const char* name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// `name` as the files are named: in the folder of handle `folder`, if any.
std::string in_folder(const char* name, int folder) {
  // With folder "data", the name "a.txt" becomes "data/a.txt"; a folder given as "data/" gets no
  // second slash. An empty name yields the bare prefix, which the search by name uses.
  if (folder == kCurrentFolder) return name;
  const std::string& path = handle_names[static_cast<std::size_t>(folder)];
  return path + (!path.empty() && path.back() == '/' ? "" : "/") + name;
}

int open_file(const char* given, bool read_only, int folder = kCurrentFolder) {
  const std::string path = in_folder(given, folder);
  const char* name = path.c_str();
  // Counted before the checks, so failed attempts count as well.
  ++the_platform.calls.opens;
  if (the_platform.files.count(name) == 0) return kNoSuchFile;
  if (listed(the_platform.unopenable, name)) {
    errno = EACCES;
    return kCannotOpen;
  }
  // A lock stops only an open for writing; readers still get in.
  if (!read_only && listed(the_platform.locked, name)) return kInUse;
  handle_names.push_back(name);
  positions.push_back(0);
  the_platform.handle_read_only.push_back(read_only);
  ++the_platform.open_handles;
  return static_cast<int>(handle_names.size() - 1);
}

}  // namespace

int os_open_existing(const char* name, int folder) { return open_file(name, false, folder); }
int os_open_existing_for_reading(const char* name, int folder) { return open_file(name, true, folder); }

int os_open_folder(const char* name) {
  if (!listed(the_platform.folders, name)) {
    errno = ENOENT;
    return -1;
  }
  // A folder takes a handle like a file's, and its stored name is what in_folder later puts before
  // names. Reading from it fails unless a file has that same name.
  handle_names.push_back(name);
  positions.push_back(0);
  the_platform.handle_read_only.push_back(true);
  ++the_platform.open_handles;
  return static_cast<int>(handle_names.size() - 1);
}

int os_open_for_reading(const char* name) {
  const int handle = open_file(name, true);
  // Translates open_file's codes into -1 with errno. A refused open has set EACCES already, and an
  // open for reading cannot meet a lock.
  if (handle == kNoSuchFile) errno = ENOENT;
  return handle < 0 ? -1 : handle;
}

long os_read(int handle, void* bytes, std::size_t count) {
  ++the_platform.calls.reads_at;
  const test::Bytes* file = file_of(handle);
  // The counter is raised first and shared with os_read_at, so fail_read_call numbers the reads of
  // both, starting from 1.
  if (file == nullptr || the_platform.calls.reads_at == the_platform.fail_read_call) {
    errno = EIO;
    return -1;
  }
  std::size_t& position = positions[static_cast<std::size_t>(handle)];
  // The inner min keeps the subtraction from wrapping when the file has become shorter than the
  // position: position 10 in a file of 4 bytes gives 0. read_chunk forces short reads, which
  // callers must cope with.
  const std::size_t got = std::min({count, file->size() - std::min(position, file->size()), the_platform.read_chunk});
  // An empty file's data() may be null, which memcpy may not be given even
  // for no bytes.
  if (got != 0) std::memcpy(bytes, file->data() + position, got);
  position += got;
  return static_cast<long>(got);
}

int os_create_new(const char* name) {
  ++the_platform.calls.opens;
  if (the_platform.files.count(name) != 0 || listed(the_platform.folders, name)) {
    errno = EEXIST;
    return -1;
  }
  if (listed(the_platform.unopenable, name)) {
    errno = EACCES;
    return -1;
  }
  // Indexing alone creates the empty file.
  the_platform.files[name];
  handle_names.push_back(name);
  positions.push_back(0);
  the_platform.handle_read_only.push_back(false);
  ++the_platform.open_handles;
  return static_cast<int>(handle_names.size() - 1);
}

int os_write_all(int handle, const void* bytes, std::size_t count) {
  // The numbers 1 and 2 mean the standard streams here, so a file written through this function
  // needs another handle.
  if (handle == 1) return os_write_output(bytes, count);
  if (handle == 2) {
    os_write_error(bytes, count);
    return 0;
  }
  ++the_platform.calls.writes_at;
  const std::size_t at = positions[static_cast<std::size_t>(handle)];
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  // The record notes how many reads and how much output came before, so that a test can check the
  // order of events. Success is filled in after the attempt.
  test::FileWrite write{at,
                        test::Bytes(first, first + count),
                        false,
                        the_platform.calls.reads_at,
                        the_platform.output.size(),
                        name_of(handle)};
  write.succeeded = write_file(handle, bytes, count, at);
  the_platform.file_writes.push_back(std::move(write));
  // While a size limit is set, a failure is reported as EFBIG, otherwise as EIO. The position does
  // not move in either case.
  if (!the_platform.file_writes.back().succeeded) return the_platform.file_size_limit < UINT64_MAX ? EFBIG : EIO;
  positions[static_cast<std::size_t>(handle)] += count;
  return 0;
}

int os_close_written(int handle) {
  // The handle is closed even when the sync is made to fail.
  os_close(handle);
  return the_platform.fail_sync ? EIO : 0;
}

// Handles open on the file stay counted but no longer find it.
bool os_remove(const char* name) { return the_platform.files.erase(name) == 1; }

bool os_is_folder(const char* name) { return listed(the_platform.folders, name); }

bool os_find_name_ignoring_case(const char* name, char* found, std::size_t capacity, int folder) {
  const std::string prefix = in_folder("", folder);
  for (const auto& [path, bytes] : the_platform.files) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string file_name = path.substr(prefix.size());
    // Files in deeper folders still contain a slash and are passed over. The strict comparison
    // leaves room for the terminating zero: a capacity of 8 takes 7 characters, and a longer name
    // is skipped rather than cut.
    if (file_name.find('/') == std::string::npos && equal_ignoring_case(file_name, name) &&
        file_name.size() < capacity) {
      std::strcpy(found, file_name.c_str());
      return true;
    }
  }
  return false;
}

long os_read_at(int handle, void* bytes, std::size_t count, std::uint64_t offset) {
  ++the_platform.calls.reads_at;
  if (the_platform.calls.reads_at == the_platform.fail_read_call) return -1;
  test::Bytes* file = file_of(handle);
  if (file == nullptr) return -1;
  // The end of the file is 0, a failure -1. Testing this first also keeps the subtraction below
  // from wrapping.
  if (offset >= file->size()) return 0;
  std::size_t got = std::min<std::size_t>({count, file->size() - offset, the_platform.read_chunk});
  std::memcpy(bytes, file->data() + offset, got);
  return static_cast<long>(got);
}

namespace {

bool write_file(int handle, const void* bytes, std::size_t count, std::uint64_t offset) {
  // The callers have already raised writes_at, so the number is that of the current write.
  if (the_platform.calls.writes_at == the_platform.fail_write_call) return false;
  test::Bytes* file = file_of(handle);
  if (file == nullptr) return false;
  // Counted before the size limit is applied, so a write cut short by the limit still moves the
  // file's time on.
  ++writes_by_name[handle_names[static_cast<std::size_t>(handle)]];
  if (offset + count > the_platform.file_size_limit) {
    // Like the kernel: what fits below the limit is written, then it fails.
    if (offset < the_platform.file_size_limit) {
      // With a limit of 100, writing 20 bytes at offset 90 stores 10, leaves a file of at least
      // 100 bytes and reports failure.
      std::size_t part = static_cast<std::size_t>(the_platform.file_size_limit - offset);
      if (file->size() < offset + part) file->resize(offset + part);
      std::memcpy(file->data() + offset, bytes, part);
    }
    return false;
  }
  // A write past the end fills the gap before it with zeros.
  if (file->size() < offset + count) file->resize(offset + count);
  std::memcpy(file->data() + offset, bytes, count);
  return true;
}

}  // namespace

bool os_write_at(int handle, const void* bytes, std::size_t count, std::uint64_t offset) {
  ++the_platform.calls.writes_at;
  // A refused write counts as a call but leaves no record in file_writes.
  if (handle >= 0 && static_cast<std::size_t>(handle) < the_platform.handle_read_only.size() &&
      the_platform.handle_read_only[static_cast<std::size_t>(handle)]) {
    return false;  // as the kernel refuses a write through a read-only descriptor
  }
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  test::FileWrite write{
      offset,         test::Bytes(first, first + count), false, the_platform.calls.reads_at, the_platform.output.size(),
      name_of(handle)};
  write.succeeded = write_file(handle, bytes, count, offset);
  the_platform.file_writes.push_back(std::move(write));
  return the_platform.file_writes.back().succeeded;
}

bool os_file_stamp(int handle, FileStamp& stamp) {
  const test::Bytes* file = file_of(handle);
  if (file == nullptr) return false;
  stamp = FileStamp{};
  // A file is known by its name: every handle on it sees the same inode.
  stamp.inode = std::hash<std::string>{}(handle_names[static_cast<std::size_t>(handle)]);
  stamp.size = file->size();
  // Any write of it, by the program or by a test behind its back, moves the
  // time on.
  const std::string& name = handle_names[static_cast<std::size_t>(handle)];
  // Three writes and one foreign change give a time of 4. Looking up a file never written adds it
  // with a count of 0.
  stamp.modified_ns = static_cast<std::int64_t>(writes_by_name[name] + the_platform.foreign_changes);
  return true;
}

namespace {

bool stamp_of_file(const std::string& name, FileStamp& stamp) {
  const auto file = the_platform.files.find(name);
  if (file == the_platform.files.end()) return false;
  stamp = FileStamp{};
  // The same hash as in os_file_stamp, so a stamp taken by name and one taken by handle agree on
  // the inode. The time keeps its initial value here.
  stamp.inode = std::hash<std::string>{}(file->first);
  stamp.size = file->second.size();
  return true;
}

}  // namespace

bool os_output_stamp(FileStamp& stamp) { return stamp_of_file(the_platform.output_file, stamp); }

bool os_error_stamp(FileStamp& stamp) { return stamp_of_file(the_platform.error_file, stamp); }

bool os_output_appends() { return the_platform.output_appends; }
bool os_error_appends() { return the_platform.error_appends; }

bool os_output_is_file() { return the_platform.files.count(the_platform.output_file) == 1; }
bool os_error_is_file() { return the_platform.files.count(the_platform.error_file) == 1; }

int os_name_stamp(const char* name, FileStamp& stamp, int folder) {
  return stamp_of_file(in_folder(name, folder), stamp) ? 0 : kNoSuchFile;
}

int os_copy_file(int handle, const char* name) {
  const test::Bytes* file = file_of(handle);
  if (file == nullptr) return EBADF;
  if (the_platform.copy_error != 0) return the_platform.copy_error;
  // Noting how many writes came before lets a test check that the copy was made ahead of them.
  the_platform.copies.push_back(
      {handle_names[static_cast<std::size_t>(handle)], name, the_platform.file_writes.size()});
  // A file already at that name is replaced.
  the_platform.files[name] = *file;
  return 0;
}

// `made` tells the caller whether this call created the file. The content goes in directly,
// without a handle, a write record or a counted call.
int os_write_new_file(const char* name, const void* bytes, std::size_t count, bool& made) {
  made = false;
  if (the_platform.files.count(name) != 0) return EEXIST;
  made = true;
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  the_platform.files[name] = test::Bytes(first, first + count);
  return 0;
}

bool os_list_folder(const char* folder, void (*each)(const char* name, void* context), void* context) {
  // The files of a folder are those whose names begin with it and a slash.
  const std::string prefix = std::string(folder) == "." ? "" : std::string(folder) + "/";
  for (const auto& [name, bytes] : the_platform.files) {
    // For folder "out", "out/a.csv" is passed on as "a.csv" and "out/x/b.csv" is skipped. The
    // callback runs inside the loop over the files, so it must not remove the one it is given.
    if (name.rfind(prefix, 0) == 0 && name.find('/', prefix.size()) == std::string::npos) {
      each(name.c_str() + prefix.size(), context);
    }
  }
  return true;
}

// Nothing sleeps; the time is only added up.
void os_pause(unsigned milliseconds) { the_platform.paused_ms += milliseconds; }

bool os_sync(int) {
  ++the_platform.calls.syncs;
  return !the_platform.fail_sync;
}

void os_close(int) {
  ++the_platform.calls.closes;
  // Only the balance changes, which shows a test whether handles were left open. The number itself
  // keeps its name and position.
  --the_platform.open_handles;
}

long os_read_input(void* bytes, std::size_t count) {
  ++the_platform.calls.input_reads;
  the_platform.calls.largest_input_request = std::max(the_platform.calls.largest_input_request, count);
  std::size_t left = the_platform.input.size() - the_platform.input_position;
  // input_chunk makes input arrive in pieces, and 0 means that it is used up.
  std::size_t got = std::min({count, left, the_platform.input_chunk});
  std::memcpy(bytes, the_platform.input.data() + the_platform.input_position, got);
  the_platform.input_position += got;
  return static_cast<long>(got);
}

void os_give_back_input(std::size_t unread) {
  // Giving back more than was read stops at the start of the input.
  the_platform.input_position -= std::min(unread, the_platform.input_position);
}

int os_write_output(const void* bytes, std::size_t count) {
  ++the_platform.calls.output_writes;
  std::string written(static_cast<const char*>(bytes), count);
  the_platform.output += written;
  // Kept apart from the joined text so that a test can see how output was divided into calls. The
  // bytes are recorded even when an error is returned.
  the_platform.output_writes.push_back(written);
  return the_platform.output_error;
}

void os_write_error(const void* bytes, std::size_t count) {
  the_platform.error_output.append(static_cast<const char*>(bytes), count);
}

bool os_input_is_terminal() { return the_platform.input_terminal; }
bool os_output_is_terminal() { return the_platform.output_terminal; }

// Unwinds the program's stack instead of ending the test process.
void os_exit(int status) { throw test::ProcessExit{status}; }

const char* os_environment(const char* name) {
  const auto found = the_platform.environment.find(name);
  return found == the_platform.environment.end() ? nullptr : found->second.c_str();
}

bool os_program_on_path(const char* name) { return listed(the_platform.programs_on_path, name); }

int os_create_private_temporary(const char* prefix, const char* suffix, char* name, std::size_t capacity) {
  if (the_platform.temporary_error != 0) {
    errno = the_platform.temporary_error;
    return -1;
  }
  const char* folder = os_environment("TMPDIR");
  // A missing or empty TMPDIR means /tmp. The number grows with the temporaries made, so the first
  // name holds 100000 and the second 100001.
  const std::string path = std::string(folder == nullptr || *folder == '\0' ? "/tmp" : folder) + "/" + prefix +
                           std::to_string(100000 + the_platform.temporaries.size()) + suffix;
  if (path.size() >= capacity) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Handles 1 and 2 stand for standard output and error.
  while (handle_names.size() <= 2) {
    handle_names.emplace_back();
    positions.push_back(0);
    the_platform.handle_read_only.push_back(true);
  }
  const int handle = os_create_new(path.c_str());
  if (handle >= 0) {
    // Listed only on success, so a failed attempt uses up no number.
    the_platform.temporaries.push_back(path);
    std::memcpy(name, path.c_str(), path.size() + 1);
  }
  return handle;
}

int os_rewrite_private_temporary(const char* name) {
  if (the_platform.files.count(name) == 0) {
    errno = ENOENT;
    return -1;
  }
  // os_create_new refuses an existing name, so the old file has to go first. The result is an
  // empty file under a new handle.
  the_platform.files.erase(name);
  return os_create_new(name);
}

void os_catch_stop_signals() { the_platform.catching_signals = true; }

int os_caught_stop_signal() { return the_platform.caught_signal; }

const char* os_signal_name(int signal) {
  // Static so that the returned pointer outlives the call; the next call overwrites the text.
  static std::string name;
  name = "signal " + std::to_string(signal);
  return name.c_str();
}

// Follows the shell's convention: signal 2 gives status 130.
void os_end_by_signal(int signal) { throw test::ProcessExit{128 + signal}; }

EditorRun os_run_editor(const char* command, const char* file) {
  the_platform.editor_commands.emplace_back(command);
  const auto found = the_platform.files.find(file);
  if (!the_platform.editor || found == the_platform.files.end()) return {EditorEnd::not_started, ENOENT};
  // The test's own function stands for the editor and changes the bytes in place, so its edits
  // appear in no write record or count.
  return the_platform.editor(command, found->second);
}

long os_read_answer(char* answer, std::size_t capacity) {
  // A caught signal takes precedence over answers still waiting: -2 means interrupted, -1 that
  // none are left.
  if (the_platform.caught_signal != 0) return -2;
  if (the_platform.answers_read == the_platform.answers.size()) return -1;
  const std::string& line = the_platform.answers[the_platform.answers_read++];
  // An answer longer than the buffer is cut and its rest dropped. No terminating zero is added, so
  // the caller must use the returned length.
  const std::size_t length = std::min(line.size(), capacity);
  std::memcpy(answer, line.data(), length);
  return static_cast<long>(length);
}

}  // namespace tambrix
