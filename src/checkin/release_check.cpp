/*
 * Cuts the text between the version markers from a release page and compares its leading number,
 * as a float, with kProgramVersion.
 */
#include "checkin/release_check.h"

#include "checkin/leading_number.h"
#include "foundation/text.h"

namespace tavirel::checkin {

bool ReleaseIsNewer(std::string_view page) {
  if (page.empty()) return false;
  const std::string announced =
      foundation::TextBetween(page, kVersionMarkerLeft, kVersionMarkerRight);
  return kProgramVersion < static_cast<float>(LeadingNumber(announced));
}

}  // namespace tavirel::checkin
