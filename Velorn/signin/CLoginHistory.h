#pragma once
// Accounts that signed in with mobile number and password, newest first, kept
// in LoginHistory.xml beside the program. A password is kept only when the
// user asked for it, and then only enciphered through Cipherkit.

#include <QList>
#include <QString>

class QIODevice;
class QXmlStreamReader;

struct LoginUserInfo
{
    QString username;  // the account, a mobile number
    QString password;  // plain text for the login window, enciphered inside the store; empty when not kept
};

class CLoginHistory
{
public:
    CLoginHistory();

    // The accounts of the file, newest first, with deciphered passwords. A
    // missing, unreadable or malformed file gives an empty list.
    QList<LoginUserInfo> getUserHistoryList();
    // The same from an open device holding the file's bytes.
    QList<LoginUserInfo> ReadHistory(QIODevice &device);
    // Records the account (plain password or empty) as the newest and rewrites
    // the file. Call getUserHistoryList first: the file is rewritten from the
    // list it read.
    void PushItem(LoginUserInfo userInfo);

    // Empty text when Cipherkit refuses (the reason is logged, never the text).
    QString EncryptPasswd(QString strPasswd);
    QString DecryptPasswd(QString strPasswd);

    // Reads the "userlist" element the reader stands on: appends its accounts
    // as stored to listStored and returns them deciphered.
    QList<LoginUserInfo> ParseUserList(QXmlStreamReader &reader, QList<LoginUserInfo> &listStored);

    QString filePath() const { return m_strFilePath; }

private:
    bool writeFile();

    QString m_strFilePath;
    QString m_strAesKey;
    QList<LoginUserInfo> m_listUser;
};
