#include "browser/view_profile.h"

#include <sys/stat.h>

#include <QFile>
#include <QHash>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <cerrno>

#include "browser/browser_view.h"
#include "browser/stored_cookies.h"

namespace tavirel::browser {

namespace {

// Never deleted: the engine takes its profiles down itself when the
// application ends, after the last page, and writes their cookies then.
QHash<QString, ViewProfile*>& Made() {
  static QHash<QString, ViewProfile*> made;
  return made;
}

// Every missing level private to the user; existing ones are left alone.
void MakePrivateFolders(const QString& folder) {
  QString level;
  for (const QString& part : folder.split(u'/')) {
    level += part + u'/';
    if (part.isEmpty()) continue;
    const QByteArray path = QFile::encodeName(level);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return;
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
  MakePrivateFolders(folder);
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
