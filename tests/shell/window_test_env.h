#pragma once

// A data directory of its own, the prompt boxes answered and recorded (or
// recorded and shown for real), and a shell context whose actions only count,
// for one window test function.

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/run_log.h"
#include "foundation/settings.h"
#include "shell/shell_context.h"
#include "widgets/box_sound.h"
#include "widgets/shadow_box.h"

namespace tavirel::shell::testing {

class WindowTestEnv {
 public:
  WindowTestEnv() {
    foundation::SetDataDirectoryOverride(dir_.path().toStdString());
    widgets::SetShadowBoxHook([this](const widgets::ShadowBoxCall& call) -> std::optional<int> {
      boxes.push_back(call);
      if (real_boxes_) return std::nullopt;
      return 1;
    });
    previous_sink_ = foundation::SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_.emplace_back(line);
    });
    context.release_page = QStringLiteral("http://127.0.0.1:9/releases");
    context.open_url = [this](const QUrl& url) {
      opened_urls.push_back(url);
      return browser_opens;
    };
    context.open_main_window = [this] { ++main_windows; };
    context.quit = [this] { ++quits; };
  }
  ~WindowTestEnv() {
    foundation::SetLogSink(std::move(previous_sink_));
    widgets::SetShadowBoxHook({});
    foundation::SetDataDirectoryOverride({});
  }

  std::filesystem::path Dir() const { return dir_.path().toStdString(); }

  // From now on the calls open the real box (silent), still recorded in `boxes`.
  void UseRealBoxes() {
    real_boxes_ = true;
    widgets::SetBoxSoundEnabled(false);
  }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Lines logged so far that end in `text` (the time prefix comes first).
  int Logged(std::string_view text) const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    int count = 0;
    for (const auto& line : log_) count += line.ends_with(text) ? 1 : 0;
    return count;
  }

  ShellContext context;
  std::vector<widgets::ShadowBoxCall> boxes;
  QList<QUrl> opened_urls;
  bool browser_opens = true;  // what open_url answers
  int main_windows = 0;
  int quits = 0;

 private:
  QTemporaryDir dir_;
  bool real_boxes_ = false;
  foundation::LogSink previous_sink_;
  mutable std::mutex log_mutex_;
  std::vector<std::string> log_;
};

}  // namespace tavirel::shell::testing
