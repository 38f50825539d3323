#pragma once

// Which edge of the prompt box the pointer is on. Kept apart from the widget so
// the rules can be checked as a table.

namespace tavirel::widgets {

// kNone is the drag-anywhere state: a press moves the box.
enum class EdgeGrip { kNone, kRight, kBottom, kCorner };

inline constexpr int kGripBand = 6;     // depth of the right and bottom bands
inline constexpr int kGripMargin = 10;  // where one band gives way to the other

// The grip after a pointer move to (x, y) in a box of `width` × `height`.
// Once on a band the grip stays as it is until the pointer reaches the
// interior, so sliding from one band to another keeps the first one.
constexpr EdgeGrip NextEdgeGrip(int width, int height, int x, int y, EdgeGrip current) {
  const bool grip_free = current == EdgeGrip::kNone;
  if (x >= width - kGripBand && y <= height - kGripMargin) {
    return grip_free ? EdgeGrip::kRight : current;
  }
  if (y >= height - kGripBand && x <= width - kGripMargin) {
    return grip_free ? EdgeGrip::kBottom : current;
  }
  if (x >= width - kGripBand && y >= height - kGripBand) {
    return grip_free ? EdgeGrip::kCorner : current;
  }
  return EdgeGrip::kNone;
}

}  // namespace tavirel::widgets
