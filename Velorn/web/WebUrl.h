#pragma once
// The session token in a web tab's address. Pages of the service read it from
// the query ("token=" followed by "&from=pc"); a reload puts the current token
// in place of the one the address carries.

#include <QString>

class QUrl;

namespace WebUrl {
// The address with its token part replaced by strToken: everything from the
// last "?token=" (or, without one, the last "&token=") on is dropped and
// "token=<strToken>&from=pc" appended.
QString rebuildToken(const QString &strUrl, const QString &strToken);
// The address without its token part: what is before the last "?token=",
// empty when it has none.
QString withoutToken(const QString &strUrl);
// True when strCurrent is the page a tab was opened with (only its token may
// differ, a reload renews it): going back from there reloads instead.
bool isStartPage(const QString &strCurrent, const QString &strOpened);
// Same scheme, host and port (a missing port is the scheme's default one).
bool sameOrigin(const QUrl &a, const QUrl &b);
// True when the session token may go into the address current: only over
// https, and only on the origin of the address the tab was opened with.
bool tokenAllowed(const QUrl &current, const QUrl &opened);
}
