// Program-wide helpers: version arithmetic and size text from their known
// examples, block decryption against ciphertext made here with OpenSSL,
// Config.ini and XML files, and folder trees with links and locked entries.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "AnotherUser.h"
#include "CGlobalParam.h"
#include "Scribo.h"

namespace {

// Encrypts with AES-128 in ECB mode; OpenSSL pads with PKCS#7 by default, adding at most one
// block, so plain + 32 bytes is always room enough.
QByteArray ecbEncrypt(const QByteArray &plain, const QByteArray &key16)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    QByteArray out(plain.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                       reinterpret_cast<const unsigned char *>(key16.constData()), nullptr);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n1,
                      reinterpret_cast<const unsigned char *>(plain.constData()), plain.size());
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    // n1 + n2 is the real length, a multiple of 16: eight bytes of plain text give 16, twenty give
    // 32.
    out.truncate(n1 + n2);
    return out;
}

// Gives the key form the rows expect aesDecrypt to use: the first 16 bytes, padded with zero bytes
// when shorter, so "key" becomes k, e, y and thirteen zero bytes.
QByteArray keyBytes(const QByteArray &text)
{
    QByteArray key = text.left(16);
    key.append(QByteArray(16 - key.size(), '\0'));
    return key;
}

void writeFile(const QString &path, const QByteArray &content)
{
    // Parent folders are created first, so a path deep inside a fresh temporary folder can be
    // written directly.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file reads as the text <missing>, which none of the compared
    // contents equals.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file and folder below root, relative, sorted; links marked with "@".
QStringList treeOf(const QString &root)
{
    QStringList out;
    // Hidden and system entries are included, so dotfiles and broken links show up. Links to
    // folders are not followed, so such a link appears once, marked @, with nothing below it.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QString rel = QDir(root).relativeFilePath(it.filePath());
        if (it.fileInfo().isSymLink())
            rel += "@";
        else if (it.fileInfo().isDir())
            rel += "/";
        out << rel;
    }
    out.sort();
    return out;
}

} // namespace

// Calls the static helpers directly. The configuration tests write Config.ini beside the test
// executable and remove it again, and the locked-folder case forks a child when run as the
// superuser.
class TestGlobalParam : public QObject
{
    Q_OBJECT

private slots:
    void verStrToInt_data();
    void verStrToInt();
    void compVerIntAndStr_data();
    void compVerIntAndStr();
    void getMaxVerSegCnt_data();
    void getMaxVerSegCnt();
    void getSizeStr_data();
    void getSizeStr();
    void aesDecrypt_data();
    void aesDecrypt();
    void getXmlNodeText_data();
    void getXmlNodeText();
    void configFileIsReadFreshEveryCall();
    void serviceAddressesAreHttpsOnly_data();
    void serviceAddressesAreHttpsOnly();
    void configWriteNeverFollowsALink();
    void fileSearchStaysInsideTheTree();
    void fileSearchLogsANameInPart();
    void deleDirRemovesTheTreeButNothingBeyondALink();
    void deleDirEndsWhenSomethingCannotBeRemoved();
    void copyFileInDirKeepsLayoutAndReplaces();
    void copyFileInDirStopsAtAnUnremovableTarget();
    void pixmapsAreCutRound();
};

void TestGlobalParam::verStrToInt_data()
{
    QTest::addColumn<QString>("ver");
    QTest::addColumn<int>("parts");
    QTest::addColumn<int>("expected");
    // Each part after the first takes two decimal digits: 2.1.5 over 3 parts is 2*10000 + 1*100 +
    // 5 = 20105, and a fourth missing part appends 00, giving 2010500.
    QTest::newRow("2.1.5/3") << "2.1.5" << 3 << 20105;
    QTest::newRow("2.1.5/4") << "2.1.5" << 4 << 2010500;
    // A part above 99 is not limited to two digits: 1.10.100 gives 10000 + 1000 + 100 = 110100.
    QTest::newRow("1.10.100/3") << "1.10.100" << 3 << 110100;
    QTest::newRow("3/2") << "3" << 2 << 300;
    // Empty parts count as zero, and so do missing trailing parts: 1..2 gives 1002 and 2.3 over 3
    // parts gives 20300.
    QTest::newRow("1..2/3") << "1..2" << 3 << 1002;
    QTest::newRow("1.2./3") << "1.2." << 3 << 10200;
    QTest::newRow("empty/2") << "" << 2 << 0;
    // With one part only the first is read, and here it is empty.
    QTest::newRow(".5/1") << ".5" << 1 << 0;
    // Six parts put the first digit near 10^10, beyond int, and the row expects 0. Signs, letters
    // and a million parts also give 0.
    QTest::newRow("1.2.3.4.5.6/6 overflows") << "1.2.3.4.5.6" << 6 << 0;
    QTest::newRow("2.10/2") << "2.10" << 2 << 210;
    QTest::newRow("1.2.3/3") << "1.2.3" << 3 << 10203;
    QTest::newRow("2.3/3") << "2.3" << 3 << 20300;
    QTest::newRow("sign is no digit") << "-1.2" << 2 << 0;
    QTest::newRow("letters") << "1.2b" << 2 << 0;
    QTest::newRow("many missing parts") << "1" << 1000000 << 0;
}

void TestGlobalParam::verStrToInt()
{
    QFETCH(QString, ver);
    QFETCH(int, parts);
    QFETCH(int, expected);
    QCOMPARE(CGlobalParam::verStrToInt(ver, parts), expected);
}

void TestGlobalParam::compVerIntAndStr_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("ver");
    QTest::addColumn<int>("expected");
    // The codes, as the rows show: 3 for equal, 2 when the text is newer, 1 when it is older, 4
    // when the number is zero or the text empty.
    QTest::newRow("equal") << 20105 << "2.1.5" << 3;
    QTest::newRow("newer text") << 20105 << "2.1.6" << 2;
    QTest::newRow("older text, missing part") << 20105 << "2.1" << 1;
    // The number's part count follows from its digit count, rounded up to pairs: seven digits give
    // four parts, so 1000012 reads as 1.0.0.12.
    QTest::newRow("four parts") << 1000012 << "1.0.0.12" << 3;
    QTest::newRow("seven digits need four parts") << 2010500 << "2.1.5" << 3;
    // Three digits give two parts, so 105 reads as 1.05 and equals 1.5. Text with fewer parts is
    // filled with zeros, so 2.1.5 equals 2010500.
    QTest::newRow("three digits") << 105 << "1.5" << 3;
    QTest::newRow("zero number") << 0 << "1.0" << 4;
    QTest::newRow("zero number, full text") << 0 << "2.1.5" << 4;
    QTest::newRow("empty text") << 20105 << "" << 4;
}

void TestGlobalParam::compVerIntAndStr()
{
    QFETCH(int, number);
    QFETCH(QString, ver);
    QFETCH(int, expected);
    QCOMPARE(CGlobalParam::compVerIntAndStr(number, ver), expected);
}

void TestGlobalParam::getMaxVerSegCnt_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<int>("expected");
    // Counts dot-separated parts, empty ones included: "1.." has three, a single empty string has
    // one, and an empty list gives 0.
    QTest::newRow("mixed") << QStringList{"2.1.5", "2.1.5.3", "3"} << 4;
    QTest::newRow("one empty string") << QStringList{""} << 1;
    QTest::newRow("empty parts count") << QStringList{"1..", "2"} << 3;
    QTest::newRow("empty list") << QStringList() << 0;
}

void TestGlobalParam::getMaxVerSegCnt()
{
    QFETCH(QStringList, list);
    QFETCH(int, expected);
    QCOMPARE(CGlobalParam::getMaxVerSegCnt(list), expected);
    // The overload taking versionInfo records must give the same counts; only their ver field is
    // filled.
    QVector<versionInfo> versions;
    for (const QString &v : list) {
        versionInfo info;
        info.ver = v;
        versions << info;
    }
    QCOMPARE(CGlobalParam::getMaxVerSegCnt(versions), expected);
}

void TestGlobalParam::getSizeStr_data()
{
    QTest::addColumn<int>("kb");
    QTest::addColumn<QString>("expected");
    // Input is in kilobytes. Values below 1048576 print as megabytes with two decimals, so 1048575
    // rounds up to 1024.00MB; from 1048576 on, as gigabytes.
    QTest::newRow("512") << 512 << "0.50MB";
    QTest::newRow("1536") << 1536 << "1.50MB";
    QTest::newRow("2048") << 2048 << "2.00MB";
    QTest::newRow("12800") << 12800 << "12.50MB";
    QTest::newRow("1048575") << 1048575 << "1024.00MB";
    QTest::newRow("1048576") << 1048576 << "1.00GB";
    QTest::newRow("0") << 0 << "0.00MB";
}

void TestGlobalParam::getSizeStr()
{
    QFETCH(int, kb);
    QFETCH(QString, expected);
    QCOMPARE(CGlobalParam::getSizeStr(kb), expected);
}

void TestGlobalParam::aesDecrypt_data()
{
    QTest::addColumn<QString>("cipher");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray k16 = "0123456789abcdef";
    // Ciphertext is handed over as base64 text, the form aesDecrypt takes.
    const auto enc = [](const QByteArray &plain, const QByteArray &keyText) {
        return QString::fromLatin1(ecbEncrypt(plain, keyBytes(keyText)).toBase64());
    };
    // A validate code of eight characters carries eight padding bytes of 0x08.
    QTest::newRow("validate code") << enc("Ab3dE6gH", k16) << QString(k16) << QByteArray("Ab3dE6gH");
    // Key bytes past the sixteenth are ignored.
    QTest::newRow("key beyond 16 bytes ignored") << enc("Ab3dE6gH", k16) << QString(k16 + "TAIL") << QByteArray("Ab3dE6gH");
    // A shorter key is zero-padded to 16 bytes, so encrypting with keyBytes of the same text
    // matches.
    QTest::newRow("short key zero padded") << enc("Ab3dE6gH", "key") << QString("key") << QByteArray("Ab3dE6gH");
    // The cut is on UTF-8 bytes: each of these characters takes three bytes, so byte 16 falls
    // inside the sixth character. Both strings share those first 16 bytes.
    QTest::newRow("multi-byte key cut at 16 bytes") << enc("Ab3dE6gH", QString("密钥密钥密钥x").toUtf8())
                                                    << QString("密钥密钥密钥xyz") << QByteArray("Ab3dE6gH");
    // Decrypted text is cut at the first line feed, leaving line1.
    QTest::newRow("cut before line feed") << enc("line1\nline2xx", k16) << QString(k16) << QByteArray("line1");
    // Padding other than the eight-byte kind noted above is returned as it is: twelve characters
    // leave four 0x04 bytes.
    QTest::newRow("other padding stays") << enc("ABCDEFGHIJKL", k16) << QString(k16)
                                         << QByteArray("ABCDEFGHIJKL\x04\x04\x04\x04");
    // Only the first 16-byte block is decrypted; the last four of the twenty characters are
    // dropped.
    QTest::newRow("only the first block") << enc("0123456789ABCDEFGHIJ", k16) << QString(k16)
                                          << QByteArray("0123456789ABCDEF");
    // Output also ends at the first zero byte.
    QTest::newRow("stops at a zero byte") << enc(QByteArray("abc\0def", 7), k16) << QString(k16) << QByteArray("abc");
    // An empty key, an empty cipher, base64 decoding to only 15 bytes, and text that is not base64
    // all give an empty array.
    QTest::newRow("empty key") << enc("Ab3dE6gH", k16) << QString() << QByteArray();
    QTest::newRow("empty cipher") << QString() << QString(k16) << QByteArray();
    QTest::newRow("less than a block") << QString::fromLatin1(QByteArray(15, 'x').toBase64()) << QString(k16)
                                       << QByteArray();
    QTest::newRow("not base64 at all") << QString("%%%%") << QString(k16) << QByteArray();
}

void TestGlobalParam::aesDecrypt()
{
    QFETCH(QString, cipher);
    QFETCH(QString, key);
    QFETCH(QByteArray, expected);
    QCOMPARE(CGlobalParam::aesDecrypt(cipher, key), expected);
}

void TestGlobalParam::getXmlNodeText_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // The repeated alarm_msic_on shows which of two same-named children is read; rec_folder sits
    // one level down inside group.
    const QByteArray cfg = "<?xml version=\"1.0\"?>\n<Configure><snap_folder>/s</snap_folder>"
                           "<alarm_msic_on>1</alarm_msic_on><alarm_msic_on>0</alarm_msic_on>"
                           "<group><rec_folder>/r</rec_folder></group></Configure>";
    QTest::newRow("first of two") << cfg << "alarm_msic_on" << "1";
    QTest::newRow("direct child") << cfg << "snap_folder" << "/s";
    // Only children of the root element are searched, so rec_folder inside group is not found.
    QTest::newRow("grandchild not examined") << cfg << "rec_folder" << "";
    QTest::newRow("case-sensitive") << cfg << "Snap_folder" << "";
    // A document that fails to parse, and a file that does not exist, both give an empty string.
    QTest::newRow("not well-formed") << QByteArray("<Configure><a>1</Configure>") << "a" << "";
    QTest::newRow("missing file") << QByteArray() << "a" << "";
}

void TestGlobalParam::getXmlNodeText()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.path() + "/global_cfg.cfg";
    // Empty content means the file is never created, which the missing-file row relies on.
    if (!content.isEmpty())
        writeFile(path, content);
    QCOMPARE(CGlobalParam::getXmlNodeText(name, path), expected);
}

void TestGlobalParam::configFileIsReadFreshEveryCall()
{
    // Config.ini is expected beside the executable, and g_strConfigPath must hold this path after
    // the first read.
    const QString path = QCoreApplication::applicationDirPath() + "/Config.ini";
    QFile::remove(path);
    // With no file present, the default passed in is returned.
    QCOMPARE(CGlobalParam::getCfgValue("Login/ServUrl", "https://default").toString(), QString("https://default"));
    QCOMPARE(CGlobalParam::g_strConfigPath, path);

    writeFile(path, "[Login]\nServUrl=https://one.example:1\n");
    QCOMPARE(CGlobalParam::getCfgValue("Login/ServUrl", "x").toString(), QString("https://one.example:1"));
    // A key missing from an existing file still falls back to the default passed in.
    QCOMPARE(CGlobalParam::getCfgValue("Login/DcLogUrl", "https://dc").toString(), QString("https://dc"));
    // Qt notices an edit by the file's time and size; this one changes the size
    // so that it is seen even within the same millisecond.
    writeFile(path, "[Login]\nServUrl=https://two.example:22\n");
    QCOMPARE(CGlobalParam::getCfgValue("Login/ServUrl", "x").toString(), QString("https://two.example:22"));

    // The write reaches the file at once. The non-ASCII value must read back unchanged, and
    // ServUrl, set before, must survive the write.
    CGlobalParam::setCfgValue("Login/OpenAuthUrl", "https://auth.example/服务");
    QVERIFY(readFile(path).contains("OpenAuthUrl="));
    QCOMPARE(CGlobalParam::getCfgValue("Login/OpenAuthUrl").toString(), QString("https://auth.example/服务"));
    QCOMPARE(CGlobalParam::getCfgValue("Login/ServUrl").toString(), QString("https://two.example:22"));
    QFile::remove(path);
}

// The three service addresses carry passwords and tokens: anything but an
// https address reads as no address; other keys are read as written.
void TestGlobalParam::serviceAddressesAreHttpsOnly_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("kept");
    QTest::newRow("https") << "Login/ServUrl" << "https://cloud.example:8443" << true;
    QTest::newRow("https in capitals") << "Login/OpenAuthUrl" << "HTTPS://auth.example/openauth" << true;
    QTest::newRow("http") << "Login/ServUrl" << "http://cloud.example:8443" << false;
    QTest::newRow("http statistics") << "Login/DcLogUrl" << "http://cloud.example/dclog" << false;
    QTest::newRow("http open authorisation") << "Login/OpenAuthUrl" << "http://cloud.example/openauth" << false;
    QTest::newRow("web socket") << "Login/ServUrl" << "ws://cloud.example" << false;
    QTest::newRow("file") << "Login/ServUrl" << "file:///etc/passwd" << false;
    QTest::newRow("no scheme") << "Login/ServUrl" << "cloud.example:8443" << false;
    QTest::newRow("no host") << "Login/ServUrl" << "https:///api" << false;
    // The https rule matches the key regardless of letter case, so this http value also reads as
    // empty.
    QTest::newRow("key case differs") << "login/servurl" << "http://cloud.example" << false;
    // Any other key passes through, even with a value that is no address.
    QTest::newRow("other key") << "Module/LiveStreamHelper" << "http://not-an-address" << true;
}

void TestGlobalParam::serviceAddressesAreHttpsOnly()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, kept);
    const QString path = QCoreApplication::applicationDirPath() + "/Config.ini";
    // Builds a one-key file from the key: Login/ServUrl with value v becomes "[Login]" then
    // "ServUrl=v".
    writeFile(path, "[" + key.section('/', 0, 0).toUtf8() + "]\n" + key.section('/', 1).toUtf8() + "=" +
                        value.toUtf8() + "\n");
    // A rejected address reads as an empty string, not as the default passed in.
    QCOMPARE(CGlobalParam::getCfgValue(key, "https://default.example").toString(), kept ? value : QString());
    // The file is removed first, so the next read can only return its default.
    QFile::remove(path);
    // The built-in defaults pass the same rule.
    QVERIFY(CGlobalParam::isHttpsUrl(CGlobalParam::getCfgValue(key, CGlobalParam::kDefServUrl).toString()));
}

void TestGlobalParam::configWriteNeverFollowsALink()
{
    const QString path = QCoreApplication::applicationDirPath() + "/Config.ini";
    QTemporaryDir outside;
    const QString victim = outside.path() + "/victim.ini";
    writeFile(victim, "[Login]\nServUrl=https://victim.example\n");
    QFile::remove(path);
    // Config.ini is replaced by a link to a file outside. The write must leave the target's bytes
    // unchanged and the link in place.
    QVERIFY(QFile::link(victim, path));
    CGlobalParam::setCfgValue("Login/OpenAuthUrl", "https://changed.example");
    QCOMPARE(readFile(victim), QByteArray("[Login]\nServUrl=https://victim.example\n"));
    QVERIFY(QFileInfo(path).isSymLink());
    QFile::remove(path);

    // A file of our own is written, its other keys kept.
    writeFile(path, "[Login]\nServUrl=https://one.example\n");
    CGlobalParam::setCfgValue("Login/OpenAuthUrl", "https://changed.example");
    QCOMPARE(CGlobalParam::getCfgValue("Login/OpenAuthUrl").toString(), QString("https://changed.example"));
    QCOMPARE(CGlobalParam::getCfgValue("Login/ServUrl").toString(), QString("https://one.example"));
    QFile::remove(path);
}

void TestGlobalParam::fileSearchStaysInsideTheTree()
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/tree";
    writeFile(root + "/a.txt", "a");
    writeFile(root + "/sub/deeper/c.txt", "c");
    writeFile(tmp.path() + "/outside/keep.txt", "k");
    QVERIFY(QFile::link(tmp.path() + "/outside", root + "/link"));
    QVERIFY(QFile::link(root, root + "/sub/loop"));

    // imdIfHasFie looks only at files directly in the folder, with the name matched exactly,
    // letter case included.
    QVERIFY(CGlobalParam::imdIfHasFie(root, "a.txt"));
    QVERIFY(!CGlobalParam::imdIfHasFie(root, "A.txt"));
    QVERIFY(!CGlobalParam::imdIfHasFie(root, "c.txt"));
    // A folder of that name does not count as a found file.
    QVERIFY(!CGlobalParam::imdIfHasFie(root, "sub"));
    // Only an entry of the folder itself, whatever the name says.
    QVERIFY(!CGlobalParam::imdIfHasFie(root, "sub/deeper/c.txt"));
    // A name climbing out with .. or going through the link to an outside folder is not found
    // either.
    QVERIFY(!CGlobalParam::imdIfHasFie(root + "/sub", "../a.txt"));
    QVERIFY(!CGlobalParam::imdIfHasFie(root, "link/keep.txt"));
    QVERIFY(!CGlobalParam::imdIfHasFie(root, ""));
    // ifHasFie searches every subfolder and accepts backslash separators. It does not pass through
    // the links: keep.txt behind link is not found, and the call still ends despite sub/loop
    // pointing back at root.
    QVERIFY(CGlobalParam::ifHasFie(root, "c.txt"));
    QVERIFY(CGlobalParam::ifHasFie(QString(root).replace('/', '\\'), "c.txt"));
    QVERIFY(!CGlobalParam::ifHasFie(root, "keep.txt"));
    QVERIFY(!CGlobalParam::ifHasFie(root, "nothing.txt"));
}

// The name searched for is the main process name of the cloud's application
// list: the log shows it bounded, whatever the cloud sent.
void TestGlobalParam::fileSearchLogsANameInPart()
{
    QTemporaryDir tmp;
    // The name is 7 + 3000 + 4 = 3011 characters, all ASCII, so 3011 bytes as well.
    const QString strName = QStringLiteral("Huddlex") + QString(3000, QLatin1Char('x')) + QStringLiteral(".exe");
    QVERIFY(!CGlobalParam::imdIfHasFie(tmp.path(), strName));
    QVERIFY(!CGlobalParam::ifHasFie(tmp.path(), strName));
    // The log is flushed so that both search lines are on disk before the log file is read.
    scribo::flush();
    QFile log(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Only lines naming this test's temporary folder count, which keeps out lines from other
    // tests; each of the two searches must write one.
    int nSeen = 0;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (!line.contains("IfHasFie dir:") && !line.contains("ifHasFie dir:"))
            continue;
        if (!line.contains(tmp.path().toUtf8()))
            continue;
        ++nSeen;
        // Each line must stay below 1000 bytes, though the name alone is 3011.
        QVERIFY2(line.size() < 1000, line.left(200).constData());
        QVERIFY2(line.contains("(3011 bytes)"), line.left(400).constData());
    }
    QCOMPARE(nSeen, 2);
}

void TestGlobalParam::deleDirRemovesTheTreeButNothingBeyondALink()
{
    // An empty path is refused with false.
    QVERIFY(!CGlobalParam::deleDir(QString()));

    QTemporaryDir tmp;
    const QString root = tmp.path() + "/tree";
    writeFile(root + "/a.txt", "a");
    writeFile(root + "/.hidden", "h");
    writeFile(root + "/sub/b.txt", "b");
    writeFile(root + "/sub/deeper/c.txt", "c");
    QVERIFY(QDir().mkpath(root + "/sub/empty/emptier"));
    writeFile(root + "/ro/readonly.txt", "r");
    // The file is made read-only; what happens to it depends on whether the running user may still
    // write it, checked below.
    QVERIFY(QFile::setPermissions(root + "/ro/readonly.txt", QFile::ReadOwner | QFile::ReadUser));
    writeFile(tmp.path() + "/outside/keep.txt", "k");
    // Two links lead outside the tree, one to a folder and one to a file; only the links may go,
    // never what they point to.
    QVERIFY(QFile::link(tmp.path() + "/outside", root + "/sub/dirlink"));
    QVERIFY(QFile::link(tmp.path() + "/outside/keep.txt", root + "/filelink"));

    // This is read before deleDir runs, since afterwards the file may be gone.
    const bool readOnlyIsWritable = QFileInfo(root + "/ro/readonly.txt").isWritable();  // true for the superuser

    QVERIFY(CGlobalParam::deleDir(root));

    QCOMPARE(treeOf(tmp.path() + "/outside"), QStringList{"keep.txt"});
    QCOMPARE(readFile(tmp.path() + "/outside/keep.txt"), QByteArray("k"));
    // What the program may not write is left where it is, with the folders that hold it.
    if (readOnlyIsWritable)
        QVERIFY(!QFileInfo::exists(root));
    else
        QCOMPARE(treeOf(root), QStringList({"ro/", "ro/readonly.txt"}));

    // A folder holding only empty folders goes completely; "\" is accepted.
    QVERIFY(QDir().mkpath(tmp.path() + "/hollow/x/y"));
    QVERIFY(QDir().mkpath(tmp.path() + "/hollow/z"));
    QVERIFY(CGlobalParam::deleDir(QString(tmp.path() + "/hollow").replace('/', '\\')));
    QVERIFY(!QFileInfo::exists(tmp.path() + "/hollow"));

    // The folder handed over is itself a link: only the link goes.
    QVERIFY(QFile::link(tmp.path() + "/outside", tmp.path() + "/rootlink"));
    // Given a link, deleDir reports true and removes only the link; the folder it pointed to keeps
    // keep.txt.
    QVERIFY(CGlobalParam::deleDir(tmp.path() + "/rootlink"));
    QVERIFY(!QFileInfo(tmp.path() + "/rootlink").isSymLink());
    QCOMPARE(treeOf(tmp.path() + "/outside"), QStringList{"keep.txt"});
}

// A file that is listed (readable and writable) inside a folder that refuses
// its removal: the walk must give up on it and still end.
static bool lockedFolderCase(const QString &base)
{
    const QString root = base + "/tree";
    if (!QDir().mkpath(root + "/locked"))
        return false;
    for (const QString &name : {QString("/locked/stuck.txt"), QString("/free.txt")}) {
        QFile f(root + name);
        if (!f.open(QIODevice::WriteOnly))
            return false;
    }
    // Without write permission on locked, stuck.txt stays listed but cannot be unlinked.
    QFile::setPermissions(root + "/locked", QFile::ReadOwner | QFile::ExeOwner);
    const bool result = CGlobalParam::deleDir(root);
    const bool stuckStays = QFileInfo::exists(root + "/locked/stuck.txt");
    const bool freeGone = !QFileInfo::exists(root + "/free.txt");
    // Write permission comes back so that the temporary folder can be cleaned up later.
    QFile::setPermissions(root + "/locked", QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    // Passes only when deleDir reports true, the stuck file remains, and free.txt beside it is
    // gone.
    return result && stuckStays && freeGone;
}

void TestGlobalParam::deleDirEndsWhenSomethingCannotBeRemoved()
{
    QTemporaryDir tmp("/tmp/velorn-deledir-XXXXXX");
    QVERIFY(tmp.isValid());
    // For a user other than the superuser, the permission bits block the removal, so the case runs
    // right here.
    if (geteuid() != 0) {
        QVERIFY(lockedFolderCase(tmp.path()));
        return;
    }
    // The superuser may remove anything: run the case as an ordinary user in a child.
    QCOMPARE(chown(QFile::encodeName(tmp.path()).constData(), AnotherUser::kUid, AnotherUser::kGid), 0);
    // Permission bits do not stop the superuser, so the folder has been handed to
    // AnotherUser::kUid and kGid, and a forked child runs the case under those ids.
    const pid_t pid = fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        // The group is changed first, since after setuid the process may no longer change it; exit
        // code 3 marks a failed switch.
        if (setgid(AnotherUser::kGid) != 0 || setuid(AnotherUser::kUid) != 0)
            _exit(3);
        _exit(lockedFolderCase(tmp.path()) ? 0 : 1);
    }
    int status = 0;
    QElapsedTimer clock;
    clock.start();
    // Polled without blocking, so a deleDir that never returns is killed after 30 seconds and
    // fails the test instead of hanging the run.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (clock.elapsed() > 30000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            QFAIL("deleDir did not end");
        }
        QThread::msleep(20);
    }
    QVERIFY(WIFEXITED(status));
    // Code 3 means the child could not drop privileges, so the case is skipped rather than failed.
    if (WEXITSTATUS(status) == 3)
        QSKIP("cannot become an ordinary user here");
    QCOMPARE(WEXITSTATUS(status), 0);
}

void TestGlobalParam::copyFileInDirKeepsLayoutAndReplaces()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    // A missing source counts as success and creates no target folder.
    QVERIFY(CGlobalParam::copyFileInDir(tmp.path() + "/missing", dst));
    QVERIFY(!QFileInfo::exists(dst));

    writeFile(src + "/Velorn.exe", "new exe");
    writeFile(src + "/tavo/lib.so", "lib");
    writeFile(src + "/.hidden", "h");
    writeFile(src + "/.hdir/x.txt", "x");
    QVERIFY(QDir().mkpath(src + "/empty"));
    writeFile(tmp.path() + "/elsewhere/e.txt", "e");
    QVERIFY(QFile::link(tmp.path() + "/elsewhere", src + "/linkdir"));
    writeFile(dst + "/Velorn.exe", "old exe");
    writeFile(dst + "/keep.txt", "keep");

    // A backslash target path is accepted. The existing exe is replaced and keep.txt kept, while
    // hidden entries, the empty folder and the link to a folder are not copied.
    QVERIFY(CGlobalParam::copyFileInDir(src, QString(dst).replace('/', '\\')));
    QCOMPARE(treeOf(dst), QStringList({"Velorn.exe", "keep.txt", "tavo/", "tavo/lib.so"}));
    QCOMPARE(readFile(dst + "/Velorn.exe"), QByteArray("new exe"));
    QCOMPARE(readFile(dst + "/tavo/lib.so"), QByteArray("lib"));
}

void TestGlobalParam::copyFileInDirStopsAtAnUnremovableTarget()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    writeFile(src + "/a.txt", "a");
    writeFile(src + "/b.txt", "b");
    // A non-empty folder where a file should go cannot be deleted, not even by the superuser.
    writeFile(dst + "/b.txt/inside", "i");
    // The call reports false, and the folder standing in the file's place is left as it was.
    QVERIFY(!CGlobalParam::copyFileInDir(src, dst));
    QVERIFY(QFileInfo(dst + "/b.txt").isDir());
}

void TestGlobalParam::pixmapsAreCutRound()
{
    QImage red(40, 40, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const QPixmap source = QPixmap::fromImage(red);

    // A null pixmap gives a null result.
    QVERIFY(CGlobalParam::getMaskPixmap(QPixmap(), 10).isNull());
    // The result is a square twice the radius wide, 30 by 30 from a 40 by 40 source, with
    // transparent corners and an opaque centre and top middle.
    const QImage masked = CGlobalParam::getMaskPixmap(source, 15).toImage();
    QCOMPARE(masked.size(), QSize(30, 30));
    QCOMPARE(QColor(masked.pixel(15, 15)), QColor(Qt::red));
    QCOMPARE(qAlpha(masked.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(masked.pixel(29, 29)), 0);
    QCOMPARE(qAlpha(masked.pixel(15, 1)), 255);

    QVERIFY(CGlobalParam::getRoundPixmap(QPixmap(), 10).isNull());
    // The source size is kept, 40 by 30; only the corners of radius 10 become transparent, and the
    // edge midpoints stay opaque.
    const QImage rounded = CGlobalParam::getRoundPixmap(QPixmap::fromImage(red.copy(0, 0, 40, 30)), 10).toImage();
    QCOMPARE(rounded.size(), QSize(40, 30));
    QCOMPARE(qAlpha(rounded.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(rounded.pixel(39, 29)), 0);
    QCOMPARE(QColor(rounded.pixel(20, 15)), QColor(Qt::red));
    QCOMPARE(qAlpha(rounded.pixel(20, 0)), 255);
    QCOMPARE(qAlpha(rounded.pixel(0, 15)), 255);
}

QTEST_MAIN(TestGlobalParam)
#include "tst_velorn_globalparam.moc"
