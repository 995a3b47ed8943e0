// The self-replacement program. Started detached by the main program with the
// versions to apply ("mainexe:", "subexeNms:", "allVerNums:", "uptsktype:",
// "appid:", "version:<n>decpDir:<folder>"), or without arguments as the
// installer of a full package (setup.ini beside it).
#include "SwapJob.h"

#include "Scribo.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList lstArgs = app.arguments().mid(1);
    const bool bInstaller = lstArgs.isEmpty();
    SwapJob job;
    QString strErr;
    const bool bOk = bInstaller ? Swap::readSetup(QCoreApplication::applicationDirPath(), &job, &strErr)
                                : Swap::parseArguments(lstArgs, &job, &strErr);
    // Lines go to the program's own log folder, not into the temporary copy.
    if (!job.strProgramDir.isEmpty() && qEnvironmentVariableIsEmpty("SCRIBO_DIR"))
        qputenv("SCRIBO_DIR", QFile::encodeName(job.strProgramDir + QStringLiteral("/log")));
    if (!bOk) {
        SCRIBO_LOG(5, "Patchswap", "refused: %s", strErr.toUtf8().constData());
        std::fprintf(stderr, "Patchswap: %s\n", strErr.toUtf8().constData());
        return 1;
    }
    return Swap::run(job, bInstaller);
}
