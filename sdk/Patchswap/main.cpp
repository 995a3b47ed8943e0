// The self-replacement program. Started detached by the main program with the
// versions to apply ("mainexe:", "subexeNms:", "allVerNums:", "uptsktype:",
// "appid:", "version:<n>decpDir:<folder>"), or without arguments as the
// installer of a full package (setup.ini beside it).
#include "SwapJob.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList lstArgs = app.arguments().mid(1);
    const bool bInstaller = lstArgs.isEmpty();
    const QString strOwnProgramDir = Swap::programDirOf(QCoreApplication::applicationDirPath());
    SwapJob job;
    QString strErr;
    const bool bOk = bInstaller ? Swap::readSetup(QCoreApplication::applicationDirPath(), &job, &strErr)
                                : Swap::parseArguments(lstArgs, &job, &strErr);
    // Lines go to the program's own log folder, not into the temporary copy.
    const QString strLogProgramDir = bOk ? job.strProgramDir : strOwnProgramDir;
    if (!strLogProgramDir.isEmpty() && qEnvironmentVariableIsEmpty("SCRIBO_DIR"))
        qputenv("SCRIBO_DIR", QFile::encodeName(strLogProgramDir + QStringLiteral("/log")));
    if (!bOk) {
        std::fprintf(stderr, "Patchswap: %s\n", strErr.toUtf8().constData());
        return Swap::refuse(strOwnProgramDir, bInstaller, strErr, job.nGraceMs + 10000);
    }
    return Swap::run(job, bInstaller);
}
