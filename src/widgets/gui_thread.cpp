#include "widgets/gui_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "foundation/pacing.h"
#include "foundation/run_log.h"

namespace tavirel::widgets {
namespace {

bool OnGuiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// What the run-log sink reaches a bridge through. The bridge cuts it loose
// before it goes, so a worker logging at that moment never touches a dead object.
struct Link {
  std::mutex mutex;
  GuiBridge* bridge = nullptr;
};

struct BridgeState {
  std::shared_ptr<Link> link;
  foundation::LogSink previous_sink;
};

// Kept here rather than in the class, so the header stays free of the core's types.
std::mutex g_bridges_mutex;
std::map<const GuiBridge*, BridgeState> g_bridges;

}  // namespace

GuiBridge::GuiBridge(QObject* parent) : QObject(parent) {
  auto link = std::make_shared<Link>();
  link->bridge = this;
  // Every line goes through the queue, the GUI thread's own lines too, so
  // the order in which lines were logged is the order they arrive in.
  foundation::LogSink previous = foundation::SetLogSink([link](std::string_view line) {
    const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    std::lock_guard lock(link->mutex);
    GuiBridge* bridge = link->bridge;
    if (bridge == nullptr) return;
    QMetaObject::invokeMethod(
        bridge, [bridge, text] { emit bridge->logLine(text); }, Qt::QueuedConnection);
  });
  std::lock_guard lock(g_bridges_mutex);
  g_bridges[this] = BridgeState{std::move(link), std::move(previous)};
}

GuiBridge::~GuiBridge() {
  BridgeState state;
  {
    std::lock_guard lock(g_bridges_mutex);
    auto found = g_bridges.find(this);
    if (found == g_bridges.end()) return;
    state = std::move(found->second);
    g_bridges.erase(found);
  }
  {
    std::lock_guard lock(state.link->mutex);
    state.link->bridge = nullptr;
  }
  foundation::SetLogSink(std::move(state.previous_sink));
}

void GuiBridge::PostStatusCell(int cell, const QString& text) {
  QMetaObject::invokeMethod(
      this, [this, cell, text] { emit statusCell(cell, text); }, Qt::QueuedConnection);
}

namespace {

bool GuiPause(std::chrono::milliseconds duration, std::stop_token stop) {
  if (!OnGuiThread()) return false;
  QEventLoop loop;
  // A stop request, from any thread, ends the pause through the loop's queue.
  const std::stop_callback wake(
      stop, [&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
  // A timer takes at most an int of milliseconds; longer pauses go round again.
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (auto left = duration; left.count() > 0 && !stop.stop_requested();
       left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                           std::chrono::steady_clock::now())) {
    QTimer::singleShot(std::min(left, std::chrono::milliseconds(std::numeric_limits<int>::max())),
                       &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

}  // namespace

bool InstallGuiPause() {
  foundation::SetPauseHook(&GuiPause);
  return true;
}

namespace {

// Shared by the waiting worker and the task's trip through the GUI thread's
// queue; whichever lets go last frees it.
struct Errand {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool ran = false;
  bool settled = false;  // ran, or dropped unrun (the application went away)
};

// Travels with the task. When the last copy goes, run or not, the worker hears of it.
struct ErrandTicket {
  std::shared_ptr<Errand> errand;
  std::function<void()> task;

  ErrandTicket(std::shared_ptr<Errand> shared, std::function<void()> work)
      : errand(std::move(shared)), task(std::move(work)) {}
  ErrandTicket(const ErrandTicket&) = delete;
  ErrandTicket& operator=(const ErrandTicket&) = delete;

  ~ErrandTicket() {
    {
      std::lock_guard lock(errand->mutex);
      errand->settled = true;
    }
    errand->changed.notify_all();
  }
};

}  // namespace

bool RunOnGuiThread(const std::function<void()>& task, std::stop_token stop) {
  if (OnGuiThread()) {
    if (task) task();
    return true;
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;  // no GUI thread to run it on

  auto errand = std::make_shared<Errand>();
  auto ticket = std::make_shared<ErrandTicket>(errand, task);
  QMetaObject::invokeMethod(
      app,
      [ticket] {
        if (ticket->task) ticket->task();
        std::lock_guard lock(ticket->errand->mutex);
        ticket->errand->ran = true;
      },
      Qt::QueuedConnection);
  ticket.reset();

  std::unique_lock lock(errand->mutex);
  errand->changed.wait(lock, stop, [&] { return errand->settled; });
  return errand->ran;
}

namespace {

int g_signal_pipe[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void OnTerminationSignals(QObject* receiver, std::function<void()> on_signal) {
  if (g_signal_pipe[0] >= 0 || ::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, receiver);
  QObject::connect(notifier, &QSocketNotifier::activated, receiver,
                   [on_signal = std::move(on_signal)] {
                     char byte = 0;
                     while (::read(g_signal_pipe[0], &byte, 1) > 0) {
                     }
                     on_signal();
                   });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace tavirel::widgets
