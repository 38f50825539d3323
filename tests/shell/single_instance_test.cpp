// One program per user: a later start reaches the first and ends; what a
// crashed program leaves behind does not block a start.

#include "shell/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QHostInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <memory>

#include "foundation/settings.h"

using tavirel::shell::SingleInstance;

namespace {

// A socket file nobody listens on, as a crashed program leaves it.
bool LeaveStaleSocket(const QString& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray bytes = QFile::encodeName(path);
  std::memcpy(address.sun_path, bytes.constData(),
              std::min<std::size_t>(bytes.size(), sizeof address.sun_path - 1));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound && QFile::exists(path);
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
