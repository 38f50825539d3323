#pragma once

// One program per user: the first start holds a lock and listens on a local
// socket; a later start tells it to come forward and ends. Each side talks
// only to a program of the same user. One implementation per platform, chosen
// by CMake; on Linux the lock and socket live in a private directory.

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace tavirel::shell {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `base` names the lock file (base + ".lock") and the socket (base + ".socket").
  explicit SingleInstance(const QString& base, QObject* parent = nullptr);
  ~SingleInstance() override;

  // The per-user base, in a directory of this user's that nobody else can
  // enter (checked): $XDG_RUNTIME_DIR/tavirel, else tavirel-<uid> in the temp
  // directory, else in the user's cache directory. Empty when none can be had.
  static QString UserBase();

  // True when this is the first program: it now listens for later starts.
  // Also true for an empty base: the program then runs without the rule.
  // False when another program holds the lock; it has then been asked to come
  // forward (as far as it could be reached, and only when it runs as this
  // user).
  bool Claim();

 signals:
  // A later start asked this program to show itself.
  void activationRequested();

 private:
  void Accept();

  bool usable_;
  QString socket_path_;
  QLockFile lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace tavirel::shell
