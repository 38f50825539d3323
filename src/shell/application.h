#pragma once

// The desktop program from start to end: options, one program per user, the
// core's engine and pushes, the start-up window, and a bounded wait for the
// workers at the end.

#include <filesystem>
#include <memory>

#include "checkin/endpoints.h"
#include "checkin/engine.h"
#include "notify/serverchan.h"
#include "shell/shell_context.h"
#include "shell/web_helper.h"
#include "widgets/gui_thread.h"

namespace tavirel::shell {

class MainWindow;
class StartupWindow;

// What the program builds around its windows: the engine over the data
// directory with the real HTTP layer, status cells and log lines through the
// bridge, the run-end pushes and appreciation prompt, and the shared context
// (its actions open the browser and end the program; tests replace them).
class Program {
 public:
  explicit Program(const std::filesystem::path& data_dir);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  ShellContext& Context() { return context_; }
  widgets::GuiBridge& Bridge() { return bridge_; }
  checkin::Engine& Engine() { return engine_; }
  MainWindow* Main() const { return main_window_.get(); }

  // Opens the main window once (later calls bring it forward); its creation
  // steps run from the event loop when `run_creation` is set.
  MainWindow& OpenMainWindow(bool run_creation = true);

  // Lets an active run stop at its next pause, closes every window and waits
  // for the workers; false when some still run after the grace period.
  bool Shutdown();

 private:
  const checkin::EndpointConfig endpoints_;
  widgets::GuiBridge bridge_;
  notify::Notifier notifier_;
  ShellContext context_;
  checkin::Engine engine_;
  // The login windows' helper processes; they end with the program.
  WebHelper web_helper_;
  std::unique_ptr<MainWindow> main_window_;
};

// The window sequence start-up → terms → start-up → main: shows a start-up
// window whose 服务条款 opens the terms, whose 我已知晓 shows a fresh start-up
// window; 进 入 opens the main window through `context`.
StartupWindow* ShowStartupWindow(ShellContext& context);

int RunApplication(int argc, char** argv);

}  // namespace tavirel::shell
