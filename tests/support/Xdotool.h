#pragma once
// Real pointer and key events through the X server, and where the server
// shows a window, as xdotool does them.
#include <QElapsedTimer>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

// xdotool with its arguments, to its end; whether it succeeded. For windows
// of other processes: this process handles no events meanwhile.
inline bool xdotool(const QStringList &args)
{
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"), args);
    return xdo.waitForFinished(10000) && xdo.exitCode() == 0;
}

// xdotool with its arguments while this process goes on handling what it
// sends (its own windows answer meanwhile); whether it succeeded.
inline bool xdotoolHandlingEvents(const QStringList &args)
{
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"), args);
    if (!xdo.waitForStarted(5000))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (xdo.state() != QProcess::NotRunning && clock.elapsed() < 20000)
        QTest::qWait(20);
    return xdo.exitStatus() == QProcess::NormalExit && xdo.exitCode() == 0;
}

// Top-left corner of a window (its id in decimal), as xdotool reports it.
inline QPoint windowOrigin(const QString &strWindow)
{
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), strWindow});
    xdo.waitForFinished(10000);
    QPoint pt;
    for (const QString &line : QString::fromLatin1(xdo.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("X=")))
            pt.setX(line.mid(2).toInt());
        else if (line.startsWith(QLatin1String("Y=")))
            pt.setY(line.mid(2).toInt());
    }
    return pt;
}
