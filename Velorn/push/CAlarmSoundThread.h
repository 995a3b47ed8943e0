#pragma once
// The alarm sound on a thread of its own. Loading the sound plugin (Qt
// Multimedia, GStreamer and its plugin registry) and starting the audio
// output take from a few hundred milliseconds to seconds the first time; on
// this thread they never hold up the window. The GUI thread only posts its
// requests here and reads back the state the player last reported.
#include "IAlarmSound.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>

class CAlarmSoundWorker;

class CAlarmSoundThread : public QObject, public IAlarmSound
{
    Q_OBJECT

public:
    // The plugin is loaded from strAppDir by the first request to play.
    CAlarmSoundThread(const QString &strAppDir, QObject *parent = nullptr);
    // Waits until the player, made on the sound thread, is gone with it.
    ~CAlarmSoundThread() override;

    // Loads the plugin and makes the player without playing, so that the
    // first alarm finds it ready.
    void prepare();
    // Posted to the sound thread, carried out in the order they were made.
    void setMedia(const QString &strFile) override;
    void setVolume(int nVolume) override;
    void playFromStart() override;
    void stop() override;
    // The state the player reported last; stopped until it exists.
    int playerState() const override;
    // The QMediaPlayer, null until the first request made it. It lives on the
    // sound thread: connections to it are queued, calls go through that thread.
    QObject *player() override;

private:
    QThread m_thread;
    // Lives on the sound thread; deleted there, with the player, when it ends.
    CAlarmSoundWorker *m_pWorker;
    // Written by the sound thread, read by the GUI thread.
    std::atomic<int> m_nState{0};
    std::atomic<QObject *> m_pPlayer{nullptr};

    friend class CAlarmSoundWorker;
};
