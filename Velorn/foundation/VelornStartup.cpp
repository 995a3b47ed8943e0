#include "VelornStartup.h"

#include "VelornLog.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QStringList>

#include <windows.h>

void appendSdkSearchPath(const QString &strAppDir)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString strPath;
    // The name is matched as Windows does, without regard to case.
    const QStringList keys = env.keys();
    for (const QString &key : keys) {
        if (key.compare(QLatin1String("PATH"), Qt::CaseInsensitive) == 0) {
            strPath = env.value(key);
            break;
        }
    }
    if (!strPath.isEmpty())
        strPath += QDir::listSeparator();
    strPath += strAppDir + QStringLiteral("/tavo");
    if (!SetEnvironmentVariableW(L"path", strPath.toStdWString().c_str()))
        VLOG(5, "SetEnvironmentVariable Err:%d", int(GetLastError()));
}
