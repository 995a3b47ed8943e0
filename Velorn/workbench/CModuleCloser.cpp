// Ending module programs without waiting on the GUI thread.
#include "CModuleCloser.h"

#include "ModuleMessages.h"
#include "VelornLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoopLocker>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QThreadPool>

#include <windows.h>

#include <algorithm>
#include <csignal>

namespace {

// Job numbers are unique in the process: the answer to a close message
// finds its closer by its number, and a closer deleted meanwhile is seen.
quint64 g_nNextJob = 1;

QHash<quint64, QPointer<CModuleCloser>> &jobOwners()
{
    static QHash<quint64, QPointer<CModuleCloser>> owners;
    return owners;
}

QList<CModuleCloser *> &liveClosers()
{
    static QList<CModuleCloser *> closers;
    return closers;
}

} // namespace

CModuleCloser::CModuleCloser(QObject *parent) : QObject(parent)
{
    // A program that ends without deleting its main window (its application
    // object goes first) leaves nothing running either.
    static QCoreApplication *pRegisteredFor = nullptr;
    if (QCoreApplication::instance() && pRegisteredFor != QCoreApplication::instance()) {
        pRegisteredFor = QCoreApplication::instance();
        qAddPostRoutine(&CModuleCloser::endAllAtExit);
    }
    liveClosers().append(this);
}

CModuleCloser::~CModuleCloser()
{
    liveClosers().removeAll(this);
    endAllNow();
}

void CModuleCloser::endAllAtExit()
{
    for (CModuleCloser *pCloser : liveClosers())
        pCloser->endAllNow();
}

void CModuleCloser::endAllNow()
{
    for (auto &item : m_mapJobs) {
        Job &job = item.second;
        job.process.signal(SIGKILL);
        for (const OwnProcess &other : job.others)
            other.signal(SIGKILL);
        if (job.pProcess && job.pProcess->state() != QProcess::NotRunning)
            job.pProcess->kill();
    }
}

quint64 CModuleCloser::beginJob()
{
    const quint64 nJob = g_nNextJob++;
    m_mapJobs[nJob];
    if (!m_pLoopLock && QCoreApplication::instance())
        m_pLoopLock.reset(new QEventLoopLocker);
    return nJob;
}

void CModuleCloser::close(int nWnd, QProcess *pProcess)
{
    const bool bRunning = pProcess && pProcess->state() != QProcess::NotRunning;
    if (pProcess) {
        pProcess->disconnect();
        pProcess->setParent(this);
        // Gone once it has been reaped, also when it never got to run (a
        // process that fails to start reports no finish).
        if (bRunning)
            connect(pProcess, &QProcess::stateChanged, pProcess, [pProcess](QProcess::ProcessState state) {
                if (state == QProcess::NotRunning)
                    pProcess->deleteLater();
            });
        else
            pProcess->deleteLater();
    }
    if (nWnd <= 0 && !bRunning)
        return;
    const quint64 nJob = beginJob();
    Job &job = m_mapJobs[nJob];
    if (bRunning) {
        job.pProcess = pProcess;
        // Held now, while it is a child not yet waited for: its id cannot
        // pass to another process before it is ended through this hold.
        job.process = OwnProcess::hold(pProcess->processId(), 0);
    }
    if (nWnd > 0) {
        // Its handler saves what the module keeps; it ends only afterwards,
        // or once the answer's bound has passed.
        jobOwners().insert(nJob, this);
        if (SendMessageCallback(reinterpret_cast<HWND>(quintptr(nWnd)), WM_SUBAPP_CLOSE, 0, 0, &CModuleCloser::onTold,
                                ULONG_PTR(nJob)))
            return;
        jobOwners().remove(nJob);
        VLOG(3, "window %d could not be told to close", nWnd);
    }
    endJob(nJob);
}

void CModuleCloser::onTold(HWND__ *, unsigned int, uintptr_t nJob, intptr_t)
{
    const QPointer<CModuleCloser> pCloser = jobOwners().take(quint64(nJob));
    if (pCloser)
        pCloser->endJob(quint64(nJob));
}

void CModuleCloser::end(std::vector<OwnProcess> processes)
{
    std::vector<OwnProcess> lstHeld;
    for (OwnProcess &process : processes) {
        if (!process.isHeld())
            continue;
        VLOG(3, "ending pid:%lld", process.pid());
        lstHeld.push_back(std::move(process));
    }
    if (lstHeld.empty())
        return;
    const quint64 nJob = beginJob();
    m_mapJobs[nJob].others = std::move(lstHeld);
    endJob(nJob);
}

void CModuleCloser::endInstalled(const QStringList &lstImageNames)
{
    QStringList lstNames;
    for (const QString &strName : lstImageNames) {
        if (Win32IsSafeImageName(strName) && !lstNames.contains(strName))
            lstNames.append(strName);
    }
    if (lstNames.isEmpty())
        return;
    const quint64 nJob = beginJob();
    const QString strRoot = programRoot();
    auto fnLookUp = [this, nJob, lstNames, strRoot]() {
        // Reading every process of the machine takes its time on a busy
        // one: a thread of the pool does it, and the answer comes back to
        // the event loop.
        QPointer<CModuleCloser> pGuard(this);
        auto *pReply = new QObject;
        QThreadPool::globalInstance()->start([pGuard, pReply, nJob, lstNames, strRoot]() {
            auto pFound = std::make_shared<std::vector<OwnProcess>>();
            for (const QString &strName : lstNames) {
                for (const ProcessEntry &entry : installedProcessesNamed(strName, strRoot)) {
                    OwnProcess process = OwnProcess::hold(entry);
                    if (process.isHeld())
                        pFound->push_back(std::move(process));
                }
            }
            QMetaObject::invokeMethod(pReply, [pGuard, pReply, nJob, pFound]() {
                delete pReply;
                if (!pGuard) {
                    for (const OwnProcess &process : *pFound)
                        process.signal(SIGKILL);
                    return;
                }
                auto it = pGuard->m_mapJobs.find(nJob);
                if (it == pGuard->m_mapJobs.end())
                    return;
                for (OwnProcess &process : *pFound) {
                    VLOG(3, "ending pid:%lld, a program of this installation left running", process.pid());
                    it->second.others.push_back(std::move(process));
                }
                pGuard->endJob(nJob);
            }, Qt::QueuedConnection);
        });
    };
    // Not before the modules handed over earlier have had their say.
    m_lstWaiters.push_back(Waiter{nJob - 1, this, fnLookUp});
    runWaiters();
}

void CModuleCloser::endJob(quint64 nJob)
{
    auto it = m_mapJobs.find(nJob);
    if (it == m_mapJobs.end())
        return;
    Job &job = it->second;
    if (!job.process.isHeld() && job.pProcess && job.pProcess->state() != QProcess::NotRunning) {
        // Its id could not be checked (it has ended and waits to be reaped,
        // or never got to run its program): its own object, whose child it
        // is, ends it and sees it go.
        connect(job.pProcess, &QProcess::stateChanged, this, [this, nJob](QProcess::ProcessState state) {
            if (state == QProcess::NotRunning)
                finishJob(nJob);
        });
        job.pProcess->kill();
        return;
    }
    auto *pWatch = new ProcessEndWatch(this);
    if (job.process.isHeld()) {
        VLOG(3, "ending module pid:%lld", job.process.pid());
        if (job.process.signal(SIGKILL))
            pWatch->add(std::move(job.process));
    }
    for (OwnProcess &other : job.others) {
        if (other.signal(SIGKILL))
            pWatch->add(std::move(other));
    }
    job.others.clear();
    connect(pWatch, &ProcessEndWatch::finished, this, [this, pWatch, nJob](bool bAllEnded) {
        pWatch->deleteLater();
        if (!bAllEnded)
            VLOG(5, "a program did not end within %d ms of its kill", m_nEndWaitMs);
        finishJob(nJob);
    });
    pWatch->start(m_nEndWaitMs);
}

void CModuleCloser::finishJob(quint64 nJob)
{
    if (m_mapJobs.erase(nJob) == 0)
        return;
    runWaiters();
    if (m_mapJobs.empty() && m_pLoopLock) {
        // Letting go must not end the program by itself: with the main window
        // hidden behind a notice the application would quit here, and its
        // quit closes every window, the notice too. The program ends when it
        // asks to, once the waiters above have run.
        const bool bQuitLock = QCoreApplication::isQuitLockEnabled();
        QCoreApplication::setQuitLockEnabled(false);
        m_pLoopLock.reset();
        QCoreApplication::setQuitLockEnabled(bQuitLock);
    }
}

void CModuleCloser::whenDone(QObject *pContext, std::function<void()> fnThen)
{
    m_lstWaiters.push_back(Waiter{g_nNextJob - 1, pContext, std::move(fnThen)});
    runWaiters();
}

void CModuleCloser::runWaiters()
{
    // One at a time, each taken out before it runs: a waiter may run an event
    // loop of its own (a request that waits for a token refresh), and the
    // waiters that become due meanwhile run from there.
    for (;;) {
        auto it = std::find_if(m_lstWaiters.begin(), m_lstWaiters.end(), [this](const Waiter &waiter) {
            // The jobs are kept in the order they were handed over.
            return m_mapJobs.empty() || m_mapJobs.begin()->first > waiter.upTo;
        });
        if (it == m_lstWaiters.end())
            return;
        Waiter waiter = std::move(*it);
        m_lstWaiters.erase(it);
        if (waiter.pContext && waiter.fnThen)
            waiter.fnThen();
    }
}

QString CModuleCloser::programRoot()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath()) + QLatin1Char('/');
}

QList<ProcessEntry> CModuleCloser::installedProcessesNamed(const QString &strImageName, const QString &strRoot)
{
    QList<ProcessEntry> lstFound;
    for (const ProcessEntry &entry : ProcessTable::ofThisUser()) {
        if (entry.pid > 1 && entry.program.startsWith(strRoot) && QFileInfo(entry.program).fileName() == strImageName)
            lstFound.append(entry);
    }
    return lstFound;
}
