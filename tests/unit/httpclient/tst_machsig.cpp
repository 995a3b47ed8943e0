#include "libGetMachsig.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

class TestMachsig : public QObject
{
    Q_OBJECT

private slots:
    // The login and the terminal binding must send the same text on every
    // call, and it must fit the 128-byte buffer with its terminator.
    void stableTerminatedSignature()
    {
        if (!QFile::exists(QStringLiteral("/etc/machine-id"))
            && !QFile::exists(QStringLiteral("/var/lib/dbus/machine-id")))
            QSKIP("this machine has no machine id");

        char first[HD_MACHSIG_LEN];
        char second[HD_MACHSIG_LEN];
        memset(first, 'x', sizeof(first));
        memset(second, 0, sizeof(second));
        QCOMPARE(HD_GetMachsig(first), 0);
        QCOMPARE(HD_GetMachsig(second), 0);

        const QByteArray sig(first);  // up to the first zero byte
        QVERIFY(sig.size() < HD_MACHSIG_LEN);
        QCOMPARE(sig, QByteArray(second));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(sig)).hasMatch());

        // The raw id must not be readable from the signature.
        QFile idFile(QStringLiteral("/etc/machine-id"));
        if (idFile.open(QIODevice::ReadOnly))
            QVERIFY(!sig.contains(idFile.readAll().trimmed()));
    }

    void nullBufferRefused()
    {
        QVERIFY(HD_GetMachsig(nullptr) != 0);
    }
};

QTEST_GUILESS_MAIN(TestMachsig)
#include "tst_machsig.moc"
