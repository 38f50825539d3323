#pragma once

// The cookies of one profile as the engine reports them (added, removed), and
// the Cookie header a page at some address would send from them. The engine
// offers no synchronous read of its store, and document.cookie hides HttpOnly
// cookies, so the view keeps this copy.

#include <QDateTime>
#include <QNetworkCookie>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <vector>

namespace tavirel::browser {

// The site a host belongs to: its last two labels (jd.com for plogin.m.jd.com),
// or the host itself when it is an address or has no more labels.
QString SiteOf(const QString& host);
// Whether `host`, or a cookie's domain (a leading "." aside), lies within one
// of `sites`: the site itself or a name under it.
bool WithinSites(const QString& host, const QStringList& sites);

class CookieJar {
 public:
  // A cookie with the name, domain and path of one already held replaces it.
  void Add(const QNetworkCookie& cookie);
  void Remove(const QNetworkCookie& cookie);
  void Clear();

  // "name=value" pairs joined by "; " for a request to `url` at `now`: host-only
  // cookies on their host, domain cookies on the domain and its subdomains,
  // path-prefix match, Secure ones only over https, expired ones never; longer
  // paths first, then in the order the jar learnt of them. "" for other schemes.
  // With `sites`, only the cookies whose domain lies within one of them.
  QString HeaderFor(const QUrl& url, const QDateTime& now, const QStringList& sites = {}) const;

 private:
  struct Entry {
    QNetworkCookie cookie;
    std::uint64_t order = 0;
  };
  std::vector<Entry> entries_;
  std::uint64_t next_order_ = 0;
};

}  // namespace tavirel::browser
