// The maintenance dialogue: the program's own flow from start to end, and
// the command line in front of it.
#pragma once

namespace tambrix {

// Returns at once when there is no argument (or only "--"). Otherwise ends
// the process: --help or --version alone print their text on standard output
// (status 0, or 1 if it cannot be written); anything else is a usage error
// on standard error (status 2). Nothing is opened, read or written but
// those texts.
void take_arguments(int argc, const char* const* argv);

// Opens ./tambrix.dir, lets the user page through its entries and change
// them until "E", then closes it and leaves a blank screen; or, if the file
// cannot be opened, leaves the not-found message on a blank screen. The
// command line is not read. end_run follows it.
void run_program();

// A whole run as the process performs it: blocks the signals that would turn
// a failed write into a crash, runs the dialogue, then ends the run through
// end_run. Does not return.
[[noreturn]] void run_and_end();

}  // namespace tambrix
