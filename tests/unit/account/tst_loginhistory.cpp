// Remembered accounts: what reaches LoginHistory.xml and what comes back.

#include "CLoginHistory.h"
#include "Cipherkit.h"
#include "Scribo.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>

using Account = QPair<QString, QString>;  // user name, plain password
// QTest::addColumn needs QList<Account> registered as a metatype.
Q_DECLARE_METATYPE(QList<Account>)

namespace {

// The history file sits beside the test executable, at the path the tests read, write and remove.
QString historyPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/LoginHistory.xml");
}

// Truncates the file and writes the bytes. A failed open fails the current test through QVERIFY,
// which returns from this helper only.
void writeRaw(const QByteArray &bytes)
{
    QFile file(historyPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A missing or unreadable file reads as empty bytes.
QByteArray readRaw()
{
    QFile file(historyPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A fresh CLoginHistory each time, so the list comes from the file and not from state held by an
// earlier object.
QList<Account> readBack()
{
    QList<Account> out;
    CLoginHistory history;
    for (const LoginUserInfo &info : history.getUserHistoryList())
        out << Account(info.username, info.password);
    return out;
}

// As the login window does: one store, read once, then a sign-in.
void signIn(const QString &user, const QString &password)
{
    CLoginHistory history;
    // The list is read once before PushItem, in the same order as the login window.
    history.getUserHistoryList();
    history.PushItem({user, password});
}

// Deciphers with the given key into a zeroed 512-byte buffer read as a NUL-terminated string. On
// failure it returns "<refused>", which no test password equals.
QString decipher(const QString &text, const char *key)
{
    const QByteArray in = text.toUtf8();
    char out[512] = {0};
    if (DecryptByAES(in.constData(), in.size(), key, int(strlen(key)), 0, 0, out, int(sizeof out)) != CIPHERKIT_OK)
        return QStringLiteral("<refused>");
    return QString::fromUtf8(out);
}

// "user" elements of the file in order: user name -> stored password text.
QList<Account> storedUsers()
{
    // Content that does not parse gives an empty list. elementsByTagName collects "user" elements
    // at any depth in document order, so users from several userlists all appear. A missing
    // attribute reads as an empty string.
    QDomDocument doc;
    if (!doc.setContent(readRaw()))
        return {};
    QList<Account> out;
    const QDomNodeList users = doc.elementsByTagName(QStringLiteral("user"));
    for (int i = 0; i < users.size(); ++i) {
        const QDomElement e = users.at(i).toElement();
        out << Account(e.attribute(QStringLiteral("username")), e.attribute(QStringLiteral("password")));
    }
    return out;
}

} // namespace

class TestLoginHistory : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function: the key variable is unset so the default key applies, and
    // the file is removed so each test starts with no history.
    void init()
    {
        qunsetenv("CIPHERKIT_KEY");
        QFile::remove(historyPath());
    }
    void cleanupTestCase() { QFile::remove(historyPath()); }

    void savedEncipheredAndReadBack_data()
    {
        // signIns are applied in order; expected is the list read back, with the most recent
        // sign-in first.
        QTest::addColumn<QList<Account>>("signIns");
        QTest::addColumn<QList<Account>>("expected");
        const QString a = QStringLiteral("13800000001"), b = QStringLiteral("13900000002");
        QTest::newRow("first account on a new installation")
            << QList<Account>{{a, "Velorn2026"}} << QList<Account>{{a, "Velorn2026"}};
        QTest::newRow("password not remembered")
            << QList<Account>{{a, ""}} << QList<Account>{{a, ""}};
        QTest::newRow("later account first")
            << QList<Account>{{a, "Velorn2026"}, {b, "Other#pw9"}}
            << QList<Account>{{b, "Other#pw9"}, {a, "Velorn2026"}};
        // The account a signs in a third time with no password. It moves above b and its stored
        // password becomes empty rather than keeping "Velorn2026".
        QTest::newRow("again: moves to the top, password replaced")
            << QList<Account>{{a, "Velorn2026"}, {b, "Other#pw9"}, {a, ""}}
            << QList<Account>{{a, ""}, {b, "Other#pw9"}};
        QTest::newRow("again with a new password")
            << QList<Account>{{a, "old-Pass1"}, {b, ""}, {a, "new-Pass2"}}
            << QList<Account>{{a, "new-Pass2"}, {b, ""}};
        QTest::newRow("non-ASCII password")
            << QList<Account>{{a, QString::fromUtf8("密码Pässwörd1 ")}}
            << QList<Account>{{a, QString::fromUtf8("密码Pässwörd1 ")}};
    }
    void savedEncipheredAndReadBack()
    {
        QFETCH(QList<Account>, signIns);
        QFETCH(QList<Account>, expected);
        for (const Account &s : signIns)
            signIn(s.first, s.second);

        QCOMPARE(readBack(), expected);

        // The file: declaration, LoginHistory/userlist/user, 4-space indentation,
        // passwords only enciphered, under the default key of the setting.
        const QByteArray raw = readRaw();
        // On failure, the whole file is printed.
        QVERIFY2(raw.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), raw.constData());
        QVERIFY(raw.contains("\n<LoginHistory>\n    <userlist>\n        <user "));
        // Empty passwords are skipped because an empty byte string is contained in any file.
        for (const Account &s : signIns) {
            if (!s.second.isEmpty())
                QVERIFY2(!raw.contains(s.second.toUtf8()), "a password stands in the file in clear");
        }
        const QList<Account> stored = storedUsers();
        QCOMPARE(stored.size(), expected.size());
        for (int i = 0; i < stored.size(); ++i) {
            QCOMPARE(stored.at(i).first, expected.at(i).first);
            // An account with no remembered password stores an empty attribute, not enciphered
            // empty text.
            if (expected.at(i).second.isEmpty())
                QCOMPARE(stored.at(i).second, QString());
            else
                QCOMPARE(decipher(stored.at(i).second, "MuddyHarborPike"), expected.at(i).second);
        }

        // The file must be readable and writable by its owner only: permission bits 0600.
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(historyPath()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    void keyFromTheSetting()
    {
        // Sets the key from the environment before the sign-in, so the stored text deciphers under
        // that key and is refused under the default one.
        qputenv("CIPHERKIT_KEY", "site key 42");
        signIn(QStringLiteral("13800000001"), QStringLiteral("Velorn2026"));
        const QString stored = storedUsers().value(0).second;
        QCOMPARE(decipher(stored, "site key 42"), QStringLiteral("Velorn2026"));
        QCOMPARE(decipher(stored, "MuddyHarborPike"), QStringLiteral("<refused>"));
        QCOMPARE(readBack(), (QList<Account>{{"13800000001", "Velorn2026"}}));
        // Read with another key, the password is lost but the account stays.
        qunsetenv("CIPHERKIT_KEY");
        // With the variable unset, the reader falls back to the default key, fails to decipher,
        // and returns the account with an empty password.
        QCOMPARE(readBack(), (QList<Account>{{"13800000001", ""}}));
    }

    void unreadableFileReadsEmpty_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("content");
        // A missing file, an empty one, non-XML bytes, a file cut off inside an attribute, and a
        // root that is never closed.
        QTest::newRow("missing") << false << QByteArray();
        QTest::newRow("empty") << true << QByteArray();
        QTest::newRow("binary garbage") << true << QByteArray("\x00\xff\xfe<<\x01", 6);
        QTest::newRow("cut off mid-element")
            << true << QByteArray("<?xml version=\"1.0\"?><LoginHistory><userlist><user username=\"1380");
        QTest::newRow("unclosed root")
            << true << QByteArray("<LoginHistory><userlist><user username=\"13800000001\" password=\"\"/></userlist>");
    }
    void unreadableFileReadsEmpty()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, content);
        if (exists)
            writeRaw(content);
        // Each of these reads as no accounts at all.
        QCOMPARE(readBack(), QList<Account>());
        // The next sign-in writes a file that holds that account alone.
        signIn(QStringLiteral("13900000002"), QStringLiteral("pw-Second2"));
        QCOMPARE(readBack(), (QList<Account>{{"13900000002", "pw-Second2"}}));
    }

    void severalUserListsLoseNothing()
    {
        // Enciphered under the key in effect after init(), the same one the reader will use.
        CLoginHistory cipher;
        const QString encA = cipher.EncryptPasswd(QStringLiteral("pw-A-111"));
        const QString encC = cipher.EncryptPasswd(QStringLiteral("pw-C-333"));
        QVERIFY(!encA.isEmpty() && !encC.isEmpty());
        // The root is not LoginHistory, a non-user element and a note sit between entries, and the
        // second user has no password attribute; all three users are still expected.
        writeRaw(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Accounts>\n"
                                " <userlist><user username=\"13800000001\" password=\"%1\"/>"
                                "<other username=\"skip\"/><user username=\"13800000002\"/></userlist>\n"
                                " <note>x</note>\n"
                                " <userlist><user username=\"13800000003\" password=\"%2\"/></userlist>\n"
                                "</Accounts>\n").arg(encA, encC).toUtf8());
        const QList<Account> all{{"13800000001", "pw-A-111"}, {"13800000002", ""}, {"13800000003", "pw-C-333"}};
        QCOMPARE(readBack(), all);

        signIn(QStringLiteral("13800000009"), QString());
        // A new account goes in front of all three existing ones.
        QCOMPARE(readBack(), (QList<Account>{{"13800000009", ""}} + all));
        // An account of the second list signs in again: it moves, nothing is lost.
        signIn(QStringLiteral("13800000003"), QStringLiteral("pw-C-new"));
        // 13800000003 leaves the second list and goes to the top with its new password. The others
        // keep their order, so four accounts remain.
        QCOMPARE(readBack(), (QList<Account>{{"13800000003", "pw-C-new"}, {"13800000009", ""},
                                             {"13800000001", "pw-A-111"}, {"13800000002", ""}}));
    }

    void storedTextsTheReaderCannotUseStayUntouched()
    {
        // "not*base64" cannot be deciphered, so it reads as no password. The rewrite after the
        // next sign-in keeps that text exactly as it was.
        writeRaw("<LoginHistory><userlist><user username=\"13800000001\" password=\"not*base64\"/>"
                 "</userlist></LoginHistory>");
        QCOMPARE(readBack(), (QList<Account>{{"13800000001", ""}}));
        signIn(QStringLiteral("13800000002"), QString());
        QCOMPARE(storedUsers(), (QList<Account>{{"13800000002", ""}, {"13800000001", "not*base64"}}));
    }

    // A history that reads but cannot be replaced (a link, which is never
    // written through): the file stays as it was, and the failure is logged
    // with the line of a failed open.
    void failedWriteLogged()
    {
        const QString strReal = QCoreApplication::applicationDirPath() + QStringLiteral("/LoginHistory-real.xml");
        const QByteArray baOld("<LoginHistory><userlist><user username=\"13800000001\" password=\"\"/>"
                               "</userlist></LoginHistory>");
        QFile::remove(strReal);
        {
            QFile real(strReal);
            QVERIFY(real.open(QIODevice::WriteOnly));
            real.write(baOld);
        }
        // LoginHistory.xml becomes a link to the real file, so it still reads, but it cannot be
        // replaced.
        QVERIFY(QFile::link(strReal, historyPath()));
        // Flushes the log so its size marks where this sign-in's lines begin.
        scribo::flush();
        const QString strLog = QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log");
        // The log is read from this offset onward, so earlier lines cannot be counted; a missing
        // log gives size 0.
        const qint64 nFrom = QFileInfo(strLog).size();

        signIn(QStringLiteral("13800000002"), QString());

        scribo::flush();
        QFile log(strLog);
        QVERIFY(log.open(QIODevice::ReadOnly));
        log.seek(nFrom);
        const QByteArray baLines = log.readAll();
        // Exactly one open failure is logged and no write failure, and the real file keeps its old
        // bytes.
        QCOMPARE(baLines.count("LoginHistory File Open Err:"), 1);
        QCOMPARE(baLines.count("LoginHistory File Write Err"), 0);
        QFile real(strReal);
        QVERIFY(real.open(QIODevice::ReadOnly));
        QCOMPARE(real.readAll(), baOld);
        QFile::remove(historyPath());
        QFile::remove(strReal);
    }

    void passwordThatCannotBeEncipheredIsNotSaved()
    {
        // Its enciphered text would not fit the 512-byte buffer.
        const QString longPassword(400, QLatin1Char('x'));
        // The account is kept with an empty password attribute, and no run of the plain password
        // reaches the file.
        signIn(QStringLiteral("13800000001"), longPassword);
        QCOMPARE(storedUsers(), (QList<Account>{{"13800000001", ""}}));
        QVERIFY(!readRaw().contains("xxxxxxxx"));
        QCOMPARE(readBack(), (QList<Account>{{"13800000001", ""}}));
    }
};

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestLoginHistory)
#include "tst_loginhistory.moc"
