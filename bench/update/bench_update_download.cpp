// Five packages downloaded at once by the update library from the
// development cloud on loopback (https, signature fetched and checked, the
// package unpacked), against curl fetching the same five files in parallel
// from the same cloud in the same run. Throughput is the bytes of the five
// packages over the time until the last one is done; median of the rounds.
//
// Usage: bench_update_download [MB per package=20] [rounds=3]   (target: at least 0.8x curl)

#include "DevCloud.h"
#include "Patchpilot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A package of one incompressible file, stored: its bytes on the wire are its size.
QByteArray makePackage(int nBytes, quint32 nSeed)
{
    // Each 4-byte word comes from a generator seeded with the app id, so every package gets its
    // own random, incompressible contents, and the same contents on every run.
    QByteArray baData(nBytes, Qt::Uninitialized);
    QRandomGenerator rng(nSeed);
    for (int i = 0; i + 4 <= nBytes; i += 4) {
        const quint32 v = rng.generate();
        memcpy(baData.data() + i, &v, 4);
    }
    // The output buffer holds the payload plus 1 MiB of room for the zip headers, since a stored
    // entry is never smaller than its data. archive_write_open_memory puts the count of bytes
    // written into nUsed.
    QByteArray baOut(nBytes + (1 << 20), Qt::Uninitialized);
    size_t nUsed = 0;
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    // Storing without compression keeps the bytes sent over the wire equal to the package's size.
    archive_write_set_options(a, "zip:compression=store");
    archive_write_open_memory(a, baOut.data(), size_t(baOut.size()), &nUsed);
    archive_entry *e = archive_entry_new();
    archive_entry_set_pathname(e, "payload.bin");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, nBytes);
    archive_write_header(a, e);
    archive_write_data(a, baData.constData(), size_t(nBytes));
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    // Trims the buffer down to the bytes the archive actually wrote.
    baOut.resize(int(nUsed));
    return baOut;
}

// Takes a copy, sorts it and returns the element at index size/2. With an even count this is the
// upper middle, so {1, 2, 3, 4} gives 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int nMb = argc > 1 ? QByteArray(argv[1]).toInt() : 20;
    const int nRounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    DevCloud cloud;
    if (!cloud.start()) {
        std::fprintf(stderr, "development cloud: %s\n", qPrintable(cloud.lastError()));
        return 2;
    }
    QList<taskInfo> tasks;
    QStringList urls;
    qint64 nTotal = 0;
    // Five packages for app ids 9001 to 9005. nTotal adds up the zip sizes, headers included, so
    // 20 MB per package gives 20 << 20 = 20971520 bytes of payload each, plus a little.
    for (int i = 0; i < 5; ++i) {
        const int nAppId = 9001 + i;
        const QByteArray baPkg = makePackage(nMb << 20, quint32(nAppId));
        nTotal += baPkg.size();
        // Publishes version 1.0.1 of the package on the cloud. The first version offer in the
        // answer supplies the URL and file size that both curl and the library then download.
        const QJsonObject answer = cloud.control(
            QStringLiteral("versions"),
            {{"appId", nAppId},
             {"versions", QJsonArray{QJsonObject{{"ver", "1.0.1"}, {"packageBase64", QString::fromLatin1(baPkg.toBase64())}}}}},
            nullptr, 120000);
        const QJsonObject offer = answer.value(QStringLiteral("versions")).toArray().first().toObject();
        taskInfo task;
        task.nTaskType = 2;
        task.nAppId = nAppId;
        versionInfo v;
        v.ver = QStringLiteral("1.0.1");
        v.packageUrl = offer.value(QStringLiteral("packageUrl")).toString();
        v.fileSize = offer.value(QStringLiteral("fileSize")).toInt();
        v.appId = nAppId;
        task.mapVerAndInfo.insert(10001, v);
        tasks << task;
        urls << v.packageUrl;
    }
    std::printf("five packages of %d MB from %s\n", nMb, qPrintable(cloud.baseUrl()));

    std::vector<double> ours, curl;
    // Each round gets a fresh temporary directory. curl runs first, then the library writes into
    // the same directory.
    for (int r = 0; r < nRounds; ++r) {
        QTemporaryDir tmp;
        // curl, five transfers at once, written to files.
        QStringList args{QStringLiteral("-sS"), QStringLiteral("--no-progress-meter"), QStringLiteral("--fail"), QStringLiteral("--parallel"),
                         QStringLiteral("--parallel-max"), QStringLiteral("5")};
        for (int i = 0; i < urls.size(); ++i)
            args << QStringLiteral("-o") << tmp.filePath(QStringLiteral("c%1.zip").arg(i)) << urls.at(i);
        QElapsedTimer t;
        t.start();
        if (QProcess::execute(QStringLiteral("curl"), args) != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 2;
        }
        // MB/s is nTotal over 2^20, divided by the elapsed seconds. For example, 100 MiB in 0.5 s
        // gives 200 MB/s.
        curl.push_back(double(nTotal) / (1 << 20) / (double(t.nsecsElapsed()) / 1e9));

        // The update library: download, signature, unpacking.
        Patchpilot pilot;
        pilot.setProgramDir(tmp.path());
        pilot.setAllowedHosts({QStringLiteral("127.0.0.1")});
        pilot.setSignKey(QByteArray::fromBase64(cloud.signKey().toLatin1()));
        QSet<int> pending;
        bool bFailed = false;
        // A task leaves the pending set once it reports a non-zero nProcState, which is also
        // counted as a failure, or once its download progress reaches 100.
        QObject::connect(&pilot, &Patchpilot::sigTskStt, &app, [&](int nTaskId, taskState st) {
            if (st.nProcState != 0) {
                bFailed = true;
                std::fprintf(stderr, "task failed: %s\n", qPrintable(st.strStateText));
            }
            if (st.nProcState != 0 || st.nDownProg == 100)
                pending.remove(nTaskId);
        });
        // The timer is restarted so that only the library's work is timed, not curl's.
        t.restart();
        for (taskInfo task : tasks) {
            pilot.startTask(task, {});
            pending.insert(task.nTaskId);
        }
        // Blocks in the event loop until every started task has left the pending set through the
        // handler above.
        while (!pending.isEmpty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Any failed task ends the run with exit code 2, the same code used for setup and curl
        // errors.
        if (bFailed)
            return 2;
        ours.push_back(double(nTotal) / (1 << 20) / (double(t.nsecsElapsed()) / 1e9));
    }
    const double dOurs = median(ours), dCurl = median(curl);
    // The library's median throughput divided by curl's. The program exits 0 when the ratio is at
    // least 0.8 and 1 otherwise.
    const double ratio = dOurs / dCurl;
    std::printf("curl --parallel:        %.0f MB/s (median of %d)\n", dCurl, nRounds);
    std::printf("update library (5 tasks, checked and unpacked): %.0f MB/s\n", dOurs);
    std::printf("ratio: %.2f (target >= 0.80) %s\n", ratio, ratio >= 0.8 ? "OK" : "BELOW TARGET");
    return ratio >= 0.8 ? 0 : 1;
}
