#include "dialogue/dialogue.h"

int main() { tambrix::run_and_end(); }
