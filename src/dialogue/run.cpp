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
// ends before it writes a byte, with the file as it was.
void refuse_a_stream_on_the_file() {
  FileStamp file;
  if (!file_stamp(run.directory, file)) return;
  const StreamsOnFile on = streams_on_file(file);
  if (!on.output && !on.error) return;
  close(run.directory);
  say_beside_file(
      on, std::string_view(run.directory.error.name, run.directory.error.name_length),
      on.output ? "is standard output too; nothing was written" : "is standard error too; nothing was written");
  os_exit(kExitProblem);
}

}  // namespace

void run_program() {
  run = RunState{};
  open_console();
  set_up_directory(run.directory, kDirectoryFileName, sizeof kDirectoryFileName - 1, false);
  open(run.directory);
  if (run.directory.error.status == 0) {
    refuse_a_stream_on_the_file();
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
