#pragma once

// The one path from the core's workers to the GUI thread: log lines and
// status cells are queued to it, and a worker can ask it a question and wait
// for the answer. No widget is ever touched from a worker.

#include <QObject>
#include <QString>
#include <functional>
#include <stop_token>

namespace tavirel::widgets {

class GuiBridge : public QObject {
  Q_OBJECT

 public:
  // Lives on the GUI thread; installs itself as the run log's sink and
  // removes itself again when destroyed.
  explicit GuiBridge(QObject* parent = nullptr);
  ~GuiBridge() override;

  // Any thread: queued to the GUI thread as statusCell().
  void PostStatusCell(int cell, const QString& text);

 signals:
  // On the GUI thread, one whole run-log line at a time, in order.
  void logLine(const QString& line);
  void statusCell(int cell, const QString& text);
};

// On the GUI thread, foundation::PumpWait (every pause on the real clock)
// runs a nested event loop, so windows keep painting and answering clicks
// meanwhile; a worker's pause simply waits. Installed into foundation's
// pauses before main in every program that includes this header.
bool InstallGuiPause();
inline const bool kGuiPauseInstalled = InstallGuiPause();

// From a worker: runs `task` on the GUI thread and waits until it returns.
// Returns false without waiting any longer once `stop` is requested (the task
// still runs, or finishes, on the GUI thread). On the GUI thread itself the
// task runs at once.
bool RunOnGuiThread(const std::function<void()>& task, std::stop_token stop = {});

// Runs `on_signal` on the GUI thread, in the context of `receiver`, when
// SIGTERM, SIGINT or SIGHUP arrives (a log-out, `kill`), so that a program
// ends through its event loop rather than in the middle of its work. Once
// per process.
void OnTerminationSignals(QObject* receiver, std::function<void()> on_signal);

}  // namespace tavirel::widgets
