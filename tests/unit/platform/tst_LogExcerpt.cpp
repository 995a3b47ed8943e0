// Outside text in a log line: whole when short, else a part and its size,
// never cut inside a character.
#include <QtTest>

#include "LogExcerpt.h"

class TestLogExcerpt : public QObject
{
    Q_OBJECT

private slots:
    void excerpt_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("short") << QByteArray("abc") << 8 << QByteArray("abc");
        QTest::newRow("exactly the bound") << QByteArray("abcdefgh") << 8 << QByteArray("abcdefgh");
        // Ten bytes against a bound of 8: the first 8 bytes are kept and the full size, 10, is
        // appended.
        QTest::newRow("longer") << QByteArray("abcdefghij") << 8 << QByteArray("abcdefgh... (10 bytes)");
        // "服" is three bytes: a bound inside it keeps the characters before it.
        QTest::newRow("bound inside a character")
            << QString::fromUtf8("ab服务异常").toUtf8() << 4 << QByteArray("ab... (14 bytes)");
        // "ab" plus "服" is 2 + 3 = 5 bytes, so a bound of 5 keeps "服" whole; the total is 2 + 4 ×
        // 3 = 14 bytes.
        QTest::newRow("bound after a character")
            << QString::fromUtf8("ab服务异常").toUtf8() << 5 << (QString::fromUtf8("ab服").toUtf8() + "... (14 bytes)");
        // Empty input gives empty output, with no size suffix.
        QTest::newRow("empty") << QByteArray() << 8 << QByteArray();
    }

    void excerpt()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, max);
        QFETCH(QByteArray, expected);
        // Each overload must give the same bytes, so the QString form counts UTF-8 bytes, not
        // characters.
        QCOMPARE(LogExcerpt(text, max), expected);
        QCOMPARE(LogExcerpt(QString::fromUtf8(text), max), expected);
        QCOMPARE(LogExcerpt(text.toStdString(), max), expected);
    }

    void defaultBound()
    {
        // The text is all ASCII, so a cut at any byte stays outside a character and left() gives
        // the expected part.
        const QByteArray address = "https://cloud.example/pic.jpg?sig=" + QByteArray(200000, 'a');
        const QByteArray shown = LogExcerpt(address);
        QCOMPARE(shown, address.left(kLogExcerptBytes) + "... (" + QByteArray::number(address.size()) + " bytes)");
        // A null C string yields an empty result rather than a size note.
        QCOMPARE(LogExcerpt(static_cast<const char *>(nullptr)), QByteArray());
    }
};

QTEST_APPLESS_MAIN(TestLogExcerpt)
#include "tst_LogExcerpt.moc"
