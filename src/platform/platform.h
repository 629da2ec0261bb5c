// The operating system as the rest of the program sees it: a handful of plain
// functions over file descriptors. The program links posix_platform.cpp; the
// tests link a version that keeps files and the console in memory, counts the
// calls and fails them on demand.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tambrix {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (for
// reading on 0, for writing on 1 and 2), so that no file opened later can
// take the place of the console; then blocks the signals whose default action
// would turn a failed write into a crash (SIGPIPE, SIGXFSZ), so that such
// writes fail with an error instead. A descriptor /dev/null cannot be opened
// on stays closed.
void os_start();

// Whether standard output was closed when os_start ran.
bool os_output_was_closed();

// Results of the opens below that are no handle.
inline constexpr int kNoSuchFile = -1;  // no directory entry of that name, not even a link
inline constexpr int kCannotOpen = -2;  // refused, or not a regular file once links are followed
inline constexpr int kInUse = -3;       // another process holds the file's lock

// What the calls below that look a name up in a folder take for the current
// directory.
inline constexpr int kCurrentFolder = -100;

// Opens the folder `name` (links followed) for looking names up in it as
// though it were the current directory, which stays as it is; a folder that
// could not be entered is refused. Returns a handle above 2, or -1 with errno
// saying why (ENOTDIR: not a folder); os_close closes it.
int os_open_folder(const char* name);

// Opens the existing regular file `name` (a path, used byte for byte as
// given; a bare name is in `folder`: the current directory, or a folder of
// os_open_folder) for reading and writing
// and takes an exclusive advisory lock on it, held until os_close; never
// creates it and never blocks, but waits as every open does for a lease
// another process holds on the file to be given up. Where the file system
// cannot lock, the file is opened without the lock. Returns a handle above 2
// (never standard input, output or error) or one of the results above; after
// kCannotOpen, errno says why (0: not a regular file).
int os_open_existing(const char* name, int folder = kCurrentFolder);

// Opens the existing regular file `name` for reading only, without a lock,
// as os_open_existing does otherwise. Returns a handle above 2, kNoSuchFile
// or kCannotOpen (errno as above).
int os_open_existing_for_reading(const char* name, int folder = kCurrentFolder);

// What tells whether an open file changed: a write through any descriptor
// changes its size or one of its times.
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Takes the stamp of the open file. Returns false if it cannot be taken.
bool os_file_stamp(int handle, FileStamp& stamp);

// Looks in `folder` (as the opens above take it) for a name equal to `name`
// ignoring ASCII letter case; of several, copies the first in byte
// order into `found` (NUL-terminated, at most capacity - 1
// characters). Returns false if none fits.
bool os_find_name_ignoring_case(const char* name, char* found, std::size_t capacity, int folder = kCurrentFolder);

// Reads up to `count` bytes at byte `offset` of the file. Returns the number
// read (fewer, or 0, at the end of the file), or -1 if the read failed.
long os_read_at(int handle, void* bytes, std::size_t count, std::uint64_t offset);

// Writes all `count` bytes at byte `offset`, growing the file if needed.
// Returns false if any part could not be written.
bool os_write_at(int handle, const void* bytes, std::size_t count, std::uint64_t offset);

// Opens `name` (any kind of file: a FIFO or a terminal too, waiting as a
// plain open does) for reading from its start with os_read. Returns a handle
// above 2, or -1 with errno saying why.
int os_open_for_reading(const char* name);

// Reads up to `count` bytes from where the last read of the handle ended.
// Returns the number read, 0 at the end, or -1 with errno saying why.
long os_read(int handle, void* bytes, std::size_t count);

// Creates the new file `name` for writing, readable and writable as far as
// the umask allows; never opens an existing name, nor writes through a
// symbolic link, dangling or not. Returns a handle above 2, or -1 with
// errno saying why (EEXIST: the name is taken).
int os_create_new(const char* name);

// Writes all `count` bytes to the descriptor `handle` from where it stands,
// waiting for room even when it is non-blocking. Returns 0, or the errno of
// the write that failed (EIO for one that wrote nothing).
int os_write_all(int handle, const void* bytes, std::size_t count);

// Closes a file this run wrote to. Returns 0, or the errno of the close,
// which is where some file systems (NFS) report a write that failed.
int os_close_written(int handle);

// Removes the name `name`. Returns false if it could not be removed.
bool os_remove(const char* name);

// Whether `name` is a folder, once links are followed.
bool os_is_folder(const char* name);

// Flushes the file's data to stable storage. Returns false on failure.
bool os_sync(int handle);

// Writes a copy of the open file `handle`, its bytes and its permission bits
// (never setuid, setgid or sticky), as `name`, flushed to stable storage, in
// the place of whatever `name` was (a file or a link; not a folder). The copy
// belongs to the file's owner and group where the caller may give it them
// (root may), else to the caller, its group then let in no further than the
// file lets others in; a file system that keeps no modes keeps the bytes
// alone. The copy is written under a temporary name beside `name` and then
// renamed, so that a copy cut short leaves `name` as it was; the temporary
// is removed on every path, SIGINT, SIGTERM and SIGHUP too, which wait until
// it is (and then end the process without the copy). Returns 0, or the errno
// of the step that failed.
int os_copy_file(int handle, const char* name);

// Writes `count` bytes as the new file `name`, readable and writable as far
// as the umask allows, through a temporary beside it that is put in place
// only when whole and flushed, never replacing anything (EEXIST: the name is
// taken, by a dangling link too); signals are treated as by os_copy_file.
// Returns 0 or the errno of the step that failed, `made` telling whether the
// temporary was made (the failure is then one of writing; EISDIR: `name`
// ends in a slash).
int os_write_new_file(const char* name, const void* bytes, std::size_t count, bool& made);

// Calls `each` with the name of every entry of the folder `folder` ("." for
// the current one), with `context`. Returns false if the folder cannot be
// read.
bool os_list_folder(const char* folder, void (*each)(const char* name, void* context), void* context);

// Takes the device and inode of what standard output is, into `stamp`, its
// size too. Returns false if they cannot be taken.
bool os_output_stamp(FileStamp& stamp);

// The same for standard error.
bool os_error_stamp(FileStamp& stamp);

// Whether standard output / standard error was opened for appending (as by
// >> or 2>>), so that what is written there goes after what the file holds.
bool os_output_appends();
bool os_error_appends();

// Whether standard output / standard error is a regular file (no terminal,
// pipe or device), which could be a file the program works on.
bool os_output_is_file();
bool os_error_is_file();

// Takes the stamp of the regular file `name` (a path used as given; a bare
// name in `folder`, as the opens above take it; links followed) without
// opening it. Returns 0, kNoSuchFile when there is no entry of that name (not
// even a link), or kCannotOpen when it is no regular file or cannot be seen.
int os_name_stamp(const char* name, FileStamp& stamp, int folder = kCurrentFolder);

// Waits `milliseconds` without using the processor, through signals too.
void os_pause(unsigned milliseconds);

// Closes the file. Failures are ignored: nothing can be done about them.
void os_close(int handle);

// Input is read in chunks of this size: a pipe needs few reads, and a
// terminal in line mode hands over one line per read anyway.
inline constexpr std::size_t kInputChunk = 4096;

// Reads up to `count` bytes of standard input, waiting for them even when
// the descriptor is non-blocking. Returns the number read, 0 at the end of
// the input, or -1 on an error (the caller treats it as the end).
long os_read_input(void* bytes, std::size_t count);

// Moves standard input back by the `unread` bytes read ahead of what the run
// consumed, so that the next reader of a file starts there. Where it cannot
// be moved (a pipe, a terminal) nothing happens.
void os_give_back_input(std::size_t unread);

// Writes `count` bytes to standard output as os_write_all does. Returns 0,
// or the errno of the write that failed; the dialogue ignores it, since a
// closed screen or pipe must not stop the program from saving its changes.
int os_write_output(const void* bytes, std::size_t count);

// Writes `count` bytes to standard error; errors are ignored.
void os_write_error(const void* bytes, std::size_t count);

// Whether standard input / standard output is a terminal.
bool os_input_is_terminal();
bool os_output_is_terminal();

// Ends the process with `status`.
[[noreturn]] void os_exit(int status);

// What the converter's edit command needs to hand the entries to the user's
// own text editor (posix_editor.cpp).

// The value of the environment variable `name`; nullptr when it is unset.
const char* os_environment(const char* name);

// Whether a program called `name` lies in a folder of PATH and may be run.
bool os_program_on_path(const char* name);

// Creates a new file readable and writable by its owner alone (mode 0600,
// whatever the umask: never a setuid or setgid bit), named `prefix`, six
// random characters and `suffix`, in $TMPDIR or, when that is unset or
// empty, /tmp. Copies its path into `name` (NUL-terminated, at most
// capacity - 1 characters). Returns a handle above 2 for writing with
// os_write_all, or -1 with errno saying why.
int os_create_private_temporary(const char* prefix, const char* suffix, char* name, std::size_t capacity);

// Opens the file `name` that os_create_private_temporary made, to write it
// anew: it must still be a regular file (a link is not followed) of this
// user, and is made mode 0600 and emptied. Returns a handle above 2, or -1
// with errno saying why.
int os_rewrite_private_temporary(const char* name);

// From now on SIGINT, SIGTERM and SIGHUP are recorded instead of ending the
// process, and interrupt the waits of os_run_editor and os_read_answer.
void os_catch_stop_signals();

// The first of those signals caught since os_catch_stop_signals, or 0.
int os_caught_stop_signal();

// The name of the signal `signal`, e.g. "SIGTERM".
const char* os_signal_name(int signal);

// Ends the process as `signal` (caught before) would have ended it.
[[noreturn]] void os_end_by_signal(int signal);

// How a run of the editor ended.
enum class EditorEnd : std::uint8_t {
  exited,       // `code` is its exit status
  killed,       // `code` is the signal that ended it
  not_started,  // `code` is the errno
  abandoned,    // a second stop signal ended the wait; it may still run
};
struct EditorRun {
  EditorEnd end = EditorEnd::not_started;
  int code = 0;
};

// Runs the shell command `command` on the file `file`, as `sh -c 'COMMAND
// "$@"' COMMAND FILE` (so that a value with blanks and arguments works), on
// this process's terminal and standard streams, with the default action for
// every signal; and waits for it to end. A stop signal caught meanwhile is
// passed on to it (SIGTERM and SIGHUP: a SIGINT typed at the terminal
// reached it already) and the wait goes on; a second one abandons it.
EditorRun os_run_editor(const char* command, const char* file);

// Reads one line of standard input, the answer to a question: up to
// `capacity` bytes of it into `answer`, the rest of the line left out.
// Returns its length without the line end; -1 at the end of the input or on
// an error; -2 when a stop signal was caught, before or while it waited.
long os_read_answer(char* answer, std::size_t capacity);

}  // namespace tambrix
