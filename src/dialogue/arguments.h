// The editor's command line: it takes no arguments, but says so, and answers
// --help and --version.
#pragma once

namespace tambrix {

// Returns at once when there is no argument (or only "--"). Otherwise ends
// the process: --help or --version alone print their text on standard output
// (status 0, or 1 if it cannot be written); anything else is a usage error
// on standard error (status 2). Nothing is opened, read or written but
// those texts.
void take_arguments(int argc, const char* const* argv);

}  // namespace tambrix
