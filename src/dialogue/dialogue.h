// The maintenance dialogue: the program's own flow from start to end.
#pragma once

namespace tambrix {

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
