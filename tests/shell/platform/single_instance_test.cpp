// One program per user: a later start reaches the first and ends; what a
// crashed program leaves behind does not block a start; another local user
// can neither take the place of the lock nor be talked to.

#include "shell/platform/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QHostInfo>
#include <QLocalServer>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <functional>
#include <memory>

#include "foundation/settings.h"

using tavirel::shell::SingleInstance;

namespace {

sockaddr_un AddressOf(const QString& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray bytes = QFile::encodeName(path);
  std::memcpy(address.sun_path, bytes.constData(),
              std::min<std::size_t>(bytes.size(), sizeof address.sun_path - 1));
  return address;
}

// A socket file nobody listens on, as a crashed program leaves it.
bool LeaveStaleSocket(const QString& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const sockaddr_un address = AddressOf(path);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound && QFile::exists(path);
}

// A user that is not the one running the tests.
constexpr uid_t kOtherUser = 65534;

// Runs `body` in a child process as kOtherUser; its result is the exit code.
pid_t AsOtherUser(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0 ? body() : 100);
  }
  return child;
}

int ExitCode(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Whether something readable arrives on `fd` within `ms`; 1 when it did.
int Heard(int fd, int ms) {
  pollfd wait{fd, POLLIN, 0};
  if (::poll(&wait, 1, ms) != 1) return 0;
  char word[8];
  return ::read(fd, word, sizeof word) > 0 ? 1 : 0;
}

struct ::stat Stat(const QString& path) {
  struct ::stat info {};
  ::lstat(QFile::encodeName(path).constData(), &info);
  return info;
}

}  // namespace

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  // Nothing here reads settings; a data directory of its own all the same.
  void initTestCase() {
    QVERIFY(data_dir_.isValid());
    tavirel::foundation::SetDataDirectoryOverride(data_dir_.path().toStdString());
  }
  void cleanupTestCase() { tavirel::foundation::SetDataDirectoryOverride({}); }

  void laterStartSignalsTheFirst() {
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("instance"));
    SingleInstance first(base);
    QVERIFY(first.Claim());
    QSignalSpy activated(&first, &SingleInstance::activationRequested);

    SingleInstance second(base);
    QVERIFY(!second.Claim());
    QTRY_COMPARE(activated.size(), 1);

    SingleInstance third(base);
    QVERIFY(!third.Claim());
    QTRY_COMPARE(activated.size(), 2);
  }

  void endedProgramFreesTheName() {
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("instance"));
    {
      SingleInstance first(base);
      QVERIFY(first.Claim());
    }
    SingleInstance next(base);
    QVERIFY(next.Claim());
  }

  // The lock and the socket go into a directory of this user that only this
  // user can enter, wherever the search for one ends.
  void privatePlace_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("place");  // the directory of the lock, below the test's root
    QTest::newRow("runtime directory") << "runtime"
                                       << "run/tavirel";
    QTest::newRow("temp directory") << ""
                                    << "tmp/tavirel-UID";
    QTest::newRow("own temp directory open to others") << "open"
                                                       << "tmp/tavirel-UID";
    QTest::newRow("temp directory taken by another user") << "taken"
                                                          << "home/.cache/tavirel-run";
  }
  void privatePlace() {
    QFETCH(QString, setup);
    QFETCH(QString, place);
    QTemporaryDir root;
    const QString uid = QString::number(::geteuid());
    place = root.filePath(place.replace(QStringLiteral("UID"), uid));
    // A temp directory shared by all users, as /tmp is.
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(tmp) && ::chmod(QFile::encodeName(tmp).constData(), 01777) == 0);
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("run"))));
    // The variables as the test found them, afterwards.
    QList<std::pair<const char*, QByteArray>> saved;
    for (const char* name : {"TMPDIR", "HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
      saved.append({name, qgetenv(name)});
    }
    const auto restore = qScopeGuard([&saved] {
      for (const auto& [name, value] : saved) {
        if (value.isNull()) {
          qunsetenv(name);
        } else {
          qputenv(name, value);
        }
      }
    });
    qputenv("TMPDIR", tmp.toUtf8());
    qputenv("HOME", root.filePath(QStringLiteral("home")).toUtf8());
    qunsetenv("XDG_CACHE_HOME");
    if (setup == "runtime") {
      qputenv("XDG_RUNTIME_DIR", root.filePath(QStringLiteral("run")).toUtf8());
    } else {
      qunsetenv("XDG_RUNTIME_DIR");
    }

    // What another user left there first: their directory with a lock that is
    // held and a socket that listens.
    const QString taken = tmp + QStringLiteral("/tavirel-") + uid;
    std::unique_ptr<QLockFile> their_lock;
    QLocalServer their_server;
    if (setup == "open") {
      QVERIFY(QDir().mkpath(taken) && ::chmod(QFile::encodeName(taken).constData(), 0777) == 0);
    } else if (setup == "taken") {
      if (::geteuid() != 0) QSKIP("making a directory of another user needs root");
      QVERIFY(QDir().mkpath(taken));
      QVERIFY(::chmod(QFile::encodeName(taken).constData(), 0777) == 0);
      their_lock = std::make_unique<QLockFile>(taken + QStringLiteral("/tavirel.lock"));
      QVERIFY(their_lock->tryLock(0));
      QVERIFY(their_server.listen(taken + QStringLiteral("/tavirel.socket")));
      QVERIFY(::chown(QFile::encodeName(taken).constData(), kOtherUser, kOtherUser) == 0);
    }

    const QString base = SingleInstance::UserBase();
    QCOMPARE(QFileInfo(base).absolutePath(), place);
    const struct ::stat info = Stat(place);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_uid, ::geteuid());
    QCOMPARE(info.st_mode & 07777, mode_t(0700));

    SingleInstance first(base);
    QVERIFY(first.Claim());
    QSignalSpy activated(&first, &SingleInstance::activationRequested);
    SingleInstance second(SingleInstance::UserBase());
    QVERIFY(!second.Claim());
    QTRY_COMPARE(activated.size(), 1);
    QVERIFY(!their_server.hasPendingConnections());
  }

  // Run as root, a program of another user meets ours through a socket in a
  // shared directory: neither hears from the other.
  void otherUserIsNotTalkedTo_data() {
    QTest::addColumn<bool>("they_listen");
    QTest::newRow("second start finds their socket") << true;
    QTest::newRow("they knock on ours") << false;
  }
  void otherUserIsNotTalkedTo() {
    QFETCH(bool, they_listen);
    if (::geteuid() != 0) QSKIP("a process of another user needs root");
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 01777) == 0);
    const QString base = dir.filePath(QStringLiteral("instance"));
    const sockaddr_un address = AddressOf(base + QStringLiteral(".socket"));

    if (they_listen) {
      QLockFile held(base + QStringLiteral(".lock"));
      QVERIFY(held.tryLock(0));
      const pid_t them = AsOtherUser([&address] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0) {
          return 2;
        }
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 10000) != 1) return 3;
        return Heard(::accept(fd, nullptr, nullptr), 2000);
      });
      QTRY_VERIFY(QFile::exists(base + QStringLiteral(".socket")));
      SingleInstance second(base);
      QVERIFY(!second.Claim());
      QCOMPARE(ExitCode(them), 0);
      return;
    }
    SingleInstance first(base);
    QVERIFY(first.Claim());
    QSignalSpy activated(&first, &SingleInstance::activationRequested);
    // As if the socket were open to everyone.
    QVERIFY(::chmod(address.sun_path, 0777) == 0);
    const pid_t them = AsOtherUser([&address] {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return 2;
      }
      return ::write(fd, "show", 4) == 4 ? 0 : 3;
    });
    QCOMPARE(ExitCode(them), 0);
    QTest::qWait(200);
    QCOMPARE(activated.size(), 0);
  }

  void crashedProgramDoesNotBlock() {
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("instance"));
    // A lock naming a process that no longer exists, and its socket.
    QFile lock(base + QStringLiteral(".lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write("999999999\ntavirel\n" + QHostInfo::localHostName().toUtf8() + "\n");
    lock.close();
    QVERIFY(LeaveStaleSocket(base + QStringLiteral(".socket")));

    SingleInstance first(base);
    QVERIFY(first.Claim());
    QSignalSpy activated(&first, &SingleInstance::activationRequested);
    SingleInstance second(base);
    QVERIFY(!second.Claim());
    QTRY_COMPARE(activated.size(), 1);
  }

 private:
  QTemporaryDir data_dir_;
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
