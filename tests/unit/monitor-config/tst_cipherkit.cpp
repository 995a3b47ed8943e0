// The password cipher: round trips with a given key, with the setting's key
// and with the default, and output that always fits the caller's buffer.
#include "Cipherkit.h"

#include <QtTest>

#include <cstring>
#include <string>

namespace {

std::string Enc(const std::string &in, const char *key, int nOut = 512, int *rc = nullptr)
{
    std::vector<char> out(size_t(std::max(nOut, 1)), 'X');
    int r = EncryptByAES(in.data(), int(in.size()), key, key ? int(strlen(key)) : 0, 0, 0, out.data(), nOut);
    if (rc)
        *rc = r;
    if (nOut > 0)
        Q_ASSERT(memchr(out.data(), 0, size_t(nOut)));
    return nOut > 0 ? std::string(out.data()) : std::string();
}

std::string Dec(const std::string &in, const char *key, int nOut = 512, int *rc = nullptr)
{
    std::vector<char> out(size_t(std::max(nOut, 1)), 'X');
    int r = DecryptByAES(in.data(), int(in.size()), key, key ? int(strlen(key)) : 0, 0, 0, out.data(), nOut);
    if (rc)
        *rc = r;
    return nOut > 0 ? std::string(out.data()) : std::string();
}

} // namespace

class TestCipherkit : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void keyFromSettingWhenNoneGiven();
    void bufferAndInputChecks();
    void wrongKeyGivesNothing();
};

void TestCipherkit::roundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("ascii, own key") << QByteArray("Secret123") << QByteArray("MuddyHarborPike");
    QTest::newRow("chinese, other key") << QByteArray("密码😀") << QByteArray("another key");
    QTest::newRow("one block exactly") << QByteArray("0123456789abcdef") << QByteArray("k");
    QTest::newRow("no key given") << QByteArray("pw") << QByteArray();
    QTest::newRow("long") << QByteArray(300, 'p') << QByteArray();
}

void TestCipherkit::roundTrip()
{
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, key);
    const char *k = key.isEmpty() ? nullptr : key.constData();
    int rc = -9;
    std::string sealed = Enc(plain.toStdString(), k, 512, &rc);
    QCOMPARE(rc, 0);
    QVERIFY(!sealed.empty());
    QVERIFY(sealed.find(plain.toStdString()) == std::string::npos);
    // Fresh IV per call: the same text enciphers differently each time.
    QVERIFY(Enc(plain.toStdString(), k) != sealed);
    QCOMPARE(QByteArray::fromStdString(Dec(sealed, k, 512, &rc)), plain);
    QCOMPARE(rc, 0);
    // Another key does not give the text back.
    std::string wrong = Dec(sealed, "not the key", 512, &rc);
    QVERIFY(wrong != plain.toStdString());
}

void TestCipherkit::keyFromSettingWhenNoneGiven()
{
    qunsetenv("CIPHERKIT_KEY");
    std::string byDefault = Enc("pw", nullptr);
    // The default setting is the same key the main program starts with.
    QCOMPARE(Dec(byDefault, "MuddyHarborPike"), std::string("pw"));
    qputenv("CIPHERKIT_KEY", "site key");
    std::string bySetting = Enc("pw", nullptr);
    QCOMPARE(Dec(bySetting, "site key"), std::string("pw"));
    QCOMPARE(Dec(bySetting, nullptr), std::string("pw"));
    QVERIFY(Dec(byDefault, nullptr) != "pw");
    qunsetenv("CIPHERKIT_KEY");
}

void TestCipherkit::bufferAndInputChecks()
{
    int rc = 0;
    // Too small for the text: an empty, ended text and an error.
    QCOMPARE(Enc("password", nullptr, 10, &rc), std::string());
    QCOMPARE(rc, int(CIPHERKIT_ERR_BUFFER));
    std::string sealed = Enc(std::string(100, 'a'), nullptr);
    QCOMPARE(Dec(sealed, nullptr, 50, &rc), std::string());
    QCOMPARE(rc, int(CIPHERKIT_ERR_BUFFER));
    QCOMPARE(Dec(sealed, nullptr, 101, &rc), std::string(100, 'a'));
    // Text that is not ours deciphers to nothing.
    for (const char *bad : {"not base64!", "QUJD", "", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}) {
        QCOMPARE(Dec(bad, nullptr, 512, &rc), std::string());
        QVERIFY(rc < 0);
    }
    // A changed byte is caught by the padding check or gives other text.
    std::string tampered = sealed;
    tampered[tampered.size() - 6] = tampered[tampered.size() - 6] == 'A' ? 'B' : 'A';
    QVERIFY(Dec(tampered, nullptr) != std::string(100, 'a'));
    QCOMPARE(EncryptByAES("x", 1, nullptr, 0, 0, 0, nullptr, 10), int(CIPHERKIT_ERR_ARG));
}

QTEST_GUILESS_MAIN(TestCipherkit)
// Unpadding alone lets about one wrong key in 256 through with noise as the
// "password"; over a few thousand tries every one must be refused.
void TestCipherkit::wrongKeyGivesNothing()
{
    int passed = 0;
    for (int i = 0; i < 3000; ++i) {
        int rc = 0;
        const std::string sealed = Enc("Velorn2026", "site key 42");
        const std::string out = Dec(sealed, "MuddyHarborPike", 512, &rc);
        if (rc == 0 || !out.empty())
            ++passed;
    }
    QCOMPARE(passed, 0);
}

#include "tst_cipherkit.moc"
