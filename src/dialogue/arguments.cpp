// The editor's command line: it takes no arguments, but says so, and answers
// --help and --version.
#include "command_line/command_line.h"
#include "dialogue/dialogue.h"
#include "dialogue/run_state.h"
#include "platform/platform.h"

namespace tambrix {

namespace {

constexpr char kHelp[] =
    "Usage: tambrix-dir [--help | --version]\n"
    "Lists and changes the 56 entries of the dialing directory tambrix.dir in the\n"
    "current directory (TAMBRIX.DIR or any other letter case will do), 22 to a\n"
    "screen. At each screen: N shows the next one, C changes an entry, E leaves;\n"
    "a change is written to the file as soon as its sixth field is answered.\n"
    "Takes no arguments; tambrix-dir-csv converts the directory to and from CSV.\n"
    "\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "  --          end the options; nothing may follow it\n"
    "\n"
    "Exit status: 0 after every run whose screens were written (after E, the\n"
    "not-found or in-use line, or a failure report); 1 the screens, this help or\n"
    "the version could not be written, or standard output or standard error is\n"
    "the directory file itself; 2 a wrong argument. See the manual page\n"
    "tambrix-dir(1).\n";
// A user who names a file must not think it is the one edited.
constexpr char kNoArguments[] =
    "takes no arguments: it edits tambrix.dir in the current directory (tambrix-dir-csv takes a file name)";

}  // namespace

void take_arguments(int argc, const char* const* argv) {
  start_program(kProgramName);
  guard_directory_file(kDirectoryFileName);
  Arguments arguments = arguments_of(argc, argv);
  const Argument argument = next_argument(arguments);
  switch (argument.kind) {
    case ArgumentKind::end: return;  // the run sets the process up itself
    case ArgumentKind::help:
    case ArgumentKind::version:
      // As the run would: a reader of standard output that has gone fails
      // the write instead of ending the process by SIGPIPE.
      os_start();
      os_exit(answer(argument.kind, kHelp));
    case ArgumentKind::operand:
    case ArgumentKind::option: usage_error(kNoArguments);
  }
}

}  // namespace tambrix
