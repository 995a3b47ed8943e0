/*
 * Declares the alarm player and its plugin factory: CAlarmSound serves each IAlarmSound call
 * through one QMediaPlayer it creates as its own child, and CAlarmSoundPlugin hands out new
 * CAlarmSound objects under the parent the caller gives.
 */
#pragma once
// The alarm sound plugin: its root object makes players, each one QMediaPlayer.
#include "IAlarmSound.h"

#include <QObject>

class QMediaPlayer;

class CAlarmSound : public QObject, public IAlarmSound
{
    Q_OBJECT

public:
    explicit CAlarmSound(QObject *parent = nullptr);

    void setMedia(const QString &strFile) override;
    void setVolume(int nVolume) override;
    void playFromStart() override;
    void stop() override;
    int playerState() const override;
    QObject *player() override;

private:
    QMediaPlayer *m_pPlayer;
};

class CAlarmSoundPlugin : public QObject, public IAlarmSoundPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IAlarmSoundPlugin_iid)
    Q_INTERFACES(IAlarmSoundPlugin)

public:
    IAlarmSound *createAlarmSound(QObject *pParent) override;
};
