// The update library against the development cloud: downloads over verified
// https with their progress contract, refused packages, a disk that fills up
// while downloading or unpacking, cancelling, and installing unpacked
// versions; every road of an update, through the self-replacement program
// where it goes through it, under the umasks users have and in program
// folders their group may write.
#include "DevCloud.h"
#include "OwnGroups.h"
#include "Patchpilot.h"
#include "SmallDisk.h"
#include "ZipMaker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kApp = 7001;

QJsonObject version(const QString &strVer, const QJsonObject &extra = QJsonObject())
{
    QJsonObject obj{{QStringLiteral("ver"), strVer},
                    {QStringLiteral("payload"), QJsonObject{{QStringLiteral("data.txt"), QStringLiteral("data ") + strVer},
                                                            {QStringLiteral("sub/") + strVer + QStringLiteral(".txt"), strVer}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        obj.insert(it.key(), it.value());
    return obj;
}

// Folds a dotted version into the integer key the update library's maps use, each part taking two
// decimal digits. For example "1.0.3" gives ((0*100+1)*100+0)*100+3 = 10003, which is why the
// tests expect keys 10001 to 10003.
int verKey(const QString &strVer)
{
    int n = 0;
    for (const QString &strPart : strVer.split(QLatin1Char('.')))
        n = n * 100 + strPart.toInt();
    return n;
}

// Lists the regular and hidden files below strDir as sorted paths relative to it, so results
// compare directly with literal lists such as {"data.txt", "sub/1.0.1.txt"}. Directories
// themselves are not listed, so empty folders left behind do not show up.
QStringList filesBelow(const QString &strDir)
{
    QStringList out;
    QDirIterator it(strDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(strDir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Returns "<missing>" instead of an empty array when the file cannot be opened, so a missing file
// is told apart from an empty one in comparisons.
QByteArray read(const QString &strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every entry below strDir by its inode, links not followed.
QMap<QString, ino_t> entriesBelow(const QString &strDir)
{
    // Keyed by full path, so the result can be compared with a later call over the same tree.
    QMap<QString, ino_t> out;
    QDirIterator it(strDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString strPath = it.next();
        struct stat st;
        // Entries that vanish between the iteration and lstat are skipped rather than recorded.
        if (::lstat(QFile::encodeName(strPath).constData(), &st) == 0)
            out.insert(strPath, st.st_ino);
    }
    return out;
}

// What appeared or was replaced below strDir since before, that its group
// or everyone else may write.
QStringList openSince(const QString &strDir, const QMap<QString, ino_t> &before)
{
    // Compares a fresh snapshot with before. A path whose inode differs from the recorded one, or
    // that has no entry in before, counts as written since. Only those with a group- or
    // other-write bit are reported, each with its permission bits in octal, for example "…/res
    // (0775)".
    QStringList out;
    const QMap<QString, ino_t> now = entriesBelow(strDir);
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
        struct stat st;
        // lstat again to read the mode, not following links, so a link's own mode is what counts.
        if (before.value(it.key()) != it.value() && ::lstat(QFile::encodeName(it.key()).constData(), &st) == 0
            && (st.st_mode & (S_IWGRP | S_IWOTH)))
            out << QStringLiteral("%1 (%2)").arg(it.key()).arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    return out;
}

// The process's umask for as long as it lives.
struct Umask
{
    // The previous mask is kept so the destructor can restore it. Child processes started while an
    // instance lives inherit the mask, because umask is a process attribute.
    explicit Umask(int nMask) : old(::umask(mode_t(nMask))) {}
    ~Umask() { ::umask(old); }
    const mode_t old;
};

// Argument 0 of sigTskStt is the task id and argument 1 the taskState, which must be registered as
// a metatype for value<taskState>() to return it.
taskState stateAt(const QSignalSpy &spy, int i)
{
    return spy.at(i).at(1).value<taskState>();
}

} // namespace

// Each test drives a Patchpilot against the development cloud. The cloud is reset before every
// test, and m_prog serves as the program folder for the default configuration.
class TestPatchpilotCloud : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void downloadsInOrderAndReportsTheEndOnce();
    void redirectOnTheServiceHostIsFollowed();
    void fullPackageGivesItsInstaller();
    void refusedPackages_data();
    void refusedPackages();
    void fullDiskIsToldApart_data();
    void fullDiskIsToldApart();
    void cancelRemovesWhatWasFetched();
    void fiveAtOnce();
    void installsUnpackedVersions();
    void installRefusesForeignFolders();
    void mainProgramGoesToTheSelfReplacement();
    void ownFoldersUnderAnyUmask_data();
    void ownFoldersUnderAnyUmask();

private:
    // Posts the versions to the cloud's "versions" control for one application and returns the
    // cloud's answer, which carries the packageUrl and fileSize the downloads need.
    QJsonArray offer(const QJsonArray &versions, int nAppId = kApp);
    // Turns the cloud's answer into a download task of type 2, one versionInfo per offer, keyed by
    // verKey.
    taskInfo downloadTask(const QJsonArray &offers, int nAppId = kApp);
    // Runs a task to its end; returns the reports.
    QList<taskState> runToEnd(Patchpilot &pilot, taskInfo &task, const QMap<int, QString> &mapDirs = {});
    // Gives a pilot the program folder, the only host it may fetch from, and the cloud's signing
    // key.
    void configure(Patchpilot &pilot);

    DevCloud m_cloud;
    // Removed with its contents when the test object is destroyed.
    QTemporaryDir m_prog;

public:
    // Public so main can set it. It records whether the process got a mount namespace of its own,
    // which the full-disk test needs.
    bool m_bOwnMounts = false;
};

// The signing key must be present: every download checks the package's signature against it.
void TestPatchpilotCloud::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(!m_cloud.signKey().isEmpty());
}

// Each test starts from a cloud with no injected failures or offers, and without the UpDownload
// folder under the program folder.
void TestPatchpilotCloud::init()
{
    QVERIFY(m_cloud.reset());
    QDir(m_prog.filePath(QStringLiteral("UpDownload"))).removeRecursively();
}

void TestPatchpilotCloud::configure(Patchpilot &pilot)
{
    pilot.setProgramDir(m_prog.path());
    pilot.setAllowedHosts({QStringLiteral("127.0.0.1")});
    // The cloud hands the key out as base64 text; the pilot takes the raw bytes.
    pilot.setSignKey(QByteArray::fromBase64(m_cloud.signKey().toLatin1()));
}

// The answer's "versions" array is empty if the cloud gives none back, which downloadTask turns
// into a task with no versions.
QJsonArray TestPatchpilotCloud::offer(const QJsonArray &versions, int nAppId)
{
    const QJsonObject answer = m_cloud.control(QStringLiteral("versions"),
                                               {{QStringLiteral("appId"), nAppId}, {QStringLiteral("versions"), versions}});
    return answer.value(QStringLiteral("versions")).toArray();
}

// Only the fields a download needs are taken from the offer; the package address comes from the
// cloud, so tests can edit it before the task is built.
taskInfo TestPatchpilotCloud::downloadTask(const QJsonArray &offers, int nAppId)
{
    taskInfo task;
    task.nTaskType = 2;
    task.nAppId = nAppId;
    for (const QJsonValue &value : offers) {
        const QJsonObject o = value.toObject();
        versionInfo v;
        v.ver = o.value(QStringLiteral("ver")).toString();
        v.packageUrl = o.value(QStringLiteral("packageUrl")).toString();
        v.fileSize = o.value(QStringLiteral("fileSize")).toInt();
        v.isFullPackage = o.value(QStringLiteral("isFullPackage")).toInt();
        v.appId = nAppId;
        // A QMap keyed by verKey, so the versions are held in ascending order whatever order the
        // cloud listed them in.
        task.mapVerAndInfo.insert(verKey(v.ver), v);
    }
    return task;
}

// Starts the task and waits up to 30 seconds for an end report, then returns every report for this
// task's id, in order. If anything is reported synchronously, or no end arrives, a single state of
// -999 is returned instead so every end check fails.
QList<taskState> TestPatchpilotCloud::runToEnd(Patchpilot &pilot, taskInfo &task, const QMap<int, QString> &mapDirs)
{
    // The spy is attached before startTask so no report can be missed.
    QSignalSpy spy(&pilot, &Patchpilot::sigTskStt);
    pilot.startTask(task, mapDirs);
    // Nothing is reported from inside the call.
    taskState none;
    none.nProcState = -999; // stands for "no end": fails every check of an end
    none.strStateText = QStringLiteral("no end reported");
    // Reports are only expected from the event loop; one emitted inside startTask counts as a
    // failure here.
    if (spy.count() != 0)
        return {none};
    QList<taskState> out;
    // A report ends the task when its state is non-zero (failure), when the download is at 100
    // with version index 0 (download end), or when the install progress computed from the weights
    // reaches 100 (install end).
    auto ended = [&]() {
        for (int i = 0; i < spy.count(); ++i) {
            const taskState st = stateAt(spy, i);
            // Overall progress from the weights, guarded against a zero divisor. For example
            // weight 100, 3 versions, index 2 and version progress 50 give ((2-1)*100+50)*100/300
            // = 50.
            const int nProg = st.nVerWeight * st.nVerCnt > 0
                                  ? ((st.nCurVerIdx - 1) * st.nVerWeight + st.nVerProg) * 100 / (st.nVerWeight * st.nVerCnt)
                                  : 0;
            if (st.nProcState != 0 || (st.nDownProg == 100 && st.nCurVerIdx == 0) || nProg == 100)
                return true;
        }
        return false;
    };
    if (!QTest::qWaitFor(ended, 30000))
        return {none};
    QTest::qWait(100); // nothing may follow the end
    // The spy also sees other tasks' reports on the same pilot; only those with this task's id are
    // kept.
    for (int i = 0; i < spy.count(); ++i) {
        if (spy.at(i).at(0).toInt() == task.nTaskId)
            out << stateAt(spy, i);
    }
    return out;
}

void TestPatchpilotCloud::downloadsInOrderAndReportsTheEndOnce()
{
    Patchpilot pilot;
    configure(pilot);
    taskInfo task = downloadTask(offer({version(QStringLiteral("1.0.3")), version(QStringLiteral("1.0.1")),
                                        version(QStringLiteral("1.0.2"))}));
    const QList<taskState> reports = runToEnd(pilot, task);
    // startTask writes the id it assigned back into task, which is passed by reference; ids start
    // at 1 << 30 = 1073741824.
    QVERIFY(task.nTaskId >= (1 << 30));
    QVERIFY(!reports.isEmpty());
    // One end, last: the whole download at 100 with no version index and no
    // weight (nothing is installed yet); before it, progress below 100 whose
    // weights give the main window the same overall percentage.
    const taskState end = reports.last();
    QCOMPARE(end.nProcState, 0);
    QCOMPARE(end.nDownProg, 100);
    QCOMPARE(end.nCurVerIdx, 0);
    QCOMPARE(end.nVerCnt, 3);
    QCOMPARE(end.nVerWeight * end.nVerCnt, 0);
    int nLast = 0;
    int nLastIdx = 1;
    // Every report except the last must be below 100 and never go backwards, and the version index
    // must only rise, from 1 to at most 3.
    for (int i = 0; i + 1 < reports.size(); ++i) {
        const taskState &st = reports[i];
        QVERIFY(st.nDownProg < 100 && st.nDownProg >= nLast);
        nLast = st.nDownProg;
        QCOMPARE(st.nProcState, 0);
        QCOMPARE(st.nVerCnt, 3);
        QVERIFY(st.nVerWeight > 0 && st.nVerProg >= 0 && st.nVerProg < st.nVerWeight);
        QVERIFY(st.nCurVerIdx >= nLastIdx && st.nCurVerIdx <= 3);
        nLastIdx = st.nCurVerIdx;
        // The test checks that the percentage the main window would compute from index, weight and
        // version progress equals nDownProg. For example index 3, weight 100, version progress 40
        // and 3 versions give 240*100/300 = 80.
        const int nOverall = ((st.nCurVerIdx - 1) * st.nVerWeight + st.nVerProg) * 100 / (st.nVerWeight * st.nVerCnt);
        QCOMPARE(nOverall, st.nDownProg);
    }

    int nType = -1;
    // nType is an out parameter; it is set to -1 first so a call that leaves it alone is noticed.
    const QMap<int, QString> dirs = pilot.getMapVerDecpFleDir(task.nTaskId, nType);
    QCOMPARE(nType, 0);
    // Offered as 1.0.3, 1.0.1, 1.0.2 but returned in ascending key order, because the map is keyed
    // by verKey.
    QCOMPARE(dirs.keys(), (QList<int>{10001, 10002, 10003}));
    for (auto it = dirs.begin(); it != dirs.end(); ++it) {
        // The key's last two digits give the patch number: 10002 % 100 = 2, so that folder must
        // hold sub/1.0.2.txt.
        const QString strVer = QStringLiteral("1.0.%1").arg(it.key() % 100);
        QCOMPARE(filesBelow(it.value()), (QStringList{QStringLiteral("data.txt"), QStringLiteral("sub/") + strVer + QStringLiteral(".txt")}));
        QVERIFY(it.value().startsWith(pilot.downloadRoot() + QLatin1Char('/')));
        // Only the unpacked version stays, not the package.
        QCOMPARE(QDir(QFileInfo(it.value()).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("files")});
    }
    // By application id too (a new application's download is asked so).
    nType = -1;
    // Looking up by application id returns the same map as by task id while the task is held.
    QCOMPARE(pilot.getMapVerDecpFleDir(kApp, nType), dirs);

    // Releasing the task keeps its files.
    pilot.delOneTask(task.nTaskId);
    nType = -1;
    // After delOneTask the lookup by task id gives an empty map, while the folders stay on disk.
    QVERIFY(pilot.getMapVerDecpFleDir(task.nTaskId, nType).isEmpty());
    for (const QString &strDir : dirs)
        QVERIFY(QFileInfo(strDir).isDir());
}

void TestPatchpilotCloud::redirectOnTheServiceHostIsFollowed()
{
    Patchpilot pilot;
    configure(pilot);
    const QJsonArray offers = offer({version(QStringLiteral("1.0.1")), version(QStringLiteral("1.0.2"))});
    // The first address sends the client on to the second package's.
    const QString strFirst = QUrl(offers.at(0).toObject().value(QStringLiteral("packageUrl")).toString()).path();
    // The full address, scheme and host included, because it becomes the Location header of the
    // redirect.
    const QString strSecond = offers.at(1).toObject().value(QStringLiteral("packageUrl")).toString();
    QVERIFY(m_cloud.failNext(strFirst, QStringLiteral("status"), 1,
                             {{QStringLiteral("status"), 302},
                              {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Location"), strSecond}}}}));
    // Its size is the second's: the offer says so, so that only the address differs.
    QJsonArray moved = offers;
    QJsonObject first = moved.at(0).toObject();
    // The first offer takes the second package's size, so a size check against the offer passes
    // once the redirected bytes arrive.
    first.insert(QStringLiteral("fileSize"), offers.at(1).toObject().value(QStringLiteral("fileSize")));
    moved.replace(0, first);
    // The signature is fetched from the first address + ".sig"; it must be the second's.
    QVERIFY(m_cloud.failNext(strFirst + QStringLiteral(".sig"), QStringLiteral("status"), 1,
                             {{QStringLiteral("status"), 302},
                              {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Location"), strSecond + QStringLiteral(".sig")}}}}));
    // The task is built from the edited offers, so version 10001 points at the redirected address.
    taskInfo task = downloadTask(moved);
    const QList<taskState> reports = runToEnd(pilot, task);
    QCOMPARE(reports.last().nProcState, 0);
    QCOMPARE(reports.last().nDownProg, 100);
    int nType = -1;
    // Version 10001's folder holds the second package's content, which shows the redirect was
    // followed for both the package and its signature.
    QCOMPARE(read(pilot.getMapVerDecpFleDir(task.nTaskId, nType).value(10001) + QStringLiteral("/data.txt")),
             QByteArray("data 1.0.2"));
}

void TestPatchpilotCloud::fullPackageGivesItsInstaller()
{
    Patchpilot pilot;
    configure(pilot);
    // The extra key makes the cloud mark this version as a full package.
    QJsonObject full = version(QStringLiteral("2.0.0"), {{QStringLiteral("isFullPackage"), 1}});
    QJsonObject payload = full.value(QStringLiteral("payload")).toObject();
    // Adds the installer to the payload; the next case leaves it out.
    payload.insert(QStringLiteral("Setup.exe"), QStringLiteral("#!/bin/sh\n"));
    full.insert(QStringLiteral("payload"), payload);
    taskInfo task = downloadTask(offer({full}));
    QList<taskState> reports = runToEnd(pilot, task);
    QCOMPARE(reports.last().nProcState, 0);
    int nType = -1;
    const QMap<int, QString> dirs = pilot.getMapVerDecpFleDir(task.nTaskId, nType);
    // A full package reports type 1 and a single path, that of its installer inside the unpacked
    // files folder, instead of a folder per version.
    QCOMPARE(nType, 1);
    QCOMPARE(dirs.size(), 1);
    QVERIFY(dirs.first().endsWith(QLatin1String("/files/Setup.exe")));

    // A full package without its installer is of no use.
    taskInfo bare = downloadTask(offer({version(QStringLiteral("2.0.1"), {{QStringLiteral("isFullPackage"), 1}})}));
    reports = runToEnd(pilot, bare);
    QVERIFY(reports.last().nProcState != 0);
}

void TestPatchpilotCloud::refusedPackages_data()
{
    // Each row changes one thing about the second of two offered versions; the first always stays
    // valid.
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<QString>("url");       // replaces the package address: http, localhost, missing
    QTest::addColumn<QString>("failPath");  // a failure injected for the package ("" none, ".sig" its signature)
    QTest::addColumn<QString>("reason");    // what the report says, where it matters ("" not checked)
    // The package bytes are replaced outright, so the signature and size stay those the cloud
    // computes, but the content cannot be unpacked.
    QTest::newRow("not an archive") << QJsonObject{{"packageBase64", QString::fromLatin1(QByteArray("no zip at all").toBase64())}} << "" << "" << "";
    QTest::newRow("truncated") << QJsonObject{{"truncateAt", 100}, {"payload", QJsonObject{{"big.txt", QString(5000, 'x')}}}} << "" << "" << "";
    QTest::newRow("wrong size") << QJsonObject{{"fileSize", 40}} << "" << "" << "";
    // Sixty-four zero bytes as the signature; the check must refuse the package.
    QTest::newRow("bad signature") << QJsonObject{{"signatureBase64", QString::fromLatin1(QByteArray(64, '\0').toBase64())}} << "" << "" << "";
    QTest::newRow("no signature") << QJsonObject{} << "" << ".sig" << "no signature for the package: HTTP status 404, 0 bytes";
    // An error page where the signature should be is refused for its status, not its length.
    QTest::newRow("signature address answers 404 with a page")
        << QJsonObject{} << "" << ".sig:page" << "no signature for the package: HTTP status 404, 300 bytes";
    // Entries whose path leaves the unpack folder, by .. or by an absolute path, must refuse the
    // whole package.
    QTest::newRow("dot-dot") << QJsonObject{{"payload", QJsonObject{{"../x", "escape"}}}} << "" << "" << "";
    QTest::newRow("absolute path") << QJsonObject{{"payload", QJsonObject{{"/tmp/velorn-pp-abs", "abs"}}}} << "" << "" << "";
    QTest::newRow("link") << QJsonObject{{"links", QJsonObject{{"lnk", "/etc/passwd"}}}} << "" << "" << "";
    QTest::newRow("plain http") << QJsonObject{} << "http" << "" << "";
    QTest::newRow("host not the service's") << QJsonObject{} << "localhost" << "" << "";
    QTest::newRow("missing package") << QJsonObject{} << "missing" << "" << "";
    QTest::newRow("server error") << QJsonObject{} << "" << "package" << "";
    // The %1 is filled with the cloud's port when the failure is injected, so only the host or the
    // scheme differs from an allowed address.
    QTest::newRow("redirect to another host") << QJsonObject{} << "" << "redirect:https://localhost:%1/packages/x.zip" << "";
    QTest::newRow("redirect to http") << QJsonObject{} << "" << "redirect:http://127.0.0.1:%1/packages/x.zip" << "";
}

void TestPatchpilotCloud::refusedPackages()
{
    // The reason column is compared as a prefix of the final text; empty rows skip that check.
    QFETCH(QJsonObject, extra);
    QFETCH(QString, url);
    QFETCH(QString, failPath);
    QFETCH(QString, reason);
    // Two versions, so a refusal of the second must also remove the first, already fetched one.
    QJsonArray offers = offer({version(QStringLiteral("1.0.1")), version(QStringLiteral("1.0.2"), extra)});
    QJsonObject second = offers.at(1).toObject();
    QString strUrl = second.value(QStringLiteral("packageUrl")).toString();
    // The path is taken before the address is rewritten, so injected failures still target the
    // path the cloud serves.
    const QString strPath = QUrl(strUrl).path();
    if (url == QLatin1String("http"))
        strUrl.replace(QStringLiteral("https://"), QStringLiteral("http://"));
    else if (url == QLatin1String("localhost"))
        strUrl.replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    else if (url == QLatin1String("missing"))
        strUrl.replace(QStringLiteral(".zip"), QStringLiteral("-gone.zip"));
    second.insert(QStringLiteral("packageUrl"), strUrl);
    offers.replace(1, second);
    // A single injected failure per row, matched on the package path or on the path plus ".sig".
    if (failPath == QLatin1String(".sig"))
        QVERIFY(m_cloud.failNext(strPath + QStringLiteral(".sig"), QStringLiteral("status"), 1,
                                 {{QStringLiteral("status"), 404}, {QStringLiteral("body"), QString()}}));
    else if (failPath == QLatin1String(".sig:page"))
        QVERIFY(m_cloud.failNext(strPath + QStringLiteral(".sig"), QStringLiteral("status"), 1,
                                 {{QStringLiteral("status"), 404}, {QStringLiteral("body"), QString(300, 'x')}}));
    else if (failPath == QLatin1String("package"))
        QVERIFY(m_cloud.failNext(strPath, QStringLiteral("5xx")));
    else if (failPath.startsWith(QLatin1String("redirect:")))
        QVERIFY(m_cloud.failNext(strPath, QStringLiteral("status"), 1,
                                 {{QStringLiteral("status"), 302},
                                  {QStringLiteral("headers"),
                                   QJsonObject{{QStringLiteral("Location"), failPath.mid(9).arg(m_cloud.port())}}}}));

    Patchpilot pilot;
    configure(pilot);
    taskInfo task = downloadTask(offers);
    const QList<taskState> reports = runToEnd(pilot, task);
    QVERIFY(!reports.isEmpty());
    // A refusal ends with a non-zero state and a text saying why.
    QVERIFY(reports.last().nProcState != 0);
    QVERIFY(!reports.last().strStateText.isEmpty());
    if (!reason.isEmpty())
        QVERIFY2(reports.last().strStateText.startsWith(reason), qPrintable(reports.last().strStateText));
    // No report may look like a finished download, not even the last.
    for (const taskState &st : reports)
        QVERIFY(st.nDownProg < 100);
    // Nothing of the task stays, also not the version fetched before the refused one.
    QCOMPARE(filesBelow(pilot.downloadRoot()), QStringList());
    // The absolute-path row must not have written outside the download root.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/velorn-pp-abs")));
    int nType = -1;
    QVERIFY(pilot.getMapVerDecpFleDir(task.nTaskId, nType).isEmpty());
}

void TestPatchpilotCloud::fullDiskIsToldApart_data()
{
    QTest::addColumn<QJsonObject>("payload");
    // A package larger than the disk, and a small one that unpacks to more.
    QTest::newRow("while downloading") << QJsonObject{{"noise.txt", SmallDisk::incompressibleText(600 * 1024)}};
    // 2 << 20 = 2097152 zeros pack into a small archive but need the full size when unpacked, so
    // the disk fills only during unpacking.
    QTest::newRow("while unpacking") << QJsonObject{{"zeros.txt", QString(2 << 20, QLatin1Char('0'))}};
}

// The downloads' disk fills up: the task fails as a full disk, told apart
// from the other failures, its text names the file and the system's reason,
// and nothing of it stays.
void TestPatchpilotCloud::fullDiskIsToldApart()
{
    QFETCH(QJsonObject, payload);
    // Mounting needs the namespace entered in main before any thread starts.
    if (!m_bOwnMounts)
        QSKIP("a small disk needs a mount namespace of the test's own (root)");
    const QString strDisk = m_prog.filePath(QStringLiteral("small-disk"));
    // The small disk is mounted on a folder in the program folder and used as the download root.
    QVERIFY(SmallDisk::mount(strDisk, 256));
    Patchpilot pilot;
    configure(pilot);
    pilot.setDownloadRoot(strDisk);
    taskInfo task = downloadTask(offer({version(QStringLiteral("1.0.1"), {{"payload", payload}})}));
    const QList<taskState> reports = runToEnd(pilot, task);
    // value() gives a default taskState if no report arrived, so the checks below fail instead of
    // reading past the end.
    const taskState end = reports.value(reports.size() - 1);
    // Listed before unmounting, since afterwards the folder shows what lies beneath the mount.
    const QString strFiles = filesBelow(strDisk).join(QLatin1Char(' '));
    SmallDisk::unmount(strDisk);
    // kTaskFailDiskFull keeps a full disk apart from the other non-zero failure states; the text
    // is printed when the check fails.
    QVERIFY2(end.nProcState == kTaskFailDiskFull, qPrintable(QString::number(end.nProcState) + QLatin1Char(' ') + end.strStateText));
    QVERIFY2(end.strStateText.contains(strDisk + QLatin1Char('/')), qPrintable(end.strStateText));
    QVERIFY2(end.strStateText.contains(QLatin1String("No space left on device")), qPrintable(end.strStateText));
    QVERIFY2(strFiles.isEmpty(), qPrintable(strFiles));
}

void TestPatchpilotCloud::cancelRemovesWhatWasFetched()
{
    Patchpilot pilot;
    configure(pilot);
    const QJsonArray offers = offer({version(QStringLiteral("1.0.1")), version(QStringLiteral("1.0.2"))});
    // The second version is held back by the cloud while the first is already there.
    QVERIFY(m_cloud.failNext(QUrl(offers.at(1).toObject().value(QStringLiteral("packageUrl")).toString()).path(),
                             QStringLiteral("delay"), 1, {{QStringLiteral("seconds"), 5}}));
    taskInfo task = downloadTask(offers);
    QSignalSpy spy(&pilot, &Patchpilot::sigTskStt);
    pilot.startTask(task, {});
    // Waits until the first version is unpacked under 7001/<its folder>/files/data.txt, while the
    // second is still held back by the cloud's 5-second delay.
    QTRY_VERIFY_WITH_TIMEOUT(filesBelow(pilot.downloadRoot()).contains(QStringLiteral("7001/") +
                                 QDir(pilot.downloadRoot() + QStringLiteral("/7001")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0)
                                 + QStringLiteral("/files/data.txt")), 10000);
    QVERIFY(pilot.isDownloading(task.nTaskId));
    QCOMPARE(pilot.runningDownloads(), 1);
    // Cancelling takes effect at once: isDownloading and runningDownloads change before any event
    // is processed.
    pilot.cancelTask(task.nTaskId);
    QVERIFY(!pilot.isDownloading(task.nTaskId));
    QCOMPARE(pilot.runningDownloads(), 0);
    // No report may arrive after the cancel, checked over 300 ms.
    const int nBefore = spy.count();
    QTest::qWait(300);
    QCOMPARE(spy.count(), nBefore);
    QCOMPARE(filesBelow(pilot.downloadRoot()), QStringList());

    // Cancelled once every byte is there, while the package is checked and
    // unpacked: nothing is reported any more and nothing stays.
    QJsonObject big = version(QStringLiteral("1.0.3"));
    QJsonObject payload = big.value(QStringLiteral("payload")).toObject();
    // 400 extra files so that checking and unpacking take long enough to be cancelled in the
    // middle.
    for (int i = 0; i < 400; ++i)
        payload.insert(QStringLiteral("many/%1.txt").arg(i), QString::number(i).repeated(200));
    big.insert(QStringLiteral("payload"), payload);
    taskInfo unpacking = downloadTask(offer({big}));
    QSignalSpy late(&pilot, &Patchpilot::sigTskStt);
    // Cancels on the report where version progress is one below its weight, which the test reads
    // as every byte downloaded and unpacking still to come.
    connect(&pilot, &Patchpilot::sigTskStt, this, [&](int nTaskId, taskState st) {
        if (nTaskId == unpacking.nTaskId && st.nProcState == 0 && st.nVerProg == st.nVerWeight - 1)
            pilot.cancelTask(nTaskId);
    });
    pilot.startTask(unpacking, {});
    // Waits for the cancel made from the slot to take effect.
    QTRY_VERIFY_WITH_TIMEOUT(!pilot.isDownloading(unpacking.nTaskId), 10000);
    QCOMPARE(pilot.runningDownloads(), 0);
    const int nAtCancel = late.count();
    QTest::qWait(500);
    QCOMPARE(late.count(), nAtCancel);
    // None of the reports up to the cancel may say the download finished.
    for (const QList<QVariant> &args : late)
        QVERIFY(args.at(1).value<taskState>().nDownProg < 100);
    // Files may take a moment to be removed after this cancel, hence the retried comparison.
    QTRY_COMPARE_WITH_TIMEOUT(filesBelow(pilot.downloadRoot()), QStringList(), 5000);
    // Removes the cancelling slot before the next part uses a different pilot.
    disconnect(&pilot, &Patchpilot::sigTskStt, this, nullptr);

    // The program ending in the middle of a download leaves nothing either.
    const QString strRoot = pilot.downloadRoot();
    {
        // The pilot is destroyed at the end of this block while the second version is still
        // delayed.
        Patchpilot ending;
        configure(ending);
        QVERIFY(m_cloud.failNext(QUrl(offers.at(1).toObject().value(QStringLiteral("packageUrl")).toString()).path(),
                                 QStringLiteral("delay"), 1, {{QStringLiteral("seconds"), 5}}));
        taskInfo again = downloadTask(offers);
        ending.startTask(again, {});
        // Two files under /files/, the first version's data.txt and sub/1.0.1.txt, show the first
        // version has been unpacked.
        QTRY_VERIFY_WITH_TIMEOUT(filesBelow(strRoot).filter(QStringLiteral("/files/")).size() == 2, 10000);
    }
    // Destroying the pilot mid-download removes what it had fetched.
    QCOMPARE(filesBelow(strRoot), QStringList());
}

void TestPatchpilotCloud::fiveAtOnce()
{
    Patchpilot pilot;
    configure(pilot);
    QSignalSpy spy(&pilot, &Patchpilot::sigTskStt);
    QSet<int> ids;
    QList<taskInfo> tasks;
    for (int i = 0; i < 5; ++i)
        tasks << downloadTask(offer({version(QStringLiteral("1.0.1"))}, kApp + i), kApp + i);
    for (taskInfo &task : tasks) {
        pilot.startTask(task, {});
        ids.insert(task.nTaskId);
    }
    // Five distinct ids and five running downloads straight after starting: they run at once, not
    // queued one after another.
    QCOMPARE(ids.size(), 5);
    QCOMPARE(pilot.runningDownloads(), 5);
    QSet<int> done;
    // Rescans every report on each retry and collects the ids of tasks that ended with a finished
    // download.
    QTRY_VERIFY_WITH_TIMEOUT(([&]() {
        for (const QList<QVariant> &args : spy) {
            const taskState st = args.at(1).value<taskState>();
            if (st.nProcState == 0 && st.nDownProg == 100)
                done.insert(args.at(0).toInt());
        }
        return done.size() == 5;
    }()), 30000);
    QCOMPARE(done, ids);
    // Ended downloads hold nothing, also before they are released.
    QCOMPARE(pilot.runningDownloads(), 0);
}

void TestPatchpilotCloud::installsUnpackedVersions()
{
    Patchpilot pilot;
    configure(pilot);
    taskInfo dl = downloadTask(offer({version(QStringLiteral("1.0.1")), version(QStringLiteral("1.0.2"))}));
    // Downloads both versions first; their unpacked folders are then handed to the install task.
    QCOMPARE(runToEnd(pilot, dl).last().nDownProg, 100);
    int nType = -1;
    const QMap<int, QString> dirs = pilot.getMapVerDecpFleDir(dl.nTaskId, nType);
    // Releasing the download keeps its folders, which the install needs.
    pilot.delOneTask(dl.nTaskId);

    const QString strTarget = m_prog.filePath(QStringLiteral("module/Seven"));
    QDir().mkpath(strTarget);
    // An existing file the install must overwrite.
    QFile old(strTarget + QStringLiteral("/data.txt"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("installed");
    old.close();

    // The same task with the install-only flag; the main program path names a file in the target
    // folder, which is where the versions go.
    taskInfo inst = dl;
    inst.nIfInsOnly = 1;
    inst.strMainExeDir = strTarget + QStringLiteral("/Seven.exe");
    QSignalSpy toIns(&pilot, &Patchpilot::sigTskDwnSucToIns);
    const QList<taskState> reports = runToEnd(pilot, inst, dirs);
    // One sigTskDwnSucToIns for the application, with 0 as its second argument.
    QCOMPARE(toIns.count(), 1);
    QCOMPARE(toIns.at(0).at(0).toInt(), kApp);
    QCOMPARE(toIns.at(0).at(1).toInt(), 0);
    const taskState end = reports.last();
    QCOMPARE(end.nProcState, 0);
    // The last report's weighted progress is 100, which is what runToEnd treats as the install
    // end.
    QCOMPARE(((end.nCurVerIdx - 1) * end.nVerWeight + end.nVerProg) * 100 / (end.nVerWeight * end.nVerCnt), 100);
    // Only the last report says 100; none looks like a finished download.
    for (const taskState &st : reports)
        QCOMPARE(st.nDownProg, 0);
    // Versions are applied in ascending order, so data.txt ends as 1.0.2's while both sub files
    // stay.
    QCOMPARE(read(strTarget + QStringLiteral("/data.txt")), QByteArray("data 1.0.2"));
    QCOMPARE(filesBelow(strTarget), (QStringList{QStringLiteral("data.txt"), QStringLiteral("sub/1.0.1.txt"),
                                                 QStringLiteral("sub/1.0.2.txt")}));
    // The installed versions' downloads are gone.
    for (const QString &strDir : dirs)
        QVERIFY(!QFileInfo::exists(strDir));
}

// Each case expects the install to end with state 8.
void TestPatchpilotCloud::installRefusesForeignFolders()
{
    Patchpilot pilot;
    configure(pilot);
    QTemporaryDir foreign;
    QDir().mkpath(foreign.filePath(QStringLiteral("v")));
    const QString strTarget = m_prog.filePath(QStringLiteral("module/Seven"));
    QDir().mkpath(strTarget);
    taskInfo inst;
    inst.nTaskType = 2;
    inst.nAppId = kApp;
    inst.nIfInsOnly = 1;
    inst.strMainExeDir = strTarget + QStringLiteral("/Seven.exe");
    // The version folder lies outside the download root, so it is refused.
    QCOMPARE(runToEnd(pilot, inst, {{10001, foreign.filePath(QStringLiteral("v"))}}).last().nProcState, 8);
    // Nor into a folder outside the program folder.
    QDir().mkpath(pilot.downloadRoot() + QStringLiteral("/v"));
    inst.strMainExeDir = foreign.filePath(QStringLiteral("Seven.exe"));
    // The version folder is in the download root but the target is outside the program folder.
    QCOMPARE(runToEnd(pilot, inst, {{10001, pilot.downloadRoot() + QStringLiteral("/v")}}).last().nProcState, 8);
    // An installation given no versions fails: it never fetches anything.
    inst.strMainExeDir = strTarget + QStringLiteral("/Seven.exe");
    inst.mapVerAndInfo = downloadTask(offer({version(QStringLiteral("1.0.1"))})).mapVerAndInfo;
    // Clears the cloud's request log so the check below sees only this run's requests.
    m_cloud.control(QStringLiteral("requests/clear"));
    QCOMPARE(runToEnd(pilot, inst, {}).last().nProcState, 8);
    QCOMPARE(pilot.runningDownloads(), 0);
    // The package of the listed version was never requested: an install does not download.
    QVERIFY(m_cloud.requests(QUrl(inst.mapVerAndInfo.first().packageUrl).path()).isEmpty());
}

void TestPatchpilotCloud::mainProgramGoesToTheSelfReplacement()
{
    Patchpilot pilot;
    configure(pilot);
    // An empty unpacked version under application 0's download folder.
    QDir().mkpath(pilot.downloadRoot() + QStringLiteral("/0/v/files"));
    taskInfo inst;
    inst.nTaskType = 1;
    inst.nAppId = 0;
    inst.nIfInsOnly = 1;
    inst.strMainExeDir = m_prog.filePath(QStringLiteral("Velorn.exe"));
    QSignalSpy hand(&pilot, &Patchpilot::sigRepInstVelorn);
    QSignalSpy spy(&pilot, &Patchpilot::sigTskStt);
    // Application 0 with task type 1 is not installed by the pilot; it is handed over by
    // sigRepInstVelorn.
    pilot.startTask(inst, {{10001, pilot.downloadRoot() + QStringLiteral("/0/v/files")}});
    // The hand-over signal is emitted later from the event loop, not inside startTask.
    QCOMPARE(hand.count(), 0);
    QTRY_COMPARE(hand.count(), 1);
    // The test expects 1 as the third argument and the task's own main program path in the
    // taskInfo argument.
    QCOMPARE(hand.at(0).at(2).toInt(), 1);
    QCOMPARE(hand.at(0).at(0).value<taskInfo>().strMainExeDir, inst.strMainExeDir);
    // A handed-over task gives no status reports.
    QCOMPARE(spy.count(), 0);
}

void TestPatchpilotCloud::ownFoldersUnderAnyUmask_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("road");
    // Two umasks times three folder kinds times four roads make 24 rows, named for example "umask
    // 002, 755, incremental".
    for (int nMask : {022, 002})
        for (const char *pszFolder : {"755", "775 of its private group", "775 of a group with another member"})
            for (const char *pszRoad : {"full package", "incremental", "first install", "hand-over"})
                QTest::newRow(qPrintable(QStringLiteral("umask %1, %2, %3")
                                             .arg(nMask, 3, 8, QLatin1Char('0'))
                                             .arg(QLatin1String(pszFolder), QLatin1String(pszRoad))))
                    << nMask << QString::fromLatin1(pszFolder) << QString::fromLatin1(pszRoad);
}

// Run as a user with a private group runs it (umask 002), from a program
// folder installed so (mode 775, the user's own group), a full package of the
// monitoring module (application 1), an incremental update of it, the first
// install of a new application and the main program's hand-over install and
// are recorded, and nothing they wrote is open to the group; in a program
// folder a group with another member may write, each is refused as a failed
// installation, with the path and the reason in its log.
void TestPatchpilotCloud::ownFoldersUnderAnyUmask()
{
    QFETCH(int, mask);
    QFETCH(QString, folder);
    QFETCH(QString, road);
    // kNone means no group was found, used both to skip rows and to leave the folder's group
    // unchanged.
    gid_t gid = owngroups::kNone;
    if (folder.contains(QLatin1String("private")))
        gid = owngroups::privateGroup();
    else if (folder.contains(QLatin1String("another")))
        gid = owngroups::sharedGroup();
    // The 775 rows need a group to hand the folder to; without one they are skipped, but 755
    // always runs.
    if (folder != QLatin1String("755") && gid == owngroups::kNone)
        QSKIP("this user cannot hand a folder to such a group here");
    // Only a folder whose group has another member is expected to be refused.
    const bool bAllowed = !folder.contains(QLatin1String("another"));
    // A first install is packed as a full package, like the full-package road.
    const bool bFull = road == QLatin1String("full package") || road == QLatin1String("first install");
    // Hand-over is application 0, first install application 7101, and the other two roads
    // application 1.
    const int nApp = road == QLatin1String("hand-over") ? 0 : road == QLatin1String("first install") ? 7101 : 1;
    const QString strName = nApp == 1 ? QStringLiteral("Monitor") : QStringLiteral("App7101");

    // The program folder as it was installed under that umask.
    const Umask umask(mask);
    QTemporaryDir tmp;
    // The canonical path, so paths written in logs and reports match this string when compared.
    const QString strProg = QFileInfo(tmp.path()).canonicalFilePath() + QStringLiteral("/prog");
    const QString strModule = strProg + QStringLiteral("/module/") + strName;
    const QString strExe = strModule + QLatin1Char('/') + strName + QStringLiteral(".exe");
    QVERIFY(QDir().mkpath(strProg + QStringLiteral("/dependConfig")));
    QVERIFY(QFile::copy(QStringLiteral(FAKE_PROGRAM), strProg + QStringLiteral("/Velorn.exe")));
    const QByteArray baVersions = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<versions>\n    <velorn ver=\"1.0.0\"/>\n"
                                  "    <appver app_id=\"1\" ver=\"1.0.0\"/>\n</versions>\n";
    {
        QFile xml(strProg + QStringLiteral("/dependConfig/Version.xml"));
        QVERIFY(xml.open(QIODevice::WriteOnly));
        xml.write(baVersions);
        QFile data(strProg + QStringLiteral("/data.txt"));
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write("old data");
    }
    // Only application 1 exists before; the first install's module folder does not.
    if (nApp == 1) {
        QVERIFY(QDir().mkpath(strModule));
        QFile exe(strExe);
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.write("1.0.0\n");
    }
    const QString strTmpUp = strProg + QStringLiteral("/VelornTmpUp");
    if (nApp == 0) {
        // The main program's copy of the self-replacement program with the
        // library, as it leaves them for the hand-over.
        QVERIFY(QDir().mkpath(strTmpUp));
        QVERIFY(QFile::copy(QStringLiteral(PATCHSWAP_EXE), strTmpUp + QStringLiteral("/Patchswap.exe")));
        QVERIFY(QFile::copy(QStringLiteral(PATCHPILOT_DLL), strTmpUp + QStringLiteral("/Patchpilot.dll")));
    }
    // Mode and group are set after the contents are created, as a folder installed with that group
    // would be.
    QVERIFY(::chmod(QFile::encodeName(strProg).constData(), folder == QLatin1String("755") ? 0755 : 0775) == 0);
    if (gid != owngroups::kNone)
        QVERIFY(::chown(QFile::encodeName(strProg).constData(), uid_t(-1), gid) == 0);
    // The inode snapshot openSince compares against, taken before anything is downloaded or
    // installed.
    const QMap<QString, ino_t> before = entriesBelow(strProg);

    // Downloaded and unpacked by the update library.
    Patchpilot pilot;
    pilot.setProgramDir(strProg);
    pilot.setAllowedHosts({QStringLiteral("127.0.0.1")});
    pilot.setSignKey(QByteArray::fromBase64(m_cloud.signKey().toLatin1()));
    QJsonObject ver;
    if (bFull) {
        // The setup description names the application, its target folder under module, its main
        // program and the version 1.0.1.
        const QByteArray baSetup = QStringLiteral("[Setup]\nAppId=%1\nTarget=module/%2\nMainExe=%2.exe\nVersion=1.0.1\n")
                                       .arg(nApp)
                                       .arg(strName)
                                       .toUtf8();
        // As the build packs one: no entry of its own for the folder "files".
        const QByteArray baZip = makeZip({ZipEntry{QStringLiteral("Setup.exe"), read(QStringLiteral(PATCHSWAP_EXE)), ZipEntry::File, 0755},
                                          ZipEntry{QStringLiteral("Patchpilot.dll"), read(QStringLiteral(PATCHPILOT_DLL)), ZipEntry::File, 0755},
                                          ZipEntry{QStringLiteral("setup.ini"), baSetup, ZipEntry::File, 0644},
                                          ZipEntry{QStringLiteral("files/%1.exe").arg(strName), "1.0.1\n", ZipEntry::File, 0755},
                                          ZipEntry{QStringLiteral("files/res/new.txt"), "new\n", ZipEntry::File, 0644}});
        // The archive is handed to the cloud as base64 instead of a payload, so it is served
        // exactly as built.
        ver = QJsonObject{{"ver", "1.0.1"}, {"isFullPackage", 1}, {"packageBase64", QString::fromLatin1(baZip.toBase64())}};
    } else {
        // An incremental version replaces the main program's data.txt for the hand-over and the
        // module's program otherwise, and adds res/new.txt.
        const QString strFile = nApp == 0 ? QStringLiteral("data.txt") : strName + QStringLiteral(".exe");
        ver = QJsonObject{{"ver", "1.0.1"}, {"payload", QJsonObject{{strFile, "1.0.1\n"}, {"res/new.txt", "new\n"}}}};
    }
    taskInfo dl = downloadTask(offer({ver}, nApp), nApp);
    // Task type 1 for the main program, 3 for a first install, 2 for application 1 in both of its
    // roads.
    dl.nTaskType = nApp == 0 ? 1 : bFull && nApp != 1 ? 3 : 2;
    QCOMPARE(runToEnd(pilot, dl).last().nDownProg, 100);
    int nType = -1;
    const QMap<int, QString> dirs = pilot.getMapVerDecpFleDir(dl.nTaskId, nType);
    pilot.delOneTask(dl.nTaskId);
    // Exactly one entry: one version for incremental roads, the installer path for full packages.
    QCOMPARE(dirs.size(), 1);

    // Installed as the main program installs each.
    const QString strLogDir = tmp.filePath(QStringLiteral("log"));
    const QString strMarker = tmp.filePath(QStringLiteral("restarted"));
    // Patchswap and the fake program find their log folder and marker file through these
    // variables.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SCRIBO_DIR"), strLogDir);
    env.insert(QStringLiteral("FAKE_PROGRAM_MARKER"), strMarker);
    int nExit = -1;
    QString strFailure;
    // The hand-over entry; after a refused hand-over it must be kept and marked as failed.
    const QString strPending = strProg + QStringLiteral("/dependConfig/VelornLstVerInfo.xml");
    // Only the incremental road is installed by the pilot; the others run a separate program whose
    // exit code and log are checked.
    if (road == QLatin1String("incremental")) {
        taskInfo inst = dl;
        inst.nIfInsOnly = 1;
        inst.strMainExeDir = strExe;
        const taskState end = runToEnd(pilot, inst, dirs).last();
        nExit = end.nProcState;
        strFailure = end.strStateText;
    } else {
        QProcess swap;
        swap.setProcessEnvironment(env);
        if (bFull) {
            // The installer learns which program to install through this variable; for full
            // packages dirs.first() is the Setup.exe path.
            env.insert(QString::fromLatin1(Patchpilot::installProgramVariable()), strExe);
            swap.setProcessEnvironment(env);
            swap.start(dirs.first(), QStringList());
        } else {
            // The main program's entry for the hand-over.
            QFile entry(strPending);
            QVERIFY(entry.open(QIODevice::WriteOnly));
            entry.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<next_update>\n"
                                       "    <main_exe_path app_id=\"0\" path=\"%1/Velorn.exe\" task_type=\"1\">\n"
                                       "        <update_ver_info verintvalue=\"10001\" vertype=\"0\" verpath=\"%2\"/>\n"
                                       "    </main_exe_path>\n</next_update>\n")
                            .arg(strProg, dirs.first())
                            .toUtf8());
            entry.close();
            // The arguments name the main program, the programs to stop, one version and the task
            // type, with version 10001's folder fused to its number.
            swap.start(strTmpUp + QStringLiteral("/Patchswap.exe"),
                       {QStringLiteral("mainexe:") + strProg + QStringLiteral("/Velorn.exe"),
                        QStringLiteral("subexeNms:Velorn.exe"), QStringLiteral("allVerNums:1"),
                        QStringLiteral("uptsktype:1"), QStringLiteral("appid:0"),
                        QStringLiteral("version:10001decpDir:") + dirs.first()});
        }
        QVERIFY(swap.waitForFinished(60000));
        nExit = swap.exitCode();
        // For the separate program the failure reason is read from its log, not from a report.
        strFailure = QString::fromUtf8(read(strLogDir + QStringLiteral("/Patchswap.log")));
    }

    // Where the road's new content lands: data.txt for the hand-over, otherwise the module's
    // program.
    const QString strInstalled = nApp == 0 ? strProg + QStringLiteral("/data.txt") : strExe;
    if (bAllowed) {
        QVERIFY2(nExit == 0, qPrintable(strFailure));
        QCOMPARE(read(strInstalled), QByteArray("1.0.1\n"));
        QCOMPARE(read(QFileInfo(strInstalled).absolutePath() + QStringLiteral("/res/new.txt")), QByteArray("new\n"));
        if (nApp == 0) {
            QVERIFY(read(strProg + QStringLiteral("/dependConfig/Version.xml")).contains("<velorn ver=\"1.0.1\"/>"));
            // After a hand-over the main program is started again; the fake program writes the
            // marker.
            QTRY_COMPARE(read(strMarker), QByteArray("started\n"));
        }
        // Nothing the road wrote is open to the group, whatever the umask.
        const QStringList lstOpen = openSince(strProg, before);
        QVERIFY2(lstOpen.isEmpty(), qPrintable(lstOpen.join(QLatin1Char('\n'))));
        return;
    }
    // Told as a failed installation (the update library's install failure,
    // the installer's failed end), nothing installed, and the log names the
    // program folder and why.
    QVERIFY2(nExit != 0, qPrintable(strFailure));
    // A refused incremental install ends with the pilot's install failure state 8; the other roads
    // only need a non-zero exit.
    if (road == QLatin1String("incremental"))
        QCOMPARE(nExit, 8);
    // The reason names the program folder and why it is refused.
    QVERIFY2(strFailure.contains(strProg + QStringLiteral(" can be written by others")), qPrintable(strFailure));
    QVERIFY(strFailure.contains(QLatin1String("could have been placed by another user")));
    QCOMPARE(read(strProg + QStringLiteral("/dependConfig/Version.xml")), baVersions);
    // Nothing replaced: old data for the hand-over, 1.0.0 for application 1, and no program at all
    // for the first install.
    QCOMPARE(read(strInstalled), nApp == 0 ? QByteArray("old data") : nApp == 1 ? QByteArray("1.0.0\n") : QByteArray("<missing>"));
    if (nApp == 0) {
        // The program started again learns of the failure from its entry,
        // kept for the retry.
        QVERIFY(read(strPending).contains("install_failed=\"1\""));
        QTRY_COMPARE(read(strMarker), QByteArray("started\n"));
    }
}

int main(int argc, char **argv)
{
    // Before any thread starts.
    const bool bOwnMounts = SmallDisk::enterOwnMounts();
    // Created after the mount namespace is entered.
    QCoreApplication app(argc, argv);
    TestPatchpilotCloud test;
    // Set before qExec so the full-disk test sees it when it runs.
    test.m_bOwnMounts = bOwnMounts;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_patchpilot_cloud.moc"
