#pragma once
// Requests that go out once.
//
// Qt's HTTP channel sends a request again by itself when its connection closes
// before the answer (up to three times, on the same connection while it is
// still half open): a request the cloud may already have acted upon is then
// made twice, and a peer that shuts the line down slowly holds the caller
// until its own time-out. The programs never retry a request, so every
// request of theirs that changes something (a POST) carries its body as a
// device that refuses to be read a second time: Qt then finishes the reply at
// once with an error instead of sending it again, and Dropped() tells the
// caller that the connection closed without an answer.
//
// Each such request also asks for a connection of its own ("Connection: close").
// Qt's resending exists for a kept-alive connection that the server closed
// while it was idle: without it, the first request after such a pause would
// fail although it never reached the server. With no connection reused, a
// connection that closes early has always carried this request.
//
// Plain GETs (pictures, the captcha) keep their connections open, and Qt
// sends a queued request on any idle open connection to the same host of
// its manager. So they never go through the manager of the requests that go
// out once: Get() sends them on a manager of their own, kept beside the
// given one, whose finished() is handed on to the given manager's finished(),
// so the caller still hears every reply in one place.

#include <QByteArray>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace SendOnce {

QNetworkReply *Post(QNetworkAccessManager *pManager, const QNetworkRequest &request, const QByteArray &body);
// A plain GET: the URL and the request's own headers, nothing of ours (no
// body, no "Connection: close"). Reading again changes nothing on the peer,
// so Qt may ask it again when a kept-alive connection closes under it. It
// goes out on the GET manager beside pManager (see above). A reply that has
// not finished after nTimeOutMs is aborted: a peer that closes TLS but leaves
// the line open would otherwise hold it for ever. TimedOut() then tells.
QNetworkReply *Get(QNetworkAccessManager *pManager, const QNetworkRequest &request, int nTimeOutMs);

// True when Get()'s time-out ended the reply (it then reports
// QNetworkReply::OperationCanceledError).
bool TimedOut(const QNetworkReply *pReply);

// What to report for such a reply (it names the time-out).
QString TimedOutText(const QNetworkReply *pReply);

// True when the reply's connection closed before an answer came and Qt's
// wish to send the request again was refused; the reply then ends with an
// error (Qt reports it as QNetworkReply::ContentReSendError).
bool Dropped(const QNetworkReply *pReply);

// What to report for such a reply: QNetworkReply::RemoteHostClosedError and
// this text.
QString DroppedText();

} // namespace SendOnce
