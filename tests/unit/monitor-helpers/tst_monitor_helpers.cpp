// Monitor's helper functions: folders and files, INI files, text helpers,
// programs started without a shell, and the one-block decryption.
#include "Win32Helper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>

// Each private slot is one test function that QTest runs by itself, and a slot ending in _data
// fills the row table for the slot of the same name.
class TestMonitorHelpers : public QObject
{
    Q_OBJECT
private slots:
    void createMultiDir_data();
    void createMultiDir();
    void fileTests();
    void iniFiles();
    void copyFileByBlocks();
    void textHelpers();
    void wrapAndReplaceNeverLoop_data();
    void wrapAndReplaceNeverLoop();
    void speedText_data();
    void speedText();
    void timeTexts();
    void windowsOnlyFacilitiesFail();
    void runWithFileUsesNoShell();
    void aesBase64Decrypt();
};

// Each row gives a path below a fresh temporary folder, the expected return value and the folders
// that must exist afterwards. A last part such as report.txt is not made as a folder and the call
// returns false, though its parent folders are still made. A dot inside a middle part such as
// ver1.2 is still made as a folder. Backslashes count as separators, and a trailing separator is
// ignored.
void TestMonitorHelpers::createMultiDir_data()
{
    QTest::addColumn<QString>("path");      // below the temporary folder
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("made");
    QTest::newRow("three levels") << "x/y/z" << true << QStringList{"x", "x/y", "x/y/z"};
    QTest::newRow("file name") << "x/y/report.txt" << false << QStringList{"x", "x/y"};
    QTest::newRow("dot in a folder") << "x/ver1.2/logs" << true << QStringList{"x/ver1.2", "x/ver1.2/logs"};
    QTest::newRow("backslashes") << "data\\ver1.2\\logs" << true << QStringList{"data/ver1.2/logs"};
    QTest::newRow("trailing separator") << "t/u/" << true << QStringList{"t", "t/u"};
}

void TestMonitorHelpers::createMultiDir()
{
    QFETCH(QString, path);
    QFETCH(bool, result);
    QFETCH(QStringList, made);
    // A new temporary folder for each row keeps one row's folders from satisfying another row's
    // checks.
    QTemporaryDir dir;
    // Absolute paths, as the settings page passes them.
    QCOMPARE(CreateMultiDir((dir.path() + "/" + path).toLocal8Bit().constData()), result);
    for (const QString &m : made)
        QVERIFY2(QFileInfo(dir.path() + "/" + m).isDir(), qPrintable(m));
    // This runs on every row, so no path may ever leave report.txt behind as a folder or a file.
    QVERIFY(!QFile::exists(dir.path() + "/x/y/report.txt"));
    // A bare name is made in the current folder.
    const QString old = QDir::currentPath();
    // Moving the current folder makes the bare name "logs" land inside the temporary folder. The
    // old folder is restored before the check on the result.
    QDir::setCurrent(dir.path());
    QVERIFY(CreateMultiDir("logs"));
    QDir::setCurrent(old);
    QVERIFY(QFileInfo(dir.path() + "/logs").isDir());
    // A null path is expected to fail rather than create anything.
    QVERIFY(!CreateMultiDir(nullptr));
}

void TestMonitorHelpers::fileTests()
{
    // Writes a 3000-byte file and checks the path, size and space queries against that file and
    // its folder.
    QTemporaryDir dir;
    const QByteArray folder = dir.path().toLocal8Bit();
    const QByteArray file = (dir.path() + "/f.bin").toLocal8Bit();
    QFile f(dir.path() + "/f.bin");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(3000, 'a'));
    f.close();
    // The second argument decides whether a folder counts: with true only a file passes, so the
    // folder fails; with false the folder passes.
    QVERIFY(!IsFileExist(folder.constData(), true));
    QVERIFY(IsFileExist(folder.constData(), false));
    QVERIFY(IsFileExist(file.constData(), true));
    // The same path written with backslashes is expected to be found too.
    QVERIFY(IsFileExist(QByteArray(file).replace('/', '\\').constData(), true));
    QVERIFY(!IsFileExist(nullptr, false));
    QVERIFY(IsDirectory(folder.constData()));
    QVERIFY(!IsDirectory(file.constData()));
    // The 64-bit and 32-bit size queries must agree at 3000, and a null path gives 0.
    QCOMPARE(FileSize64(file.constData()), int64_t(3000));
    QCOMPARE(FileSize32(file.constData()), uint32_t(3000));
    QCOMPARE(FileSize64(nullptr), int64_t(0));
    QVERIFY(IsAbsolutePath(folder.constData()));
    QVERIFY(!IsAbsolutePath("rel/path"));
    // GetModuleDir is expected to end with "/", while GetModulePath is the full path of the
    // running test program.
    QCOMPARE(GetModuleDir(), (QCoreApplication::applicationDirPath() + "/").toStdString());
    QCOMPARE(GetModulePath(), QCoreApplication::applicationFilePath().toStdString());
    // The name helpers split on either separator. "a\\b/c.txt" gives the folder "a\\b" with no
    // trailing separator. With false, GetFileName drops only the last extension, so "c.tar.gz"
    // gives "c.tar", and GetFileExt gives "gz" without the dot.
    QCOMPARE(GetFileDir("a\\b/c.txt"), std::string("a\\b"));
    QCOMPARE(GetFileNamePart("a/b\\c.txt"), std::string("c.txt"));
    QCOMPARE(GetFileName("a/b/c.tar.gz", false), std::string("c.tar"));
    QCOMPARE(GetFileExt("a/b/c.tar.gz"), std::string("gz"));
    // The folder asked about need not exist yet, but an empty path is expected to fail.
    QVERIFY(HasFreeDiskSpace((dir.path() + "/not/yet").toLocal8Bit().constData(), 1));
    QVERIFY(!HasFreeDiskSpace("", 1));
    // Given with a trailing separator, DeleteDirTree removes the temporary folder itself along
    // with f.bin.
    QVERIFY(DeleteDirTree((dir.path() + "/").toLocal8Bit().constData()));
    QVERIFY(!QFile::exists(dir.path()));
}

void TestMonitorHelpers::iniFiles()
{
    // The name has no folder, and the test expects the file to land in the application folder held
    // in path.
    const char *file = "tst_monitor_helpers_configure.ini";
    const QString path = QCoreApplication::applicationDirPath() + "/" + file;
    // Removing any leftover first keeps an earlier run from satisfying the reads.
    QFile::remove(path);
    // Writes with a null section or a null key are expected to be ignored entirely, so no file
    // appears.
    WriteIniString(nullptr, "k", "v", file);
    WriteIniString("configure", nullptr, "v", file);
    QVERIFY(!QFile::exists(path));
    WriteIniString("configure", "global_logout", "1", file);
    // A null value still writes the key with empty text, so the later read returns "" and not the
    // default "def".
    WriteIniString("configure", "empty", nullptr, file);
    QCOMPARE(ReadIniInt("configure", "global_logout", 0, file), 1);
    QCOMPARE(ReadIniString("configure", "empty", "def", file), std::string());
    QCOMPARE(ReadIniString("configure", "absent", "def", file), std::string("def"));
    QCOMPARE(ReadIniInt("configure", "absent", 9, file), 9);
    // With a null section the default 4 comes back, even though the key exists under "configure".
    QCOMPARE(ReadIniInt(nullptr, "global_logout", 4, file), 4);
    QFile::remove(path);
}

void TestMonitorHelpers::copyFileByBlocks()
{
    // CopyFileByBlocks takes the destination first. It is expected to return 1 on success, -1 when
    // the source cannot be opened and 0 when the destination cannot be written.
    QTemporaryDir dir;
    const QString src = dir.path() + "/src.bin";
    QFile f(src);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray bytes;
    // The values i * 7 wrap within a char, giving zero and high bytes. A copy that stops at a zero
    // byte, drops a tail or reorders blocks would fail the compare.
    for (int i = 0; i < 2500; ++i)
        bytes += char(i * 7);
    f.write(bytes);
    f.close();
    const QString dst = dir.path() + "/dst.bin";
    QCOMPARE(CopyFileByBlocks(dst.toLocal8Bit().constData(), src.toLocal8Bit().constData()), 1);
    QFile d(dst);
    QVERIFY(d.open(QIODevice::ReadOnly));
    QCOMPARE(d.readAll(), bytes);
    QCOMPARE(CopyFileByBlocks(dst.toLocal8Bit().constData(), (dir.path() + "/none").toLocal8Bit().constData()), -1);
    // A destination folder that does not exist counts as a write failure (0), not a source failure
    // (-1).
    QCOMPARE(CopyFileByBlocks((dir.path() + "/no/dir/x").toLocal8Bit().constData(), src.toLocal8Bit().constData()),
             0);
    // A device that refuses every write.
    if (QFile::exists("/dev/full"))
        QCOMPARE(CopyFileByBlocks("/dev/full", src.toLocal8Bit().constData()), 0);
}

void TestMonitorHelpers::textHelpers()
{
    std::vector<std::string> parts{"keep"};
    // SplitString appends to the vector without clearing it, so "keep" stays first. Empty pieces
    // are dropped, including the one after the trailing comma.
    SplitString("a,,b,c,", parts, ',');
    QCOMPARE(parts, (std::vector<std::string>{"keep", "a", "b", "c"}));
    std::vector<int> ints;
    // A piece that is not a number becomes 0, not a skipped entry, so "1;x;-3" gives 1, 0, -3 with
    // positions kept.
    SplitToInts("1;x;-3", ints, ';');
    QCOMPARE(ints, (std::vector<int>{1, 0, -3}));
    std::map<std::string, std::string> json;
    // A numeric value is stored as its text ("2"). Only two entries come out, so the "url" pair,
    // whose value holds a colon, is not in the map.
    ParseFlatJson("{\"a\":\"1\",\"b\":2,\"url\":\"http://x\"}", json);
    QCOMPARE(json.size(), size_t(2));
    QCOMPARE(json["a"], std::string("1"));
    QCOMPARE(json["b"], std::string("2"));
    std::string t = "  a b  ";
    QCOMPARE(TrimSpaces(t), std::string("a b"));
    std::string blanks = "   ";
    QCOMPARE(TrimSpaces(blanks), std::string());
    // Empty text is not all digits.
    QVERIFY(IsAllDigits("0123"));
    QVERIFY(!IsAllDigits(""));
    QVERIFY(!IsAllDigits("12a"));
    QVERIFY(ContainsAnyChar("abc", "xc"));
    // The result is true when any character of the second text occurs in the first. Null text
    // gives false.
    QVERIFY(!ContainsAnyChar(nullptr, "x"));
    QVERIFY(HasIllegalNameChars("a%b"));
    QVERIFY(!HasIllegalNameChars("ab"));
    QCOMPARE(std::string(GetIllegalNameChars()), std::string("\\/:*?\"<|'%>"));
    // The 8-byte buffer passes and the 3-byte one is rejected.
    QVERIFY(IsMediaFileHeader(reinterpret_cast<const unsigned char *>("IMV4...."), 8));
    QVERIFY(!IsMediaFileHeader(reinterpret_cast<const unsigned char *>("IMV"), 3));
    // Characters are counted, not bytes: each of the two multi-byte characters counts once, plus
    // "a" and "b", giving 4.
    QCOMPARE(CountChars("中文ab"), 4);
    QVERIFY(IsBitSet(0x80000000u, 31));
    // Index 31 is the top bit of a 32-bit value. Index 32 lies outside it and gives false.
    QVERIFY(!IsBitSet(1, 32));
    // 1 h, 2 min, 3 s: 3600 + 120 + 3 = 3723.
    QCOMPARE(HmsToSeconds("1", "2", "3"), 3723);
}

void TestMonitorHelpers::wrapAndReplaceNeverLoop_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("out");
    QTest::newRow("replace") << "replace" << "a.b.c" << "." << "::" << "a::b::c";
    // After the text "aa" is put in, the scan goes on past it, so "aXa" becomes "aaXaa" once
    // instead of growing without end.
    QTest::newRow("replacement holds pattern") << "replace" << "aXa" << "a" << "aa" << "aaXaa";
    QTest::newRow("empty pattern") << "replace" << "abc" << "" << "x" << "abc";
    QTest::newRow("wrap even") << "wrap" << "abcdefgh" << "4" << "" << "abcd\r\nefgh";
    // An odd width rounds up to the next even one, so 3 acts as 4: ten letters give "abcd",
    // "efgh", "ij", joined by CRLF with none at the end.
    QTest::newRow("wrap odd rounds up") << "wrap" << "abcdefghij" << "3" << "" << "abcd\r\nefgh\r\nij";
    QTest::newRow("wrap short") << "wrap" << "abc" << "3" << "" << "abc";
    // A width of zero or below returns the text unchanged.
    QTest::newRow("wrap zero") << "wrap" << "abcdef" << "0" << "" << "abcdef";
    QTest::newRow("wrap negative") << "wrap" << "abcdef" << "-2" << "" << "abcdef";
}

void TestMonitorHelpers::wrapAndReplaceNeverLoop()
{
    QFETCH(QString, op);
    QFETCH(QString, in);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, out);
    std::string text = in.toStdString();
    if (op == "replace") {
        // ReplaceAll is expected to return -1 on every row, whether or not anything was replaced.
        QCOMPARE(ReplaceAll(text, a.toStdString(), b.toStdString()), -1);
        QCOMPARE(QString::fromStdString(text), out);
    } else {
        // Column a carries the width as text, and toInt turns it into the number WrapLines takes.
        QCOMPARE(QString::fromStdString(WrapLines(text, a.toInt())), out);
    }
}

void TestMonitorHelpers::speedText_data()
{
    // The exponent is a power of two. Below zero it gives the fraction 1/2^-e, so -2 gives "1/4".
    // Zero and above give 2^e followed by X, so 3 gives "8X".
    QTest::addColumn<int>("exponent");
    QTest::addColumn<QString>("text");
    QTest::newRow("-2") << -2 << "1/4";
    QTest::newRow("-1") << -1 << "1/2";
    QTest::newRow("0") << 0 << "1X";
    QTest::newRow("1") << 1 << "2X";
    QTest::newRow("3") << 3 << "8X";
}

void TestMonitorHelpers::speedText()
{
    QFETCH(int, exponent);
    QFETCH(QString, text);
    std::string s;
    SpeedText(s, exponent);
    QCOMPARE(QString::fromStdString(s), text);
}

void TestMonitorHelpers::timeTexts()
{
    // A leap-day time must survive parsing and every formatter unchanged.
    const int64_t t = ParseDateTime("2024-02-29 13:45:07");
    QCOMPARE(FormatDateTime(t), std::string("2024-02-29 13:45:07"));
    QCOMPARE(FormatTimeT(t), std::string("2024-02-29 13:45:07"));
    QCOMPARE(FormatShortDateTime(t), std::string("02-29 13:45:07"));
    QCOMPARE(FormatClockTime(t), std::string("13:45:07"));
    // The ISO parser drops the fraction ".123", and the ISO formatter always writes ".000Z".
    QCOMPARE(ParseIsoTime("2024-02-29T13:45:07.123Z"), t);
    QCOMPARE(FormatIsoTime(t), std::string("2024-02-29T13:45:07.000Z"));
    QCOMPARE(ParseIsoTime(""), int64_t(0));
    std::string iso = "keep";
    // A zero time leaves the output string as it was.
    FormatIsoTimeT(0, iso);
    QCOMPARE(iso, std::string("keep"));
    // The format takes six integers in this order: year, month, day, hour, minute, second.
    QCOMPARE(FormatLocalTime("%04d/%02d/%02d %02d-%02d-%02d", t), std::string("2024/02/29 13-45-07"));
    // The two clock reads may fall on either side of a second boundary, so a difference of one
    // second is allowed.
    QVERIFY(qAbs(GetNowMs() / 1000 - GetNowSec()) <= 1);
}

void TestMonitorHelpers::windowsOnlyFacilitiesFail()
{
    // Here each Windows-only helper must report failure and leave empty output. s starts as "x" to
    // show that ReadRegDefault clears it.
    std::string s = "x";
    QVERIFY(ReadRegDefault(nullptr, "Software", s) != 0);
    QCOMPARE(s, std::string());
    QVERIFY(!ReadRegString("Software", "v", s));
    QCOMPARE(GetShellOpenExe("http"), std::string());
    QCOMPARE(FindInstalledPlayer(), std::string());
    QVERIFY(!MakeSolidBrush(0xff));
    QVERIFY(!MakeUiFont(12));
    // "junk" in the buffer shows that GetNetbiosMacList writes the terminator at index 0 even when
    // it finds nothing.
    char buf[256] = "junk";
    QCOMPARE(GetNetbiosMacList(buf), 0);
    QCOMPARE(buf[0], '\0');
    // Mode 7 gives -1, while mode 0 gives 1.
    QCOMPARE(OpenMediaFile("x.png", nullptr, 7), -1);
    QCOMPARE(OpenMediaFile("x.png", nullptr, 0), 1); // no program: nothing starts
}

void TestMonitorHelpers::runWithFileUsesNoShell()
{
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    // With the current folder moved here, the relative files c and d that a shell would make from
    // the name would land where the checks below look.
    QDir::setCurrent(dir.path());
    // Through a shell this name would make the files c and d as well.
    const QString odd = dir.path() + "/a b;touch c $(touch d)";
    // A null file gives 0, while a null program gives 1.
    QCOMPARE(RunWithFile(nullptr, "/usr/bin/touch"), 0);
    QCOMPARE(RunWithFile(odd.toLocal8Bit().constData(), nullptr), 1);
    QCOMPARE(RunWithFile(odd.toLocal8Bit().constData(), "/usr/bin/touch"), 1);
    // The call may return before touch has finished, so the check polls for up to ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(odd), 10000);
    QVERIFY(!QFile::exists(dir.path() + "/c"));
    QVERIFY(!QFile::exists(dir.path() + "/d"));
    // A program that does not exist gives 0.
    QCOMPARE(RunWithFile("x", (dir.path() + "/no-such-program").toLocal8Bit().constData()), 0);
    QDir::setCurrent(old);
}

void TestMonitorHelpers::aesBase64Decrypt()
{
    // The lambda encrypts exactly one 16-byte block with AES-128 in ECB mode and no IV, then
    // returns it as base64. It makes the input that AesBase64Decrypt must undo.
    auto seal = [](const QByteArray &block, const QByteArray &key16) {
        unsigned char out[32];
        int n = 0;
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                           reinterpret_cast<const unsigned char *>(key16.constData()), nullptr);
        // With padding off, one 16-byte input gives exactly 16 bytes. With padding on, a full
        // extra block would be added.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out, &n, reinterpret_cast<const unsigned char *>(block.constData()), 16);
        EVP_CIPHER_CTX_free(ctx);
        return QByteArray(reinterpret_cast<const char *>(out), 16).toBase64().toStdString();
    };
    QByteArray key16("0123456789abcdef");
    // Validate codes arrive padded; the plain text ends before the padding.
    std::string sealed = seal(QByteArray("ABCDEFGH") + QByteArray(8, '\x08'), key16);
    QCOMPARE(AesBase64Decrypt(sealed, "0123456789abcdef"), std::string("ABCDEFGH"));
    // Only the first 16 key bytes count.
    QCOMPARE(AesBase64Decrypt(sealed, "0123456789abcdefEXTRA-KEY-TEXT-0123456789"), std::string("ABCDEFGH"));
    // A short key is padded with zero bytes.
    std::string shortKey = seal(QByteArray("line\nrest") + QByteArray(7, '\0'), QByteArray("k") + QByteArray(15, '\0'));
    QCOMPARE(AesBase64Decrypt(shortKey, "k"), std::string("line"));
    // Less than one block, nothing, or not base64: an empty result.
    QCOMPARE(AesBase64Decrypt(QByteArray(10, 'x').toBase64().toStdString(), "k"), std::string());
    QCOMPARE(AesBase64Decrypt("", "k"), std::string());
    QCOMPARE(AesBase64Decrypt("!!", "k"), std::string());
}

// The GUI-less main still creates a QCoreApplication, which the application-path calls in
// fileTests and iniFiles need.
QTEST_GUILESS_MAIN(TestMonitorHelpers)
#include "tst_monitor_helpers.moc"
