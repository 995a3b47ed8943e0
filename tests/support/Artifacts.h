#pragma once
// Screens a test leaves to be looked at, in the artifact folder
// (VELORN_ARTIFACT_DIR, else the temporary folder).

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QString>

inline QString artifactDir()
{
    const QString strDir = qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath());
    QDir().mkpath(strDir);
    return strDir;
}

// The whole screen as the user sees it, under strName in the artifact folder.
inline void saveScreenArtifact(const QString &strName)
{
    QGuiApplication::primaryScreen()->grabWindow(0).save(artifactDir() + QLatin1Char('/') + strName);
}
