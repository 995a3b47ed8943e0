#pragma once
// Banner pictures, fetched by the banner windows themselves: verified TLS 1.2,
// redirects followed step by step, at most 10 of them and only to http or
// https addresses.

#include <QPixmap>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace BannerPicture {
// Sends the GET; bTagged marks the request as the pop-up banner's logo request.
void get(QNetworkAccessManager &manager, const QUrl &url, bool bTagged, int nHops = 0);

enum class Result { Picture, Redirected, Failed };
// Reads a finished reply: a picture, a redirect sent on, or a failure (logged).
// The reply is released in every case.
Result read(QNetworkAccessManager &manager, QNetworkReply *reply, QPixmap &pixmap);

const int kMaxRedirects = 10;
}
