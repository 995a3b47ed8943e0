#pragma once
// Text from outside the programs (an address, a reply, a frame, a server's
// message) as a log line shows it: whole when it is short, otherwise its
// first kLogExcerptBytes bytes (cut between characters) followed by its full
// size, so that one log line stays readable whatever the peer sent.
//
//   VLOG(5, "Parse AppList Err,result=%s", LogExcerpt(reply).constData());

#include <QByteArray>
#include <QString>

#include <string>

constexpr int kLogExcerptBytes = 256;

QByteArray LogExcerpt(const QByteArray &text, int nMaxBytes = kLogExcerptBytes);
QByteArray LogExcerpt(const QString &text, int nMaxBytes = kLogExcerptBytes);
QByteArray LogExcerpt(const std::string &text, int nMaxBytes = kLogExcerptBytes);
QByteArray LogExcerpt(const char *text, int nMaxBytes = kLogExcerptBytes);
