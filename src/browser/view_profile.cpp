#include "browser/view_profile.h"

#include <sys/stat.h>

#include <QFile>
#include <QHash>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "browser/browser_view.h"
#include "browser/stored_cookies.h"

namespace tavirel::browser {

namespace {

namespace fs = std::filesystem;

// Never deleted: the engine takes its profiles down itself when the
// application ends, after the last page, and writes their cookies then.
QHash<QString, ViewProfile*>& Made() {
  static QHash<QString, ViewProfile*> made;
  return made;
}

// Every missing level private to the user; existing ones above ViewDataRoot()
// (the home folder, say) are not ours to change.
void MakeMissingFolders(const QString& folder) {
  QString level;
  for (const QString& part : folder.split(u'/')) {
    level += part + u'/';
    if (part.isEmpty()) continue;
    const QByteArray path = QFile::encodeName(level);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return;
  }
}

// `path` at `mode` unless it is there already (a cache holds many files).
void SetMode(const fs::path& path, fs::perms now, fs::perms mode) {
  if (now == mode) return;
  std::error_code error;
  fs::permissions(path, mode, fs::perm_options::replace, error);
  if (error) {
    qWarning("web view: %s cannot be made private: %s", path.c_str(), error.message().c_str());
  }
}

// The profile holds logins: its folders 0700 and its files 0600, also when
// they were made before (by anyone, with any modes). Links are not followed.
void MakePrivate(const QString& name) {
  const fs::path folder(QFile::encodeName(ViewProfile::FolderOf(name)).toStdString());
  for (const fs::path& level : {folder.parent_path().parent_path(), folder.parent_path(), folder}) {
    std::error_code missing;  // then SetMode says why
    SetMode(level, fs::status(level, missing).permissions(), fs::perms::owner_all);
  }
  std::error_code error;
  fs::recursive_directory_iterator entry(folder, error);
  for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    const fs::file_status status = entry->symlink_status(error);
    if (error) break;
    if (fs::is_directory(status)) {
      SetMode(entry->path(), status.permissions(), fs::perms::owner_all);
    } else if (fs::is_regular_file(status)) {
      SetMode(entry->path(), status.permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  if (error) {
    qWarning("web view: %s cannot be made private: %s", folder.c_str(), error.message().c_str());
  }
}

}  // namespace

bool IsValidViewName(const QString& name) {
  if (name.isEmpty() || name == u"." || name == u"..") return false;
  for (const QChar c : name) {
    if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control) return false;
  }
  return true;
}

QString ViewProfile::FolderOf(const QString& name) {
  return ViewDataRoot() + QStringLiteral("/cookie/") + name;
}

QString ViewProfile::CookieFileOf(const QString& name) {
  return FolderOf(name) + QStringLiteral("/Cookies");
}

ViewProfile* ViewProfile::Find(const QString& name) {
  return Made().value(name, nullptr);
}

ViewProfile* ViewProfile::Obtain(const QString& name) {
  if (ViewProfile* made = Find(name)) return made;
  auto* made = new ViewProfile(name);
  Made().insert(name, made);
  return made;
}

ViewProfile::ViewProfile(const QString& name) {
  const QString folder = FolderOf(name);
  MakeMissingFolders(folder);
  MakePrivate(name);
  // Before the engine opens the file: it announces none of what it loads.
  for (const QNetworkCookie& cookie : ReadStoredCookies(CookieFileOf(name))) jar_.Add(cookie);

  profile_ = new QWebEngineProfile(name, this);
  profile_->setPersistentStoragePath(folder);
  profile_->setCachePath(folder + QStringLiteral("/Cache"));
  QWebEngineCookieStore* store = profile_->cookieStore();
  connect(store, &QWebEngineCookieStore::cookieAdded, this,
          [this](const QNetworkCookie& cookie) { jar_.Add(cookie); });
  connect(store, &QWebEngineCookieStore::cookieRemoved, this,
          [this](const QNetworkCookie& cookie) { jar_.Remove(cookie); });
}

void ViewProfile::ClearCookies() {
  jar_.Clear();
  profile_->cookieStore()->deleteAllCookies();
}

}  // namespace tavirel::browser
