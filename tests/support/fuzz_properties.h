// Properties that must hold for any input whatever, checked on the in-memory
// platform. The fuzz targets call them on generated inputs; the ordinary
// tests call them on the committed corpus and on every past finding.
//
// Each check returns "" when every property held, or else a description of
// the first one that broke. An input that once broke one is kept in
// fuzz/corpus/<target>/, where the ordinary tests pick it up.
//
// By what they check: the console's reading of input, the reading of
// numbers, whole runs of the dialogue (with their output on a terminal), CSV
// import and the converter's whole command.
#pragma once

#include "support/console_properties.h"
#include "support/converter_fuzz_properties.h"
#include "support/csv_fuzz_properties.h"
#include "support/dialogue_properties.h"
#include "support/number_properties.h"
