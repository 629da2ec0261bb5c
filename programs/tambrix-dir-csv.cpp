/*
 * Passes the command line to the converter and returns its status.
 */
#include "converter/converter.h"

int main(int argc, char** argv) { return tambrix::run_converter(argc, argv); }
