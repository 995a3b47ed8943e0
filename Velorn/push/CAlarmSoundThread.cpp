/*
 * Runs the alarm player on a thread of its own. Each public call on the GUI thread posts a queued
 * lambda to a worker living on that thread. The worker keeps the file and volume it is given, and
 * makes the player on the first prepare or play, then applies the kept values to it. The player's
 * state and pointer come back through the owner's atomics. Destruction ends the thread, which
 * deletes the worker and the player with it.
 */
#include "CAlarmSoundThread.h"

#include "LibraryPreload.h"
#include "VelornLog.h"

#include <QElapsedTimer>
#include <QLibraryInfo>

// Lives on the sound thread and owns the player there: the player's objects
// (and GStreamer's bus watch, which follows the thread's event loop) belong
// to the thread that made them.
class CAlarmSoundWorker : public QObject
{
    Q_OBJECT

public:
    CAlarmSoundWorker(const QString &strAppDir, CAlarmSoundThread *pOwner)
        : m_strAppDir(strAppDir)
        , m_pOwner(pOwner)
    {
    }

    // The file and the volume wait for the player until it is made: setting
    // them loads nothing.
    void setMedia(const QString &strFile)
    {
        m_strFile = strFile;
        if (m_pSound)
            m_pSound->setMedia(strFile);
    }

    void setVolume(int nVolume)
    {
        m_nVolume = nVolume;
        if (m_pSound)
            m_pSound->setVolume(nVolume);
    }

    void prepare() { sound(); }

    void playFromStart()
    {
        if (IAlarmSound *pSound = sound())
            pSound->playFromStart();
    }

    void stop()
    {
        if (m_pSound)
            m_pSound->stop();
    }

private slots:
    // Runs on the sound thread whenever the player's state changes; the atomic store lets the GUI
    // thread read it without a lock.
    void onPlayerStateChanged() { m_pOwner->m_nState = m_pSound->playerState(); }

private:
    IAlarmSound *sound()
    {
        // A failed load is never retried: from then on prepare, play and stop do nothing.
        if (m_pSound || m_bTried)
            return m_pSound;
        m_bTried = true;
        QElapsedTimer timer;
        timer.start();
        // The plugin and Qt's GStreamer player behind it, a library at a
        // time, so that the GUI thread can still start threads meanwhile.
        const int nPreloaded =
            PreloadLibraryTree(m_strAppDir + QLatin1Char('/') + QLatin1String(kAlarmSoundPluginFile))
            + PreloadLibraryTree(QLibraryInfo::location(QLibraryInfo::PluginsPath)
                                 + QStringLiteral("/mediaservice/libgstmediaplayer.so"));
        VLOG(3, "alarm sound: %d libraries loaded one at a time in %d ms", nPreloaded, int(timer.elapsed()));
        // The worker is the parent, so the player is deleted along with it on the sound thread.
        m_pSound = CreateAlarmSound(m_strAppDir, this);
        if (!m_pSound)
            return nullptr;
        connect(m_pSound->player(), SIGNAL(stateChanged(QMediaPlayer::State)), this, SLOT(onPlayerStateChanged()));
        if (!m_strFile.isEmpty())
            m_pSound->setMedia(m_strFile);
        // -1 means no volume was set yet; a volume of 0 is still applied, since 0 >= 0.
        if (m_nVolume >= 0)
            m_pSound->setVolume(m_nVolume);
        // Published last, so the GUI thread sees the player only after its media and volume are
        // set.
        m_pOwner->m_pPlayer = m_pSound->player();
        VLOG(3, "alarm sound player ready on its thread in %d ms", int(timer.elapsed()));
        return m_pSound;
    }

    QString m_strAppDir;
    CAlarmSoundThread *m_pOwner;
    IAlarmSound *m_pSound = nullptr;
    bool m_bTried = false;
    QString m_strFile;
    int m_nVolume = -1;
};

CAlarmSoundThread::CAlarmSoundThread(const QString &strAppDir, QObject *parent)
    : QObject(parent)
    , m_pWorker(new CAlarmSoundWorker(strAppDir, this))
{
    m_thread.setObjectName(QStringLiteral("alarm sound"));
    m_pWorker->moveToThread(&m_thread);
    // The worker is deleted on its own thread as the thread finishes, not on the GUI thread.
    connect(&m_thread, &QThread::finished, m_pWorker, &QObject::deleteLater);
    m_thread.start();
}

CAlarmSoundThread::~CAlarmSoundThread()
{
    m_thread.quit();
    // Blocks until the worker and the player are gone, before the members they point back to are
    // destroyed.
    m_thread.wait();
}

void CAlarmSoundThread::setMedia(const QString &strFile)
{
    CAlarmSoundWorker *pWorker = m_pWorker;
    // The file is captured by value. Queued calls to one receiver run in the order they were
    // posted.
    QMetaObject::invokeMethod(pWorker, [pWorker, strFile]() { pWorker->setMedia(strFile); }, Qt::QueuedConnection);
}

void CAlarmSoundThread::setVolume(int nVolume)
{
    CAlarmSoundWorker *pWorker = m_pWorker;
    QMetaObject::invokeMethod(pWorker, [pWorker, nVolume]() { pWorker->setVolume(nVolume); }, Qt::QueuedConnection);
}

void CAlarmSoundThread::prepare()
{
    CAlarmSoundWorker *pWorker = m_pWorker;
    QMetaObject::invokeMethod(pWorker, [pWorker]() { pWorker->prepare(); }, Qt::QueuedConnection);
}

void CAlarmSoundThread::playFromStart()
{
    CAlarmSoundWorker *pWorker = m_pWorker;
    QMetaObject::invokeMethod(pWorker, [pWorker]() { pWorker->playFromStart(); }, Qt::QueuedConnection);
}

void CAlarmSoundThread::stop()
{
    CAlarmSoundWorker *pWorker = m_pWorker;
    QMetaObject::invokeMethod(pWorker, [pWorker]() { pWorker->stop(); }, Qt::QueuedConnection);
}

int CAlarmSoundThread::playerState() const
{
    return m_nState;
}

QObject *CAlarmSoundThread::player()
{
    return m_pPlayer;
}

#include "CAlarmSoundThread.moc"
