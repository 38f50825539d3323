// The bridge from workers to the GUI thread: log order, the sink's hand-over,
// and a worker's question to the GUI thread that it may stop waiting for.

#include "widgets/gui_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "foundation/pacing.h"
#include "foundation/run_log.h"

using tavirel::foundation::LogPrefix;
using tavirel::foundation::PumpWait;
using tavirel::foundation::RunLog;
using tavirel::foundation::SetLogSink;
using tavirel::widgets::GuiBridge;
using tavirel::widgets::RunOnGuiThread;

class GuiThreadTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { LogPrefix::Set(""); }

  // A line logged on the GUI thread must not overtake a worker's earlier one.
  void guiLinesQueueBehindWorkerLines() {
    GuiBridge bridge;
    QStringList lines;
    connect(&bridge, &GuiBridge::logLine, this, [&](const QString& line) { lines << line; });
    RunLog("一");
    std::thread([] { RunLog("二"); }).join();
    RunLog("三");
    QTRY_COMPARE(lines.size(), 3);
    QCOMPARE(lines, (QStringList{"一", "二", "三"}));
  }

  void eachWorkersLinesArriveInOrder() {
    GuiBridge bridge;
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::vector<int>> seen(kThreads);
    bool on_gui_thread = true;
    connect(&bridge, &GuiBridge::logLine, this, [&](const QString& line) {
      on_gui_thread = on_gui_thread && QThread::currentThread() == qApp->thread();
      const QStringList parts = line.split(' ');
      seen[parts[0].toInt()].push_back(parts[1].toInt());
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([t] {
        for (int n = 0; n < kLines; ++n) RunLog(std::to_string(t) + " " + std::to_string(n));
      });
    }
    for (std::thread& worker : workers) worker.join();
    QTRY_COMPARE(seen[kThreads - 1].size(), std::size_t(kLines));
    QCoreApplication::processEvents();
    QVERIFY(on_gui_thread);
    for (const std::vector<int>& numbers : seen) {
      QCOMPARE(numbers.size(), std::size_t(kLines));
      for (int n = 0; n < kLines; ++n) QCOMPARE(numbers[n], n);
    }
  }

  void statusCellsAreQueued() {
    GuiBridge bridge;
    QList<QPair<int, QString>> cells;
    connect(&bridge, &GuiBridge::statusCell, this, [&](int cell, const QString& text) {
      cells.append({cell, text});
    });
    std::thread([&] { bridge.PostStatusCell(2, QStringLiteral("爱奇艺:正常")); }).join();
    QVERIFY(cells.isEmpty());
    QTRY_COMPARE(cells.size(), 1);
    QCOMPARE(cells.first(), qMakePair(2, QStringLiteral("爱奇艺:正常")));
  }

  void destroyingTheBridgeHandsTheSinkBack() {
    std::vector<std::string> earlier;
    SetLogSink([&](std::string_view line) { earlier.emplace_back(line); });
    {
      GuiBridge bridge;
      RunLog("给桥");
    }
    RunLog("给原来的");
    SetLogSink({});
    QCOMPARE(earlier, std::vector<std::string>{"给原来的"});
  }

  // Workers keep logging while bridges come and go; nothing may reach a dead one.
  void bridgesComeAndGoWhileWorkersLog() {
    int received = 0;
    std::vector<std::jthread> workers;  // stopped and joined on every way out
    for (int t = 0; t < 3; ++t) {
      workers.emplace_back([](std::stop_token stop) {
        while (!stop.stop_requested()) RunLog("忙");
      });
    }
    for (int round = 0; round < 50; ++round) {
      auto* bridge = new GuiBridge;
      connect(bridge, &GuiBridge::logLine, this, [&] { ++received; });
      if (round == 0) QTRY_VERIFY(received > 0);
      QCoreApplication::processEvents();
      delete bridge;
      QCoreApplication::processEvents();
    }
    workers.clear();
    QCoreApplication::processEvents();
  }

  void workerWaitsForTheTask() {
    bool ran_on_gui = false;
    std::atomic<int> answer{-1};
    std::jthread worker([&](std::stop_token stop) {
      answer =
          RunOnGuiThread([&] { ran_on_gui = QThread::currentThread() == qApp->thread(); }, stop);
    });
    QTRY_COMPARE(answer.load(), 1);
    QVERIFY(ran_on_gui);
  }

  // The GUI thread is busy (it runs no events here) when the worker is told to
  // stop: the worker gives up at once, the task still runs later.
  void workerStopsWaitingOnStop() {
    bool ran = false;
    std::atomic<int> answer{-1};
    std::stop_source stop;
    std::thread worker([&] { answer = RunOnGuiThread([&] { ran = true; }, stop.get_token()); });
    stop.request_stop();
    worker.join();
    QCOMPARE(answer.load(), 0);
    QTRY_VERIFY(ran);
  }

  void onTheGuiThreadTheTaskRunsAtOnce() {
    bool ran = false;
    QVERIFY(RunOnGuiThread([&] { ran = true; }));
    QVERIFY(ran);
  }

  void pumpWaitKeepsEventsFlowing() {
    bool delivered = false;
    QTimer::singleShot(0, [&] { delivered = true; });
    QVERIFY(PumpWait(30));
    QVERIFY(delivered);
  }

  // A worker's stop request ends an hour's pause on the GUI thread, not only
  // the pauses of workers.
  void stopEndsAPauseOnTheGuiThread() {
    std::stop_source stop;
    std::thread stopper([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop.request_stop();
    });
    const bool finished = PumpWait(1, tavirel::foundation::kHours, stop.get_token());
    stopper.join();
    QVERIFY(!finished);
  }
};

QTEST_MAIN(GuiThreadTest)
#include "gui_thread_test.moc"
