#pragma once
// Ends the programs of closed applications in the order the host owes them:
// each module is told to close (2025) and given its bound to answer, then its
// process is ended by its id, and its end is seen from the event loop. None
// of it waits on the GUI thread: a module that is slow to answer, or never
// does, and a process that takes its time to go hold up no window.
//
// While anything is still being ended, the application does not leave its
// event loop on its own (its last window closed), nor when the last of it has
// ended: the program's end, a restart and an enterprise switch follow the end
// of what was closed before them (whenDone), and the program leaves its event
// loop only when it asks to.

#include "ProcessTable.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QEventLoopLocker;
class QProcess;

class CModuleCloser : public QObject
{
    Q_OBJECT

public:
    explicit CModuleCloser(QObject *parent = nullptr);
    ~CModuleCloser() override;

    // Closes one module: its window nWnd (none when not positive) is told to
    // close, then its process is ended. The process object is taken over:
    // whatever was connected to it is cut off, and it is deleted once its
    // process has ended.
    void close(int nWnd, QProcess *pProcess);
    // Ends processes of this user that are held already (programs started on
    // their own), by their ids.
    void end(std::vector<OwnProcess> processes);
    // Ends this user's processes of the program folder whose program has one
    // of these image names: programs that outlived their process object.
    // They are looked up only once everything handed over before has ended
    // (a module still being told is never taken for a leftover), away from
    // the GUI thread.
    void endInstalled(const QStringList &lstImageNames);

    // fnThen runs once everything handed over until now has ended, or would
    // not end in time: at once when nothing is left, else from the event
    // loop. Not at all when pContext is gone by then.
    void whenDone(QObject *pContext, std::function<void()> fnThen);
    bool busy() const { return !m_mapJobs.empty(); }

    // This user's processes that run the program strImageName of the program
    // folder strRoot ("/" at its end): a program of the same name started
    // from elsewhere is none of ours, and run as root the program must not
    // end another user's programs of the same installation.
    static QList<ProcessEntry> installedProcessesNamed(const QString &strImageName, const QString &strRoot);
    // The program folder, as installedProcessesNamed takes it.
    static QString programRoot();

    // How long a process is watched after it was ended (10 s unless a test
    // shortens it); past that it is logged and no longer waited for.
    void setEndWaitMs(int nMs) { m_nEndWaitMs = nMs; }

private:
    struct Job {
        OwnProcess process;
        QPointer<QProcess> pProcess;
        std::vector<OwnProcess> others;
    };
    struct Waiter {
        quint64 upTo = 0;
        QPointer<QObject> pContext;
        std::function<void()> fnThen;
    };

    quint64 beginJob();
    void finishJob(quint64 nJob);
    void told(quint64 nJob);
    void endJob(quint64 nJob);
    void runWaiters();
    // Ends every process still held at once, without waiting: the program's
    // own end.
    void endAllNow();

    static void onTold(struct HWND__ *hWnd, unsigned int nMsg, uintptr_t nJob, intptr_t nResult);
    static void endAllAtExit();

    std::map<quint64, Job> m_mapJobs;
    std::vector<Waiter> m_lstWaiters;
    std::unique_ptr<QEventLoopLocker> m_pLoopLock;
    int m_nEndWaitMs = 10000;
};
