/*
 * Passes the command line to the sample generator, returning its status.
 */
#include "sample/sample_directory.h"

int main(int argc, char** argv) { return tambrix::run_sample_generator(argc, argv); }
