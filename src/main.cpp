/*
 * Readies the descriptors before anything opens; end_run closes files still listed.
 */
#include "dialogue/dialogue.h"
#include "failure/failure.h"
#include "platform/platform.h"

int main() {
  tambrix::os_start();
  tambrix::run_program();
  tambrix::end_run();
}
