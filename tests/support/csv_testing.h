// What the converter's tests share: its entries read from a file image and
// put back into one, and the plainest CSV row.
#pragma once

#include <string>
#include <vector>

#include "csv/directory_csv.h"
#include "support/testing.h"

namespace tambrix::test {

// Returns the 56 entries of `image`, zeros for the bytes past its end.
csv::Entries entries_of(const Bytes& image);
// Returns the sample image with `entries` in place of its own.
Bytes image_with(const csv::Entries& entries);
// Returns `fields` as one CSV row, every field quoted, quotes doubled:
// the plainest RFC 4180 text.
std::string quoted_row(const std::vector<std::string>& fields);

}  // namespace tambrix::test
