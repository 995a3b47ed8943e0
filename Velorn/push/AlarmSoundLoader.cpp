#include "IAlarmSound.h"

#include "VelornLog.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPluginLoader>

const char *const kAlarmSoundPluginFile = "libVelornSound.so";

IAlarmSound *CreateAlarmSound(const QString &strAppDir, QObject *pParent)
{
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
        s_pPlugin = qobject_cast<IAlarmSoundPlugin *>(loader.instance());
        if (s_pPlugin)
            VLOG(3, "alarm sound plugin loaded in %d ms", int(timer.elapsed()));
        else
            VLOG(5, "alarm sound plugin not loaded: %s", loader.errorString().toUtf8().constData());
    }
    return s_pPlugin ? s_pPlugin->createAlarmSound(pParent) : nullptr;
}
