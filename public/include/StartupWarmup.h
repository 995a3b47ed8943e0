#pragma once
// Start-up work that needs no window runs on a thread of its own, beside the
// GUI thread: Qt's font database with fontconfig's set-up behind it, the
// fonts the forms name, the image-format plugins, the TLS library and Qt's
// network bearer. Meanwhile the GUI thread builds the forms and their native
// windows; by the time it lays out text the fonts are found, and the first
// HTTPS request finds TLS and the bearer ready. Nothing here changes what the
// program does, only when the work is done.
//
// Construct it after the application object and keep it until the end of
// main(): the destructor waits for the thread.

#include <QtGlobal>

#include <thread>

class StartupWarmup
{
public:
    StartupWarmup();
    ~StartupWarmup();
    StartupWarmup(const StartupWarmup &) = delete;
    StartupWarmup &operator=(const StartupWarmup &) = delete;

    // Process settings that have to be in place before the application
    // object and before any network object exists.
    static void prepareProcess();

private:
    static void run();

    std::thread m_thread;
};
