#pragma once

// tavirel's side of the login windows: each one runs in a helper process,
// tavirel-web, so that the web engine is never loaded into tavirel. The
// helper stores the captured cookie in Cookies.ini itself and says so on its
// stdout (widgets/web_protocol.h); here that becomes the log line and a signal
// the 账号登录 window refreshes its box on. Every helper ends with tavirel.
// While 账号登录 is open one more helper waits hidden with its web engine up
// (a standby), so that the next login window opens without the engine's start.

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <set>
#include <vector>

#include "widgets/web_protocol.h"

namespace tavirel::shell {

class WebHelper : public QObject {
  Q_OBJECT

 public:
  struct Options {
    QString program;              // empty: FindProgram()
    QStringList extra_arguments;  // after the program's own, e.g. "--paint-probe"
  };

  explicit WebHelper(QObject* parent = nullptr);
  explicit WebHelper(Options options, QObject* parent = nullptr);
  ~WebHelper() override;  // EndAll()

  // tavirel-web in `program_dir` (empty: the running program's) when that
  // folder is trusted, else on PATH; empty when neither.
  static QString FindProgram(const QString& program_dir = {});

  // Starts a helper showing the login window of `service` over the current
  // data directory, without waiting for it. False, with a log line, when no
  // helper program is found.
  bool Open(widgets::LoginService service);
  // Starts a helper showing the script console on a web view of its own
  // that shows `url` (empty: a blank page); the same otherwise. It reports
  // nothing but its end.
  bool OpenConsole(const QString& url);
  // While some `holder` (a 账号登录 window) wants it, a standby helper waits:
  // started now, and again after each login window. Once no holder is left
  // it is ended (the login windows stay). Calls for a holder do not add up.
  void KeepWarm(const QObject* holder, bool on);
  // Login windows and consoles still running; a standby is not counted.
  int Count() const;
  // Closes every helper's input (the helper closes its window and ends),
  // waits up to `grace`, then ends what is left by force. Returns how many
  // needed force.
  int EndAll(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 signals:
  // Cookies.ini holds the service's new cookie.
  void captured(widgets::LoginService service);
  void painted(widgets::LoginService service);
  void ended(widgets::LoginService service);
  void consoleEnded();
  // The standby's engine is up; the next Open() hands it the window.
  void standbyReady();

 private:
  enum class Role {
    kLogin,    // a login window of `service`
    kConsole,  // a script console: no service, no events
    kStandby,  // hidden, waiting for its window; reports only that it is ready
  };
  struct Helper {
    QProcess* process;
    Role role;
    widgets::LoginService service;
    bool closed = false;   // said "closed" before ending
    bool alerted = false;  // its cookie could not be stored, and the alert is shown
    bool ending = false;   // a standby whose input is closed
    widgets::LineReader reader;
  };

  // tavirel-web with `mode`, the data directory, the extra arguments and `tail`.
  bool Start(const QStringList& mode, const QStringList& tail, widgets::LoginService service,
             Role role);
  void StartStandby();
  void EndStandby();

  void ReadEvents(QProcess* process);
  void OnLine(QProcess* process, const std::string& line);
  void OnEvent(const widgets::WebEvent& event);
  void Forget(QProcess* process, bool normal);
  Helper* Find(QProcess* process);
  Helper* Standby();

  Options options_;
  std::vector<Helper> helpers_;
  std::set<const QObject*> warm_holders_;
};

}  // namespace tavirel::shell
