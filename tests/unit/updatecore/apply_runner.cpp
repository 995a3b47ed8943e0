// Installs unpacked versions of a module the way the update library does in
// the program, in a process of its own that a test can end at any step of the
// apply (VELORN_TEST_APPLY_KILL_AT):
//   apply_runner <program folder> <application id> <its program> <version>=<folder>...
// Exit status 0 installed, 1 failed.
#include "Patchpilot.h"
#include "VersionRecord.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return 2;
    const QString strProgramDir = args.at(1);
    Patchpilot pilot;
    pilot.setProgramDir(strProgramDir);
    pilot.setDownloadRoot(Patchpilot::defaultDownloadRoot(strProgramDir));
    pilot.setInstallRecorder([strProgramDir](int nAppId, const QString &strVer, QString *pstrError) {
        return VersionRecord::write(strProgramDir, nAppId, strVer, pstrError);
    });
    taskInfo task;
    task.nTaskType = 2;
    task.nIfInsOnly = 1;
    task.nAppId = args.at(2).toInt();
    task.strMainExeDir = args.at(3);
    QMap<int, QString> mapDirs;
    for (const QString &strArg : args.mid(4))
        mapDirs.insert(strArg.section(QLatin1Char('='), 0, 0).toInt(), strArg.section(QLatin1Char('='), 1));
    int nExit = 2;
    QObject::connect(&pilot, &Patchpilot::sigTskStt, &app, [&](int, taskState st) {
        if (st.nProcState != 0)
            nExit = 1;
        else if (st.nVerCnt > 0 && st.nCurVerIdx == st.nVerCnt && st.nVerProg == st.nVerWeight)
            nExit = 0;
        else
            return;
        app.quit();
    });
    pilot.startTask(task, mapDirs);
    app.exec();
    return nExit;
}
