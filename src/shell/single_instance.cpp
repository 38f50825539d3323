#include "shell/single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace tavirel::shell {
namespace {

constexpr char kActivate[] = "show";
// How long a later start keeps trying to reach the first one, which may be
// between taking the lock and listening.
constexpr int kReachAttempts = 20;
constexpr int kReachPauseMs = 100;

}  // namespace

SingleInstance::SingleInstance(const QString& base, QObject* parent)
    : QObject(parent),
      socket_path_(base + QStringLiteral(".socket")),
      lock_(base + QStringLiteral(".lock")) {
  // Only a lock whose program is gone is stale, however old it is.
  lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::UserBase() {
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime + QStringLiteral("/tavirel");
  return QDir::tempPath() + QStringLiteral("/tavirel-") + QString::number(getuid());
}

bool SingleInstance::Claim() {
  // QLockFile clears a lock left by a crashed program (its process is gone).
  if (lock_.tryLock(0)) {
    // A socket file left by a crashed program would make listen() fail.
    QLocalServer::removeServer(socket_path_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::Accept);
    // Without the socket this program still runs; later starts then just end.
    server_->listen(socket_path_);
    return true;
  }
  for (int attempt = 0; attempt < kReachAttempts; ++attempt) {
    QLocalSocket socket;
    socket.connectToServer(socket_path_);
    if (socket.waitForConnected(kReachPauseMs * 5)) {
      socket.write(kActivate);
      socket.waitForBytesWritten(kReachPauseMs * 5);
      socket.disconnectFromServer();
      return false;
    }
    QThread::msleep(kReachPauseMs);
  }
  return false;
}

void SingleInstance::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // The word may come in pieces and only with the disconnect.
    const auto check = [this, socket] {
      if (socket->bytesAvailable() < qint64(sizeof kActivate) - 1) return;
      if (socket->readAll().startsWith(kActivate)) emit activationRequested();
    };
    connect(socket, &QLocalSocket::readyRead, this, check);
    connect(socket, &QLocalSocket::disconnected, this, [socket, check] {
      check();
      socket->deleteLater();
    });
    check();
  }
}

}  // namespace tavirel::shell
