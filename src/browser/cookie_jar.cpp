/*
 * Keeps a profile's cookies as a list in the order they arrived, and builds the Cookie header from
 * it with browser-style matching. Add first removes any cookie with the same name, domain and
 * path, so each such cookie is held at most once, ordered by its latest Add. HeaderFor filters by
 * scheme, domain, an optional site list, path, Secure flag and expiry, then puts longer paths
 * first. SiteOf and WithinSites compare hosts by trailing labels only.
 */
#include "browser/cookie_jar.h"

#include <QHostAddress>
#include <algorithm>

namespace tavirel::browser {

namespace {

// A domain without a leading dot matches only that exact host. ".x.test" matches "x.test" and
// "a.x.test", and the suffix check keeps the dot, so "ax.test" does not match. The host must
// already be lower-case.
bool DomainMatches(const QString& host, const QString& cookie_domain) {
  const QString domain = cookie_domain.toLower();
  if (!domain.startsWith(u'.')) return host == domain;  // host-only
  const QString base = domain.mid(1);
  if (host == base) return true;
  // An address has no parent domain to share cookies with.
  if (!QHostAddress(host).isNull()) return false;
  return host.endsWith(domain);
}

bool PathMatches(const QString& request_path, const QString& cookie_path) {
  const QString path = cookie_path.isEmpty() ? QStringLiteral("/") : cookie_path;
  if (request_path == path) return true;
  if (!request_path.startsWith(path)) return false;
  // Cookie path /a matches /a, /a/ and /a/b but not /ab: a prefix counts only when it ends in "/"
  // or the next request character is "/". at() stays in range because a longer request path is the
  // only case left.
  return path.endsWith(u'/') || request_path.at(path.size()) == u'/';
}

}  // namespace

QString SiteOf(const QString& host) {
  QString name = host.toLower();
  while (name.endsWith(u'.')) name.chop(1);
  // Trailing dots go first, so "a.b.c." gives "b.c", and an address is returned whole.
  if (!QHostAddress(name).isNull()) return name;
  const QStringList labels = name.split(u'.');
  if (labels.size() <= 2) return name;
  return labels.sliced(labels.size() - 2).join(u'.');
}

bool WithinSites(const QString& host, const QStringList& sites) {
  QString name = host.toLower();
  while (name.startsWith(u'.')) name.remove(0, 1);
  while (name.endsWith(u'.')) name.chop(1);
  if (name.isEmpty()) return false;
  const bool address = !QHostAddress(name).isNull();
  // Sites are compared as given, so they must be lower-case with no dots at either end. An address
  // matches only a site equal to it, never as a suffix.
  for (const QString& site : sites) {
    if (site.isEmpty()) continue;
    if (name == site) return true;
    if (!address && name.endsWith(u'.' + site)) return true;
  }
  return false;
}

void CookieJar::Add(const QNetworkCookie& cookie) {
  Remove(cookie);
  // order only grows, so a cookie that is added again moves behind others with the same path
  // length.
  entries_.push_back({cookie, next_order_++});
}

void CookieJar::Remove(const QNetworkCookie& cookie) {
  std::erase_if(entries_,
                [&](const Entry& entry) { return entry.cookie.hasSameIdentifier(cookie); });
}

void CookieJar::Clear() {
  entries_.clear();
}

QString CookieJar::HeaderFor(const QUrl& url, const QDateTime& now,
                             const QStringList& sites) const {
  const QString scheme = url.scheme().toLower();
  const bool secure = scheme == u"https" || scheme == u"wss";
  if (!secure && scheme != u"http" && scheme != u"ws") return {};
  const QString host = url.host().toLower();
  const QString path = url.path().isEmpty() ? QStringLiteral("/") : url.path();

  std::vector<const Entry*> sent;
  for (const Entry& entry : entries_) {
    const QNetworkCookie& cookie = entry.cookie;
    if (!DomainMatches(host, cookie.domain())) continue;
    // `sites` is tested against the cookie's domain, not the request host; GetCookiesWithin checks
    // the host itself.
    if (!sites.isEmpty() && !WithinSites(cookie.domain(), sites)) continue;
    if (!PathMatches(path, cookie.path())) continue;
    if (cookie.isSecure() && !secure) continue;
    if (cookie.expirationDate().isValid() && cookie.expirationDate() <= now) continue;
    sent.push_back(&entry);
  }
  // Longer cookie path first, then lower order: /a/b comes before /, and two "/" cookies keep the
  // order they were added in.
  std::stable_sort(sent.begin(), sent.end(), [](const Entry* a, const Entry* b) {
    const qsizetype a_len = a->cookie.path().size();
    const qsizetype b_len = b->cookie.path().size();
    if (a_len != b_len) return a_len > b_len;
    return a->order < b->order;
  });

  QStringList pairs;
  for (const Entry* entry : sent) {
    const QString name = QString::fromUtf8(entry->cookie.name());
    const QString value = QString::fromUtf8(entry->cookie.value());
    // A cookie with an empty name is sent as its bare value.
    pairs.append(name.isEmpty() ? value : name + u'=' + value);
  }
  return pairs.join(QStringLiteral("; "));
}

}  // namespace tavirel::browser
