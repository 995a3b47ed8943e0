#pragma once
// The alarm sound lives in a plugin of its own (libVelornSound.so in the
// program folder), so that Qt Multimedia and its back ends are loaded the
// first time an alarm needs them and never on the way to the login window.
// The main program sees only these two interfaces.
#include <QObject>
#include <QString>
#include <QtPlugin>

// One alarm-sound player; a QObject child of the parent it was made for.
class IAlarmSound
{
public:
    virtual ~IAlarmSound() = default;

    virtual void setMedia(const QString &strFile) = 0;
    // 0 to 100.
    virtual void setVolume(int nVolume) = 0;
    // Stops a sound that is still running and plays the file from its beginning.
    virtual void playFromStart() = 0;
    virtual void stop() = 0;
    // The player's state as QMediaPlayer numbers it: 0 stopped, 1 playing, 2 paused.
    virtual int playerState() const = 0;
    // The QMediaPlayer itself, for those who watch its signals.
    virtual QObject *player() = 0;
};

// The plugin's root object.
class IAlarmSoundPlugin
{
public:
    virtual ~IAlarmSoundPlugin() = default;
    virtual IAlarmSound *createAlarmSound(QObject *pParent) = 0;
};

#define IAlarmSoundPlugin_iid "org.velorn.AlarmSoundPlugin/1.0"
Q_DECLARE_INTERFACE(IAlarmSoundPlugin, IAlarmSoundPlugin_iid)

// A player made by the plugin of strAppDir, child of pParent, in the calling
// thread (pParent's). The plugin is loaded on the first call, from any thread;
// when it cannot be loaded the failure is logged once and this and every
// later call answer null. The main window calls it on the sound's own thread
// (CAlarmSoundThread): loading takes long enough the first time to be felt.
IAlarmSound *CreateAlarmSound(const QString &strAppDir, QObject *pParent);

// The plugin's file name inside the program folder.
extern const char *const kAlarmSoundPluginFile;
