#include "CAlarmSound.h"

#include <QMediaPlayer>
#include <QUrl>

CAlarmSound::CAlarmSound(QObject *parent)
    : QObject(parent)
    , m_pPlayer(new QMediaPlayer(this))
{
}

void CAlarmSound::setMedia(const QString &strFile)
{
    m_pPlayer->setMedia(QUrl::fromLocalFile(strFile));
}

void CAlarmSound::setVolume(int nVolume)
{
    m_pPlayer->setVolume(nVolume);
}

void CAlarmSound::playFromStart()
{
    // A running sound goes back to its beginning: a seek costs far less than
    // stopping and starting the pipeline again, which a burst of alarms feels.
    if (m_pPlayer->state() == QMediaPlayer::PlayingState) {
        m_pPlayer->setPosition(0);
        return;
    }
    if (m_pPlayer->state() != QMediaPlayer::StoppedState)
        m_pPlayer->stop();
    m_pPlayer->play();
}

void CAlarmSound::stop()
{
    m_pPlayer->stop();
}

int CAlarmSound::playerState() const
{
    return int(m_pPlayer->state());
}

QObject *CAlarmSound::player()
{
    return m_pPlayer;
}

IAlarmSound *CAlarmSoundPlugin::createAlarmSound(QObject *pParent)
{
    return new CAlarmSound(pParent);
}
