#pragma once
// Record of the calls a module receives, for tests of the program that hosts it.
//
// When the environment variable VELORN_MODULE_CALL_LOG names a file, every call
// appends one line to it:
//     <pid> TAB <class> TAB <member> TAB <arguments>
// Arguments are joined by "," in declaration order: bool as true/false, numbers
// in decimal, texts as given. Credentials and personal data never appear in
// clear: a token argument is written as "<len N>" (its UTF-8 byte length), and
// a constructor's parameter string is written with the value of every key that
// ModuleSecrets::IsSecretKey names (the tokens, AesKey, Appkey, Phone, UserId,
// CmDclogUrl ...) replaced by "<len N>" (all other keys and values exactly as
// received). Tabs and line ends inside an argument are written as \t, \n and
// \r (a backslash stays as it is). The constructor's member name is the class name,
// the destructor's "~" + the class name. Lines are appended with one write
// each (O_APPEND), so the host and its helper programs may share one file;
// calls from any thread are recorded.
#include <QString>
#include <QStringList>

class CModuleCallLog
{
public:
    static void record(const char *className, const char *member, const QStringList &args = {});

    static QString arg(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
    static QString arg(int n) { return QString::number(n); }
    static QString arg(const QString &s) { return s; }
    static QString secret(const QString &s);

    // The file named by VELORN_MODULE_CALL_LOG, empty when recording is off.
    static QString path();
};
