#pragma once

// Numbers read out of texts the user typed or a page announced: the number a
// text starts with counts, the rest is ignored, and a text with no number
// reads as 0.

#include <string_view>

namespace tavirel::checkin {

// Blanks skipped, then an optional sign, digits and at most one decimal point
// ("1.9beta" gives 1.9, "07" gives 7, "abc" and "" give 0).
double LeadingNumber(std::string_view text);

}  // namespace tavirel::checkin
