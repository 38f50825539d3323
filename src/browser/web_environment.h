#pragma once

// Settings the web engine reads once, when its first profile starts; they must
// be in place before QApplication is made. Called by the helper program's main
// and by the tests.

namespace tavirel::browser {

// - Run as root (CI, containers) the engine's sandbox cannot start and every
//   page process dies, so the sandbox is switched off for root only.
// - Chromium's own background traffic (component updates, sync, field trials)
//   is switched off: a login window talks to the login page and nothing else.
// - Pages are drawn in software: a login page needs no GPU, and X servers
//   without one (Xvfb, remote displays) then draw the same as real ones.
// - The view's Qt Quick scene shares the application's OpenGL context, which
//   Qt requires to be requested before the application exists.
// Flags already in QTWEBENGINE_CHROMIUM_FLAGS are kept and never doubled.
void PrepareWebEngineEnvironment();

}  // namespace tavirel::browser
