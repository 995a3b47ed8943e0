// The end of the program on SIGTERM, SIGINT or SIGHUP, reported as an event
// by the program's end-signal watcher: it ends the way its close does.
#include "Velorn.h"

#include "EndSignals.h"
#include "VelornLog.h"

void Velorn::endOnSignal(int nSignal)
{
    VLOG(3, "%s received: the program closes", EndSignals::name(nSignal).constData());
    if (m_bQuitting)
        return;
    // The close handling: every module told and ended, finished downloads
    // recorded, the streaming SDK finalised and the event loop left; the
    // instance is released when the window goes at the end of main().
    close();
    // A session end already under way (a restart after a log-out, say) left
    // the close handling alone: the program ends now all the same.
    if (!m_bQuitting)
        quitProgram();
}
