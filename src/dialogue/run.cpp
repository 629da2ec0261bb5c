// The run from start to end: the directory file opened and closed around
// the listing, and the run state the listing and the editor share.
#include "command_line/command_line.h"
#include "console/console.h"
#include "dialogue/dialogue.h"
#include "dialogue/run_state.h"
#include "failure/failure.h"
#include "platform/platform.h"

namespace tambrix {

RunState run;

namespace {

constexpr char kNotFoundMessage[] = "TAMBRIX.DIR not found on current drive or directory";
constexpr char kInUseMessage[] = "TAMBRIX.DIR is in use by another program";

// A standard stream that is the directory file itself (">> tambrix.dir",
// "2>> tambrix.dir") would put the screens or a message into it: the run
// ends before it writes a byte, with the file as it was. `file` is open.
void refuse_a_stream_on(DirectoryFile& file) {
  FileStamp stamp;
  if (!file_stamp(file, stamp) || !refuse_streams_on_file(file_name(file), stamp)) return;
  close(file);
  os_exit(kExitProblem);
}

// The same when the open failed: the file may be there all the same, held
// by another program or closed to writing, and a look without the lock
// tells whether a stream is it.
void refuse_a_stream_on_the_unopened_file() {
  DirectoryFile probe;
  set_up_directory(probe, kDirectoryFileName, sizeof kDirectoryFileName - 1, true);
  open(probe);
  if (probe.error.status == 0) refuse_a_stream_on(probe);
  close(probe);
}

}  // namespace

void run_program() {
  run = RunState{};
  open_console();
  set_up_directory(run.directory, kDirectoryFileName, sizeof kDirectoryFileName - 1, false);
  open(run.directory);
  if (run.directory.error.status == 0) {
    refuse_a_stream_on(run.directory);
    // Only the open is trapped: from here on a failure of the file is
    // reported, so that no change is ever lost without a word.
    run.directory.error.trap = false;
    browse_directory();
    close(run.directory);
    clear_screen();
    home_cursor();
  } else {
    // Another instance (or an import) has the file: editing it too would let
    // one undo the other's changes.
    bool in_use = run.directory.error.status == kStatusFileInUse;
    close(run.directory);
    refuse_a_stream_on_the_unopened_file();
    clear_screen();
    home_cursor();
    if (in_use) {
      write_literal(kInUseMessage);
    } else {
      write_literal(kNotFoundMessage);
    }
    end_line();
  }
}

void run_and_end() {
  os_start();
  start_program(kProgramName);
  run_program();
  end_run();
}

}  // namespace tambrix
