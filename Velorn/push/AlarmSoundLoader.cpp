#include "IAlarmSound.h"

#include "VelornLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QPluginLoader>
#include <QThread>

#include <atomic>
#include <cstdio>

const char *const kAlarmSoundPluginFile = "libVelornSound.so";

namespace {

std::atomic<QtMessageHandler> s_prevMessageHandler{nullptr};

// Qt's GStreamer player prints the warnings of its pipeline bare on standard
// error, as 'Warning: "<text>"'. Looking for an audio output, the pipeline
// tries one after the other (PulseAudio, JACK, ALSA ...); one that does not
// answer, as where no sound server runs, leaves such a warning, "Failed to
// connect: Connection refused", while the sound goes on through the next. It
// goes to the log, saying what it is about; other messages go on as before.
void alarmSoundMessages(QtMsgType type, const QMessageLogContext &context, const QString &strMsg)
{
    if (type == QtWarningMsg && strMsg.startsWith(QLatin1String("Warning: \""))) {
        VLOG(3, "alarm sound pipeline (audio outputs are tried in turn): %s", strMsg.toUtf8().constData());
        return;
    }
    // Set just after this handler is: a message of another thread may come between.
    if (QtMessageHandler prev = s_prevMessageHandler)
        prev(type, context, strMsg);
    else
        std::fprintf(stderr, "%s\n", strMsg.toLocal8Bit().constData());
}

} // namespace

IAlarmSound *CreateAlarmSound(const QString &strAppDir, QObject *pParent)
{
    // Called on the sound thread, and by whoever else wants a player.
    static QMutex s_lock;
    QMutexLocker locker(&s_lock);
    static bool s_bTried = false;
    static IAlarmSoundPlugin *s_pPlugin = nullptr;
    if (!s_bTried) {
        s_bTried = true;
        QElapsedTimer timer;
        timer.start();
        // By its full path: the plugin is ours and lies beside the program,
        // never where a search path could reach.
        const QString strPath = strAppDir + QLatin1Char('/') + QLatin1String(kAlarmSoundPluginFile);
        QPluginLoader loader(QFileInfo(strPath).absoluteFilePath());
        QObject *pRoot = loader.instance();
        s_pPlugin = qobject_cast<IAlarmSoundPlugin *>(pRoot);
        if (s_pPlugin) {
            // The root object outlives the thread that loaded it: it belongs
            // to the application's thread from now on.
            if (pRoot->thread() == QThread::currentThread() && QCoreApplication::instance())
                pRoot->moveToThread(QCoreApplication::instance()->thread());
            VLOG(3, "alarm sound plugin loaded in %d ms", int(timer.elapsed()));
            s_prevMessageHandler = qInstallMessageHandler(alarmSoundMessages);
        } else {
            VLOG(5, "alarm sound plugin not loaded: %s", loader.errorString().toUtf8().constData());
        }
    }
    return s_pPlugin ? s_pPlugin->createAlarmSound(pParent) : nullptr;
}
