#pragma once

// The update check's reading of the release page: the page announces the
// newest version between two markers.

#include <string_view>

namespace tavirel::checkin {

// The program's own version as the release page counts versions.
inline constexpr float kProgramVersion = 1.8f;

inline constexpr std::string_view kVersionMarkerLeft = "【Tavirelv";
inline constexpr std::string_view kVersionMarkerRight = "】";

// True when `page` announces a version above kProgramVersion. Versions are
// compared in single precision, so "1.8" is no newer; a missing marker or a
// text that is no number announces nothing.
bool ReleaseIsNewer(std::string_view page);

}  // namespace tavirel::checkin
