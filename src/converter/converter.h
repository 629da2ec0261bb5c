// tambrix-dir-csv's command layer: the command line, then an export or an
// import of the directory's entries.
#pragma once

namespace tambrix {

// Runs the converter on its command line and returns the exit status: 0
// done, 1 a problem with the data or a file, 2 a usage error.
int run_converter(int argc, char** argv);

}  // namespace tambrix
