// One run of the whole dialogue on the in-memory platform, as the whole-run
// properties set it up from their input, and the checks they share with
// the terminal-output properties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_platform.h"
#include "support/testing.h"

namespace tambrix::fuzz {

// What the dialogue target runs on, taken apart from its input.
enum class Fault { none, read, write, sync };

struct DialogueSetup {
  std::string file_name = "tambrix.dir";
  bool openable = true;
  test::Bytes image;
  bool input_terminal = false;
  bool output_terminal = false;
  Fault fault = Fault::none;
  int fault_call = 0;  // which read or write fails, from 1
  std::string input;
};

// Takes the setup apart from the fuzz input.
DialogueSetup dialogue_setup(const std::uint8_t* data, std::size_t size);

struct DialogueRun {
  std::string output;
  int status = -1;
  test::Bytes file;
  std::vector<test::FileWrite> writes;
  int reads = 0;
  int open_handles = 0;
};

// Runs the whole program as `setup` says.
DialogueRun run_dialogue(const DialogueSetup& setup);

// Whether two runs made the same writes, with the same outcome.
bool same_writes(const std::vector<test::FileWrite>& a, const std::vector<test::FileWrite>& b);

// Checks every listing screen of the run's output against the file. With
// `kept_raw` (the bytes of this pipe-mode output that a terminal got
// unconverted), no field byte may be one of them.
std::string check_screens(const DialogueSetup& setup, const DialogueRun& run,
                          const std::vector<bool>* kept_raw = nullptr);

// Checks a run whose output is a terminal against the same run on a pipe.
std::string check_terminal_output(const DialogueSetup& setup, const DialogueRun& run);

}  // namespace tambrix::fuzz
