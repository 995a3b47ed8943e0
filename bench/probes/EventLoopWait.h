// Waiting in a benchmark's own event loop, as the program waits in its own.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

// Sleeps in the event loop, waking for each event and every few ms to look:
// processEvents with a time limit never sleeps, and a GUI thread spinning on
// a loaded machine takes the time the X server and the window manager need.
inline void waitFor(const std::function<bool()> &done, int nMs)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(5);
    while (!done() && timer.elapsed() < nMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

inline void pause(int nMs)
{
    waitFor([]() { return false; }, nMs);
}
