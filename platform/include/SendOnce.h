#pragma once
// Requests that go out once.
//
// Qt's HTTP channel sends a request again by itself when its connection closes
// before the answer (up to three times, on the same connection while it is
// still half open): a request the cloud may already have acted upon is then
// made twice, and a peer that shuts the line down slowly holds the caller
// until its own time-out. The programs never retry a request, so every
// request of theirs carries its body (an empty one for a GET) as a device
// that refuses to be read a second time: Qt then finishes the reply at once
// with an error instead of sending it again, and Dropped() tells the caller
// that the connection closed without an answer.
//
// Each request also asks for a connection of its own ("Connection: close").
// Qt's resending exists for a kept-alive connection that the server closed
// while it was idle: without it, the first request after such a pause would
// fail although it never reached the server. With no connection reused, a
// connection that closes early has always carried this request.

#include <QByteArray>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace SendOnce {

QNetworkReply *Post(QNetworkAccessManager *pManager, const QNetworkRequest &request, const QByteArray &body);
// A GET whose request names no body (it goes out with "Content-Length: 0").
// Not a plain GET: Qt 5.15 asks the body device before it sends a request
// again, and a plain GET has none to refuse; watching for a second TLS
// handshake of the reply does not cover a resend on a kept-alive connection
// nor a close that leaves the line open (the reply then waits for the peer).
QNetworkReply *Get(QNetworkAccessManager *pManager, const QNetworkRequest &request);

// True when the reply's connection closed before an answer came and Qt's
// wish to send the request again was refused; the reply then ends with an
// error (Qt reports it as QNetworkReply::ContentReSendError).
bool Dropped(const QNetworkReply *pReply);

// What to report for such a reply: QNetworkReply::RemoteHostClosedError and
// this text.
QString DroppedText();

} // namespace SendOnce
