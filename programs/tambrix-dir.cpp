/*
 * Stores the command line first, since run_and_end takes no arguments.
 */
#include "dialogue/dialogue.h"

int main(int argc, char** argv) {
  tambrix::take_arguments(argc, argv);
  tambrix::run_and_end();
}
