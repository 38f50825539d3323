#pragma once

// What the windows share: the core's engine and pushes, the release page,
// and the few actions that leave the program (a browser) or cross windows.
// Tests build one with their own actions.

#include <QString>
#include <QUrl>
#include <functional>

namespace tavirel::checkin {
class Engine;
}
namespace tavirel::notify {
class Notifier;
}

namespace tavirel::shell {

struct ShellContext {
  checkin::Engine* engine = nullptr;
  notify::Notifier* notifier = nullptr;
  // The page where the program is published (update check, status bar, help).
  QString release_page;
  // Opens a page in the user's web browser; false when none could be started.
  std::function<bool(const QUrl&)> open_url;
  // Opens the main window (modeless); the start-up window calls it.
  std::function<void()> open_main_window;
  // Ends the program at once.
  std::function<void()> quit;
};

// Opens `url` through the context's browser action. Where that fails, a box
// shows the address, selectable, so the user can copy it.
void OpenInBrowser(const ShellContext& context, const QUrl& url);

}  // namespace tavirel::shell
