// What a downloaded package must pass before anything in it is used: the
// address rules, the size, the signature, and safe unpacking.
#include "PackageCheck.h"
#include "ZipMaker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <openssl/evp.h>

Q_DECLARE_METATYPE(QList<ZipEntry>)

namespace {

// The raw public key bytes that PackageCheck is given, and the OpenSSL key that signs; the key is
// freed when the pair leaves scope.
struct KeyPair
{
    QByteArray baPublic;
    EVP_PKEY *pKey = nullptr;
    ~KeyPair() { EVP_PKEY_free(pKey); }
};

// Each call makes a fresh Ed25519 key, so the two pairs in signature() differ, and a signature
// from one must fail under the other's public key.
void makeKey(KeyPair *pPair)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &pPair->pKey);
    EVP_PKEY_CTX_free(ctx);
    // An Ed25519 public key is 32 raw bytes, so the buffer is sized to match before OpenSSL fills
    // it.
    size_t nLen = 32;
    pPair->baPublic.resize(32);
    EVP_PKEY_get_raw_public_key(pPair->pKey, reinterpret_cast<unsigned char *>(pPair->baPublic.data()), &nLen);
}

// Ed25519 signs the whole message in one pass, so no digest is named in the init and the signature
// is always 64 bytes.
QByteArray sign(EVP_PKEY *pKey, const QByteArray &baData)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pKey);
    QByteArray baSig(64, '\0');
    size_t nLen = 64;
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(baSig.data()), &nLen,
                   reinterpret_cast<const unsigned char *>(baData.constData()), size_t(baData.size()));
    EVP_MD_CTX_free(ctx);
    return baSig;
}

// True only when the file opened and every byte of baData was written.
bool writeFile(const QString &strPath, const QByteArray &baData)
{
    QFile f(strPath);
    return f.open(QIODevice::WriteOnly) && f.write(baData) == baData.size();
}

} // namespace

class TestPackageCheck : public QObject
{
    Q_OBJECT

private slots:
    void addresses_data();
    void addresses();
    void sizes_data();
    void sizes();
    void signature();
    void signKeyText_data();
    void signKeyText();
    void unpackRefuses_data();
    void unpackRefuses();
    void unpackKeepsFilesAndModes_data();
    void unpackKeepsFilesAndModes();
    void unpackCap();
};

void TestPackageCheck::addresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    // The port does not matter; only the https scheme and a host from the list do.
    QTest::newRow("service host") << "https://127.0.0.1:8443/packages/1/1.0.1/inc.zip" << true;
    // Case in the scheme or host does not stop a match: "Updates.Example.com" is allowed by the
    // lower-case entry in the list.
    QTest::newRow("scheme and host case") << "HTTPS://Updates.Example.com/p.zip" << true;
    QTest::newRow("plain http") << "http://127.0.0.1:8443/p.zip" << false;
    QTest::newRow("other host") << "https://evil.example.net/p.zip" << false;
    // The part before "@" is user information, so the real host is evil.example.net and the
    // address is refused.
    QTest::newRow("host as user name") << "https://127.0.0.1@evil.example.net/p.zip" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("empty") << "" << false;
}

void TestPackageCheck::addresses()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QString strWhy;
    const QStringList hosts{QStringLiteral("127.0.0.1"), QStringLiteral("updates.example.com")};
    QCOMPARE(PackageCheck::urlAllowed(QUrl(url), hosts, &strWhy), allowed);
    // A reason is written for each refusal and left empty for each allowed address.
    QCOMPARE(strWhy.isEmpty(), allowed);
}

// The kilobyte size the package offers is checked against the file's bytes rounded up to whole
// kilobytes: 1025 bytes is 2 KB and matches 2, while 2049 is 3 KB and 1024 is 1 KB, so neither
// does.
void TestPackageCheck::sizes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("kb");
    QTest::addColumn<bool>("matches");
    QTest::newRow("exact") << qint64(2048) << 2 << true;
    QTest::newRow("rounded up") << qint64(1025) << 2 << true;
    QTest::newRow("one byte more") << qint64(2049) << 2 << false;
    QTest::newRow("a kilobyte short") << qint64(1024) << 2 << false;
    QTest::newRow("truncated to nothing") << qint64(0) << 1 << false;
    // A size of 0 KB means none was offered, and any byte count matches.
    QTest::newRow("no size offered") << qint64(123456) << 0 << true;
}

void TestPackageCheck::sizes()
{
    QFETCH(qint64, bytes);
    QFETCH(int, kb);
    QFETCH(bool, matches);
    QCOMPARE(PackageCheck::sizeMatches(bytes, kb), matches);
}

void TestPackageCheck::signature()
{
    QTemporaryDir dir;
    KeyPair pair, other;
    makeKey(&pair);
    makeKey(&other);
    const QByteArray baData = makeZip({{QStringLiteral("a.txt"), "payload"}});
    const QString strFile = dir.filePath(QStringLiteral("p.zip"));
    QVERIFY(writeFile(strFile, baData));
    const QByteArray baSig = sign(pair.pKey, baData);
    QString strWhy;
    QVERIFY2(PackageCheck::signatureValid(strFile, pair.baPublic, baSig, &strWhy), qPrintable(strWhy));

    // Flipping one bit of byte 10 of the signature must make it fail.
    QByteArray baFlipped = baSig;
    baFlipped[10] = char(baFlipped[10] ^ 1);
    QVERIFY(!PackageCheck::signatureValid(strFile, pair.baPublic, baFlipped, &strWhy));
    QVERIFY(!PackageCheck::signatureValid(strFile, other.baPublic, baSig, &strWhy));
    // A signature one byte short, or empty, is refused rather than checked.
    QVERIFY(!PackageCheck::signatureValid(strFile, pair.baPublic, baSig.left(63), &strWhy));
    QVERIFY(!PackageCheck::signatureValid(strFile, pair.baPublic, QByteArray(), &strWhy));
    // One changed byte of the package.
    QByteArray baTampered = baData;
    // One bit of the middle byte flipped and written back, so the signature that was good a moment
    // ago no longer fits the file.
    baTampered[baTampered.size() / 2] = char(baTampered[baTampered.size() / 2] ^ 0x20);
    QVERIFY(writeFile(strFile, baTampered));
    QVERIFY(!PackageCheck::signatureValid(strFile, pair.baPublic, baSig, &strWhy));
}

void TestPackageCheck::signKeyText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("usable");
    QTest::newRow("32 bytes") << QString::fromLatin1(QByteArray(32, 'k').toBase64()) << true;
    QTest::newRow("with blanks") << QString::fromLatin1(" " + QByteArray(32, 'k').toBase64() + "\n") << true;
    QTest::newRow("31 bytes") << QString::fromLatin1(QByteArray(31, 'k').toBase64()) << false;
    QTest::newRow("no base64") << QStringLiteral("not*base64!") << false;
}

void TestPackageCheck::signKeyText()
{
    QFETCH(QString, text);
    QFETCH(bool, usable);
    // Starts at the opposite of the expected value, so the check can only pass if decodeSignKey
    // writes the flag.
    bool bUsable = !usable;
    const QByteArray baKey = PackageCheck::decodeSignKey(text, &bUsable);
    QCOMPARE(bUsable, usable);
    // Leading and trailing blanks are allowed around the base64; the key must decode to exactly 32
    // bytes, and an unusable key comes back empty.
    QCOMPARE(baKey.size(), usable ? 32 : 0);
}

void TestPackageCheck::unpackRefuses_data()
{
    QTest::addColumn<QByteArray>("archive");
    const ZipEntry good{QStringLiteral("ok.txt"), "fine"};
    // "../x" and "a/../../x" unpacked into v/files would both land at v/x, which the test checks
    // afterwards.
    QTest::newRow("dot-dot") << makeZip({good, {QStringLiteral("../x"), "escape"}});
    QTest::newRow("dot-dot inside") << makeZip({good, {QStringLiteral("a/../../x"), "escape"}});
    QTest::newRow("absolute") << makeZip({good, {QStringLiteral("/tmp/velorn-abs-x"), "abs"}});
    QTest::newRow("symbolic link") << makeZip({good, {QStringLiteral("lnk"), "/etc", ZipEntry::Symlink, 0777}});
    // Made by another tool: "ok.txt" and "dev", a character device by its Unix mode.
    QTest::newRow("device") << QByteArray::fromBase64(
        "UEsDBBQAAAAAAAAAIQCDFtyMAQAAAAEAAAAGAAAAb2sudHh0eFBLAwQUAAAAAAAAACEAAAAAAAAAAAAAAAAAAwAAAGRldlBLAwQUAAAAAAAAACEAAAAAAAAAAAAAAAAABAAAAGZpZm9QSwECFAMUAAAAAAAAACEAgxbcjAEAAAABAAAABgAAAAAAAAAAAAAAgAEAAAAAb2sudHh0UEsBAhQDFAAAAAAAAAAhAAAAAAAAAAAAAAAAAAMAAAAAAAAAAAAAAKQhJQAAAGRldlBLAQIUAxQAAAAAAAAAIQAAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAACkEUYAAABmaWZvUEsFBgAAAAADAAMAlwAAAGgAAAAAAA==");
    // A backslash counts as a separator here too, so "..\x" is refused like "../x".
    QTest::newRow("backslash") << makeZip({good, {QStringLiteral("..\\x"), "escape"}});
    QTest::newRow("empty archive") << makeZip({});
    QTest::newRow("not an archive") << QByteArray("this is not a zip file at all");
    QByteArray baWhole = makeZip({{QStringLiteral("big.bin"), QByteArray(20000, 'z')}});
    // Only the first half of a valid archive, cut through its data and with no central directory.
    QTest::newRow("truncated") << baWhole.left(baWhole.size() / 2);
}

void TestPackageCheck::unpackRefuses()
{
    QFETCH(QByteArray, archive);
    QTemporaryDir dir;
    const QString strZip = dir.filePath(QStringLiteral("p.zip"));
    QVERIFY(writeFile(strZip, archive));
    const QString strDest = dir.filePath(QStringLiteral("v/files"));
    QString strWhy;
    // The cap of 1 << 20 bytes is 1 MiB, far above any of these archives, so every refusal comes
    // from the archive's contents and not from its size.
    QVERIFY(!PackageCheck::unpackZip(strZip, strDest, 1 << 20, &strWhy));
    QVERIFY(!strWhy.isEmpty());
    // Nothing stays behind, inside or outside the folder.
    QVERIFY(!QFileInfo::exists(strDest));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("v/x"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("x"))));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/velorn-abs-x")));
}

void TestPackageCheck::unpackKeepsFilesAndModes_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 002") << 002;
    QTest::newRow("umask 077") << 077;
}

// The unpacked files and every folder, the ones the archive names and the
// ones it only implies, get their modes from the unpacker, not the umask.
void TestPackageCheck::unpackKeepsFilesAndModes()
{
    QFETCH(int, mask);
    QTemporaryDir dir;
    const QString strZip = dir.filePath(QStringLiteral("p.zip"));
    QVERIFY(writeFile(strZip, makeZip({{QStringLiteral("Velorn.exe"), "program", ZipEntry::File, 0755},
                                       {QStringLiteral("module/"), QByteArray(), ZipEntry::Dir, 0755},
                                       {QStringLiteral("module/Monitor/lib.so"), "library", ZipEntry::File, 04755},
                                       {QStringLiteral("notes.txt"), "text", ZipEntry::File, 0666},
                                       {QStringLiteral("res/a.txt"), "a", ZipEntry::File, 0644},
                                       {QStringLiteral("res/"), QByteArray(), ZipEntry::Dir, 0777}})));
    const QString strDest = dir.filePath(QStringLiteral("files"));
    QString strWhy;
    qint64 nBytes = 0;
    // The umask belongs to the whole process, so it is set only around the unpack and put back
    // straight after, before any check can end the test early.
    const mode_t old = ::umask(mode_t(mask));
    const bool bUnpacked = PackageCheck::unpackZip(strZip, strDest, 1 << 20, &strWhy, nullptr, &nBytes);
    ::umask(old);
    QVERIFY2(bUnpacked, qPrintable(strWhy));
    // Only file contents count: "program" 7, "library" 7, "text" 4 and "a" 1, making 19; folders
    // add nothing.
    QCOMPARE(nBytes, qint64(7 + 7 + 4 + 1));
    // Folders come out 0755 whatever the archive asks, even "res/" at 0777 and "module/Monitor",
    // which no entry names; files are 0755 or 0644, so notes.txt asked as 0666 becomes 0644.
    const QList<QPair<const char *, int>> modes{{"", 0755}, {"/module", 0755}, {"/module/Monitor", 0755},
                                                {"/res", 0755}, {"/Velorn.exe", 0755}, {"/notes.txt", 0644},
                                                {"/res/a.txt", 0644}};
    for (const auto &entry : modes) {
        struct stat st;
        QVERIFY(::lstat(QFile::encodeName(strDest + QLatin1String(entry.first)).constData(), &st) == 0);
        QVERIFY2(int(st.st_mode & 07777) == entry.second,
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(entry.first)).arg(st.st_mode & 07777, 0, 8)));
    }
    QFile exe(strDest + QStringLiteral("/Velorn.exe"));
    QVERIFY(exe.open(QIODevice::ReadOnly));
    QCOMPARE(exe.readAll(), QByteArray("program"));
    QVERIFY(exe.permissions() & QFileDevice::ExeOwner);
    // No set-id bits and no write for others, whatever the archive says.
    QCOMPARE(int(QFileInfo(strDest + QStringLiteral("/module/Monitor/lib.so")).permissions() & 0x7777),
             int(QFileInfo(strDest + QStringLiteral("/Velorn.exe")).permissions() & 0x7777));
    QVERIFY(!(QFileInfo(strDest + QStringLiteral("/notes.txt")).permissions() & QFileDevice::WriteOther));
    // An unpacked folder is never unpacked into again.
    QVERIFY(!PackageCheck::unpackZip(strZip, strDest, 1 << 20, &strWhy));
}

void TestPackageCheck::unpackCap()
{
    QTemporaryDir dir;
    const QString strZip = dir.filePath(QStringLiteral("p.zip"));
    // Compresses to almost nothing, unpacks beyond the cap.
    QVERIFY(writeFile(strZip, makeZip({{QStringLiteral("a.bin"), QByteArray(600000, '\0')},
                                       {QStringLiteral("b.bin"), QByteArray(600000, '\0')}})));
    QString strWhy;
    // Neither file passes 1000000 alone, so the cap is applied to the total of all entries.
    QVERIFY(!PackageCheck::unpackZip(strZip, dir.filePath(QStringLiteral("small")), 1000000, &strWhy));
    QVERIFY(strWhy.contains(QLatin1String("more than")));
    // A total equal to the cap, 1200000 bytes, is still accepted.
    QVERIFY(PackageCheck::unpackZip(strZip, dir.filePath(QStringLiteral("large")), 1200000, &strWhy));
}

QTEST_GUILESS_MAIN(TestPackageCheck)
#include "tst_package_check.moc"
