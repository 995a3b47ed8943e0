#pragma once
// dependConfig/Version.xml of a program folder: the installed version of the
// main program (the velorn element) and of each module application (appver
// elements). The one writer of that file, for the main program and the
// self-replacement program alike.

#include <QString>

#include "PatchpilotExport.h"

class PATCHPILOT_EXPORT VersionRecord
{
public:
    static QString filePath(const QString &strProgramDir);

    // Records strVer for nAppId (0: the main program) among the direct
    // children of the root, the rest of the file as it was. A missing or
    // empty file is started afresh; a file that cannot be read as XML is
    // refused and kept, since it may hold more than can be seen (every
    // module's version among it): whoever installs then fails with the
    // reason. Written through the safe-write path; one writer at a time in
    // this process.
    static bool write(const QString &strProgramDir, int nAppId, const QString &strVer, QString *pstrError);

    // The version recorded for nAppId; empty when none is or the file
    // cannot be read.
    static QString read(const QString &strProgramDir, int nAppId);

    // Whether strVer (not empty) is what is recorded for nAppId.
    static bool isRecorded(const QString &strProgramDir, int nAppId, const QString &strVer);

    // Whether a record could be written now: the file, when there is one,
    // accepts the same bytes written again the way a record writes them.
    static bool writable(const QString &strProgramDir, QString *pstrError);
};
