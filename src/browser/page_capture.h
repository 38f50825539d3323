#pragma once

// The whole page of a view as one picture: the view is laid out at the size
// of the page's content, drawn, and put back.

#include <QByteArray>
#include <QImage>
#include <functional>

namespace tavirel::browser {

class ViewCore;

// A BMP file image of `image`: 54-byte header (height negative: rows top to
// bottom, 32 bits per pixel, 3780 pixels per metre), then B, G, R, A per pixel.
QByteArray BmpFileImage(const QImage& image);

// Calls `done` later with the BMP file image of the whole page of `core`'s
// view, or with empty bytes when there is no view, a capture is running, the
// page gives no size or is larger than the engine can draw at once. The view
// gets its size and the page its overflow style back in every case.
void CaptureWholePage(ViewCore* core, std::function<void(const QByteArray&)> done);

}  // namespace tavirel::browser
