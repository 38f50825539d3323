#pragma once

// Numbers read out of texts the user typed or a page announced: the number a
// text starts with counts, the rest is ignored, and a text with no number
// reads as 0.

#include <optional>
#include <string_view>

#include "checkin/schedule.h"

namespace tavirel::checkin {

// Blanks skipped, then an optional sign, digits and at most one decimal point
// ("1.9beta" gives 1.9, "07" gives 7, "abc" and "" give 0).
double LeadingNumber(std::string_view text);

// The daily time from the texts of the 高级 window or the settings, each its
// leading number truncated to a whole number. Nothing when a part is out of
// range (an hour of 25): such a time never comes round.
std::optional<DailyTime> ScheduledTimeFromTexts(std::string_view hour, std::string_view minute,
                                                std::string_view second);

}  // namespace tavirel::checkin
