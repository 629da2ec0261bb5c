// A version of the operating system layer for the tests: the current
// directory is a map of in-memory files, standard input a string, standard
// output a string; every call is counted and any of them can be made to fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/testing.h"

namespace tambrix::test {

// Thrown by os_exit so that a whole run can end inside a test.
struct ProcessExit {
  int status;
};

struct Calls {
  int opens = 0;
  int reads_at = 0;
  int writes_at = 0;
  int syncs = 0;
  int closes = 0;
  int input_reads = 0;
  int output_writes = 0;
  std::size_t largest_input_request = 0;
};

// One write of the file, as the program made it.
struct FileWrite {
  std::uint64_t offset = 0;
  Bytes bytes;  // what the program asked to write
  bool succeeded = false;
  int reads_before = 0;           // reads of the file made before this write
  std::size_t output_length = 0;  // bytes written to standard output before this write
  std::string name;               // the file written
};

// One copy of a file, as os_copy_file made it.
struct FileCopy {
  std::string from, to;
  std::size_t writes_before = 0;  // writes of files made before it
};

struct Platform {
  std::map<std::string, Bytes> files;   // the current directory, in byte order
  std::vector<std::string> unopenable;  // names that exist but refuse to open
  std::vector<std::string> locked;      // names whose lock another process holds
  std::vector<std::string> folders;     // names of folders; the files in one are named "FOLDER/NAME"
  std::string input;
  std::size_t input_position = 0;
  std::size_t input_chunk = 1 << 20;  // most bytes one read of standard input returns
                                      // (standard input can be
                                      // moved back, as a file can)
  std::size_t read_chunk = SIZE_MAX;  // most bytes one read of the file returns, also before its end
  std::string output;
  int output_error = 0;      // what each write to standard output returns (it keeps the bytes)
  std::string error_output;  // standard error
  bool input_terminal = false;
  bool output_terminal = false;
  bool output_closed = false;         // standard output was closed at start
  std::uint64_t foreign_changes = 0;  // bumped by a test that changes a file behind the program's back

  // Faults: the n-th call (from 1) of a kind fails; 0 fails none.
  int fail_read_call = 0;
  int fail_write_call = 0;
  bool fail_sync = false;
  std::uint64_t file_size_limit = UINT64_MAX;  // a write past it fails, as with RLIMIT_FSIZE

  int copy_error = 0;           // what os_copy_file returns; 0: it copies
  std::string output_file;      // the file standard output is, "" for a pipe or a terminal
  std::string error_file;       // the file standard error is, "" for a pipe or a terminal
  bool output_appends = false;  // standard output was opened for appending, as by >>
  bool error_appends = false;   // standard error was opened for appending, as by 2>>
  unsigned paused_ms = 0;       // what os_pause waited in all

  Calls calls;
  std::vector<FileCopy> copies;            // each copy os_copy_file made
  std::vector<FileWrite> file_writes;      // each write of the file in full
  std::vector<std::string> output_writes;  // each write to standard output
  int open_handles = 0;
  std::vector<bool> handle_read_only;  // per handle: opened for reading only

  // The edit command's surroundings.
  std::map<std::string, std::string> environment;
  std::vector<std::string> programs_on_path;
  int temporary_error = 0;               // what os_create_private_temporary fails with; 0: it creates
  std::vector<std::string> temporaries;  // each name os_create_private_temporary gave
  // The user's editor: gets the command and the file's bytes to change, and
  // may set caught_signal as if one had come while it ran.
  std::function<EditorRun(const std::string& command, Bytes& file)> editor;
  std::vector<std::string> editor_commands;  // each command os_run_editor ran
  std::vector<std::string> answers;          // the lines os_read_answer reads, in turn
  std::size_t answers_read = 0;
  int caught_signal = 0;  // what os_caught_stop_signal returns
  bool catching_signals = false;
};

// The one platform the program's calls reach; reset before each test.
Platform& platform();
void reset_platform();

// The byte offset of each write of the file, in order.
std::vector<std::uint64_t> write_offsets();

struct RunOutcome {
  std::string output;
  int output_error = 0;      // what each write to standard output returns (it keeps the bytes)
  std::string error_output;  // standard error
  int status = -1;
};

// Runs the whole program as main does (run_and_end), on `input`, and returns
// what it wrote and its exit status.
RunOutcome run_whole_program(const std::string& input);

}  // namespace tambrix::test
