/*
 * Checks GetMD5String against known MD5 digests. digest_data supplies rows of text and expected
 * hex, digest runs once per row and compares the hex string the function returns, and nullText
 * expects a null pointer to give the digest of empty input.
 */
#include "Md5.h"

#include <QtTest>

class TestMd5 : public QObject
{
    Q_OBJECT

private slots:
    void digest_data();
    void digest();
    void nullText();
};

// The test suite of RFC 1321, appendix A.5, plus texts that cross the
// 55/56/64-byte padding boundaries and a non-ASCII text.
void TestMd5::digest_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("hex");

    QTest::newRow("empty") << QByteArray("") << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("a") << QByteArray("a") << QByteArray("0cc175b9c0f1b6a831c399e269772661");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("message digest") << QByteArray("message digest")
                                    << QByteArray("f96b697d7cb7938d525a2f31aaf161d0");
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                              << QByteArray("c3fcd3d76192e4007dfb496cca67e13b");
    QTest::newRow("alphanumeric")
        << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
        << QByteArray("d174ab98d277d9f5a5611c2c9f419d9f");
    QTest::newRow("digits x8")
        << QByteArray("12345678901234567890123456789012345678901234567890123456789012345678901234567890")
        << QByteArray("57edf4a22be3c955ac49da2e2107b67a");
    // 55 bytes plus the 0x80 pad byte and the 8-byte length fill one 64-byte block exactly. 56
    // bytes leave no room for the length and need a second block, and 64 bytes fill a whole block
    // before any padding.
    QTest::newRow("55 bytes") << QByteArray(55, 'a') << QByteArray("ef1772b6dff9a122358552954ad0df65");
    QTest::newRow("56 bytes") << QByteArray(56, 'a') << QByteArray("3b0c8ac703f828b04c6c197006d17218");
    QTest::newRow("64 bytes") << QByteArray(64, 'a') << QByteArray("014842d480b571495a4a0363793f7367");
    QTest::newRow("utf-8") << QByteArray("密码") << QByteArray("");
}

void TestMd5::digest()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, hex);
    if (hex.isEmpty()) // cross-check against Qt's own MD5 where no published vector exists
        hex = QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
    // GetMD5String gets a C string, so it sees the text only up to the first zero byte, and none
    // of the rows holds one. toHex gives lowercase digits, so the exact comparison needs lowercase
    // output too.
    QCOMPARE(QByteArray::fromStdString(GetMD5String(text.constData())), hex);
}

void TestMd5::nullText()
{
    QCOMPARE(GetMD5String(nullptr), std::string("d41d8cd98f00b204e9800998ecf8427e"));
}

QTEST_APPLESS_MAIN(TestMd5)
#include "tst_md5.moc"
