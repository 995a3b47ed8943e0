// What the benchmarks that run the signed-in main window in their own process
// share: a run kept apart from everything else on the machine, and waits that
// keep the event loop going.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <cstdio>
#include <functional>

#include "DevCloud.h"
#include "EventLoopWait.h"
#include "SignedInVelorn.h"

// The main window and its Monitor keep their message ports, mutexes and logs
// apart from everything else running on the machine (other programs, other
// benches, tests), inside the bench's own scratch folder.
inline void KeepRunApart(const QString &strScratch)
{
    QDir().mkpath(strScratch + QStringLiteral("/mutex"));
    QDir().mkpath(strScratch + QStringLiteral("/log"));
    qputenv("VELORN_WIN32_RUNTIME_DIR", (strScratch + QStringLiteral("/runtime")).toLocal8Bit());
    qputenv("VELORN_MUTEX_TEST_SCOPE", (strScratch + QStringLiteral("/mutex")).toLocal8Bit());
    qputenv("SCRIBO_DIR", (strScratch + QStringLiteral("/log")).toLocal8Bit());
}

// The main window signed in against the given development cloud, which is
// started here and named in the program folder's Config.ini; null, said on
// the standard error, when either fails.
inline Velorn *SignedInForBench(DevCloud &cloud)
{
    if (!cloud.start() || !UseCloudConfig(cloud)) {
        std::fprintf(stderr, "devcloud: %s\n", qPrintable(cloud.lastError()));
        return nullptr;
    }
    Velorn *pWnd = OpenSignedInVelorn(cloud);
    if (!pWnd)
        std::fprintf(stderr, "sign-in failed\n");
    return pWnd;
}
