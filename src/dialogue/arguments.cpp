#include "dialogue/arguments.h"

#include <cstring>

#include "platform/platform.h"

namespace tambrix {

namespace {

constexpr char kHelp[] =
    "Usage: tambrix-dir [--help | --version]\n"
    "Lists and changes the 56 entries of the dialing directory tambrix.dir in the\n"
    "current directory (TAMBRIX.DIR or any other letter case will do), 22 to a screen.\n"
    "At each screen: N shows the next one, C changes an entry, E leaves; a change\n"
    "is written to the file as soon as its sixth field is answered.\n"
    "Takes no arguments; tambrix-dir-csv converts the directory to and from CSV.\n"
    "\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "See the manual page tambrix-dir(1).\n";
constexpr char kVersion[] = "tambrix-dir " TAMBRIX_VERSION "\n";
// A user who names a file must not think it is the one edited.
constexpr char kNoArguments[] =
    "tambrix-dir: takes no arguments: it edits tambrix.dir in the current directory"
    " (tambrix-dir-csv takes a file name)\n";
constexpr char kWriteError[] = "tambrix-dir: write error: ";

constexpr int kExitWriteError = 1;
constexpr int kExitUsage = 2;

void write_error(const char* text) { os_write_error(text, std::strlen(text)); }

[[noreturn]] void print_and_end(const char* text) {
  int error = os_write_output(text, std::strlen(text));
  if (error == 0) os_exit(0);
  write_error(kWriteError);
  write_error(std::strerror(error));
  write_error("\n");
  os_exit(kExitWriteError);
}

}  // namespace

void take_arguments(int argc, const char* const* argv) {
  if (argc <= 1) return;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) print_and_end(kHelp);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) print_and_end(kVersion);
  write_error(kNoArguments);
  os_exit(kExitUsage);
}

}  // namespace tambrix
