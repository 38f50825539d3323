#pragma once

// One program per user: the first start holds a lock and listens on a local
// socket; a later start tells it to come forward and ends.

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

  // The per-user base: in $XDG_RUNTIME_DIR when there is one, else in the temp
  // directory with the user id in the name.
  static QString UserBase();

  // True when this is the first program: it now listens for later starts.
  // False when another program holds the lock; it has then been asked to come
  // forward (as far as it could be reached).
  bool Claim();

 signals:
  // A later start asked this program to show itself.
  void activationRequested();

 private:
  void Accept();

  QString socket_path_;
  QLockFile lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace tavirel::shell
