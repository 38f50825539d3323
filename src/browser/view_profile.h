#pragma once

// One persistent engine profile per view name, with its storage and cache in
// ViewDataRoot()/cookie/<name>/ and the copy of its cookies that GetCookies
// reads. Views of the same name share it (the engine cannot open one storage
// folder twice). A profile lives as long as the program: the engine writes
// its cookies out when it shuts down, and a view made again later finds them
// in memory. GUI thread only.

#include <QObject>
#include <QString>

#include "browser/cookie_jar.h"

class QWebEngineProfile;

namespace tavirel::browser {

// Whether `name` can be a folder of its own: not empty, no separator, not "."
// or "..", no control character.
bool IsValidViewName(const QString& name);

class ViewProfile : public QObject {
 public:
  // The profile of `name`, made on first use: its folders (ViewDataRoot() and
  // cookie/ included) mode 0700 and its files 0600, whoever made them before.
  // `name` must be valid.
  static ViewProfile* Obtain(const QString& name);
  // The profile of `name` when this program has made it, else null.
  static ViewProfile* Find(const QString& name);
  // ViewDataRoot()/cookie/<name>
  static QString FolderOf(const QString& name);
  // The engine's cookie database in that folder.
  static QString CookieFileOf(const QString& name);

  QWebEngineProfile* Profile() const { return profile_; }
  const CookieJar& Jar() const { return jar_; }
  // Every cookie of the profile: the engine's store (which rewrites its file)
  // and the copy here.
  void ClearCookies();

 private:
  explicit ViewProfile(const QString& name);

  QWebEngineProfile* profile_ = nullptr;
  CookieJar jar_;
};

}  // namespace tavirel::browser
