/*
 * Checks whether the web engine's library and its helper program are present, without loading
 * anything. SystemWebRuntimeLocations gathers library directories from the loader's own search
 * list, /etc/ld.so.conf with its includes and Qt's library directory, along with the helper's
 * path. MissingWebRuntimeFile then checks the library first and the helper second. CheckWebRuntime
 * runs that check unless a hook set through SetWebRuntimeCheck replaces it, and one mutex guards
 * the hook.
 */
#include "shell/web_runtime.h"

#include <dlfcn.h>
#include <glob.h>
#include <link.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTextStream>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace tavirel::shell {

namespace {

std::mutex& CheckMutex() {
  static std::mutex mutex;
  return mutex;
}

WebRuntimeCheck& CheckHook() {
  static WebRuntimeCheck hook;
  return hook;
}

// Skips empty entries and duplicates and keeps the order in which directories were first found.
void AddDir(QStringList& dirs, const QString& dir) {
  if (!dir.isEmpty() && !dirs.contains(dir)) dirs.append(dir);
}

// The loader's own list for this program: LD_LIBRARY_PATH, the program's
// RUNPATH and the built-in system directories.
void AddLoaderSearchPath(QStringList& dirs) {
  void* self = dlopen(nullptr, RTLD_LAZY);
  if (self == nullptr) return;
  Dl_serinfo size{};
  if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    // The first dlinfo call reports the needed size and entry count, and that header must be
    // copied into the buffer before the second call fills in the paths. The max_align_t buffer
    // keeps Dl_serinfo aligned, and the +1 rounds the size up.
    std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
    *info = size;
    if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
      for (unsigned i = 0; i < info->dls_cnt; ++i) {
        AddDir(dirs, QString::fromLocal8Bit(info->dls_serpath[i].dls_name));
      }
    }
  }
  dlclose(self);
}

// The directories ldconfig puts into the loader's cache.
void AddLdSoConf(QStringList& dirs, const QString& file, int depth) {
  // Bounds nested includes, so a file that includes itself stops after nine levels.
  if (depth > 8) return;
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) return;
  QTextStream stream(&in);
  while (!stream.atEnd()) {
    QString line = stream.readLine();
    // Without a '#', indexOf gives -1, and left(-1) keeps the whole line.
    line = line.left(line.indexOf(u'#')).trimmed();
    if (line.isEmpty()) continue;
    if (line.startsWith(QLatin1String("include")) && line.size() > 7 && line[7].isSpace()) {
      for (QString pattern : line.mid(8).split(u' ', Qt::SkipEmptyParts)) {
        // A relative include pattern is resolved against the including file's directory, and a
        // pattern that matches nothing is skipped.
        if (!pattern.startsWith(u'/')) pattern = QFileInfo(file).absolutePath() + u'/' + pattern;
        glob_t found{};
        if (glob(QFile::encodeName(pattern).constData(), 0, nullptr, &found) == 0) {
          for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            AddLdSoConf(dirs, QFile::decodeName(found.gl_pathv[i]), depth + 1);
          }
        }
        globfree(&found);
      }
      continue;
    }
    // A line such as "/usr/lib64:/opt/lib" adds both directories; words that are not absolute
    // paths are dropped.
    for (const QString& dir :
         line.split(QRegularExpression(QStringLiteral("[\\s:,]+")), Qt::SkipEmptyParts)) {
      if (dir.startsWith(u'/')) AddDir(dirs, dir);
    }
  }
}

bool IsFile(const QString& path) {
  const QFileInfo info(path);  // follows symbolic links
  return info.exists() && info.isFile();
}

}  // namespace

WebRuntimeLocations SystemWebRuntimeLocations() {
  WebRuntimeLocations where;
  AddLoaderSearchPath(where.library_dirs);
  AddLdSoConf(where.library_dirs, QStringLiteral("/etc/ld.so.conf"), 0);
  AddDir(where.library_dirs, QLibraryInfo::path(QLibraryInfo::LibrariesPath));
  const QString helper = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  where.helper_path = !helper.isEmpty() ? helper
                                        : QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
                                              u'/' + QLatin1String(kWebEngineHelper);
  return where;
}

QString MissingWebRuntimeFile(const WebRuntimeLocations& where) {
  bool library = false;
  for (const QString& dir : where.library_dirs) {
    if (IsFile(QDir(dir).filePath(QLatin1String(kWebEngineLibrary)))) {
      library = true;
      break;
    }
  }
  if (!library) return QLatin1String(kWebEngineLibrary);
  const QFileInfo helper(where.helper_path);
  if (where.helper_path.isEmpty() || !IsFile(where.helper_path) || !helper.isExecutable()) {
    // An empty path has an empty fileName, so the standard helper name is reported instead; a
    // custom "/x/myhelper" that is not executable reports "myhelper".
    return helper.fileName().isEmpty() ? QString::fromLatin1(kWebEngineHelper) : helper.fileName();
  }
  return {};
}

QString CheckWebRuntime() {
  WebRuntimeCheck hook;
  {
    std::lock_guard<std::mutex> lock(CheckMutex());
    // The hook is copied under the lock and called outside it, so a slow hook never blocks
    // SetWebRuntimeCheck.
    hook = CheckHook();
  }
  return hook ? hook() : MissingWebRuntimeFile(SystemWebRuntimeLocations());
}

void SetWebRuntimeCheck(WebRuntimeCheck check) {
  std::lock_guard<std::mutex> lock(CheckMutex());
  CheckHook() = std::move(check);
}

}  // namespace tavirel::shell
