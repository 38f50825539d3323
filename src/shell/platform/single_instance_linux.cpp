#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/platform/single_instance.h"

namespace tavirel::shell {
namespace {

constexpr char kActivate[] = "show";
// How long a later start keeps trying to reach the first one, which may be
// between taking the lock and listening.
constexpr int kReachAttempts = 20;
constexpr int kReachPauseMs = 100;

void Warn(const QString& text) {
  std::fprintf(stderr, "tavirel: %s\n", qPrintable(text));
}

// `path` as a directory only this user can enter: made with mode 0700 when
// missing; one that is there must be a directory of this user (not a link),
// its mode narrowed to 0700. Someone else's directory is never used: its
// owner could put a lock and a socket of their own there.
bool PrivateDirectory(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    Warn(QStringLiteral("cannot create %1: %2").arg(path, reason));
    return false;
  }
  const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    Warn(QStringLiteral("%1 is not a directory of its own, not used").arg(path));
    return false;
  }
  struct stat info {};
  bool ours = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
  if (ours && (info.st_mode & 077) != 0) ours = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  if (!ours) Warn(QStringLiteral("%1 is not a private directory of this user, not used").arg(path));
  return ours;
}

// Whether the other end of a connected local socket runs as this user.
bool PeerIsThisUser(qintptr descriptor) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return descriptor >= 0 &&
         ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         peer.uid == ::geteuid();
}

}  // namespace

SingleInstance::SingleInstance(const QString& base, QObject* parent)
    : QObject(parent),
      usable_(!base.isEmpty()),
      socket_path_(base + QStringLiteral(".socket")),
      lock_(base + QStringLiteral(".lock")) {
  // Only a lock whose program is gone is stale, however old it is.
  lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::UserBase() {
  const QString user = QString::number(::geteuid());
  QStringList places;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists()) {
    places << runtime + QStringLiteral("/tavirel");
  }
  places << QDir::tempPath() + QStringLiteral("/tavirel-") + user;
  // Where another user took the name in the shared temp directory first.
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (!cache.isEmpty() && QDir().mkpath(cache)) places << cache + QStringLiteral("/tavirel-run");
  for (const QString& place : places) {
    if (PrivateDirectory(place)) return place + QStringLiteral("/tavirel");
  }
  Warn(QStringLiteral("no private directory for the lock; a second start is not noticed"));
  return {};
}

bool SingleInstance::Claim() {
  // Without a place of its own the program runs without the rule.
  if (!usable_) return true;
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
      // Only our own program hears from us.
      if (!PeerIsThisUser(socket.socketDescriptor())) {
        Warn(QStringLiteral("%1 is another user's, not used").arg(socket_path_));
        return false;
      }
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
    if (!PeerIsThisUser(socket->socketDescriptor())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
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
