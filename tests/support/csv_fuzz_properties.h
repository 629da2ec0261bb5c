// Properties of CSV import, for any directory file and any text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tambrix::fuzz {

// CSV import on an in-memory directory file. Byte 0 chooses where the image
// comes from (the sample generator or the input) and a fault of the platform (a
// failed write, a failed flush, a file that may not grow), bytes 1 and 2 the
// image's length (0 to 9,000 bytes); then come the image's bytes (when taken
// from the input) and the CSV text. Properties: the text read in the chosen
// chunks gives the same columns, rows and problems (counts too) as one whole
// read of it; a text with problems writes nothing; otherwise every write is one
// whole block of entries, each entry the plan changes holds its new record and
// every other byte of the file is as before, a change without a record column
// touches only the six fields, the file grows only to the end of the last
// changed block, and an export of the result imported back changes nothing.
std::string check_csv_import(const std::uint8_t* data, std::size_t size);

}  // namespace tambrix::fuzz
