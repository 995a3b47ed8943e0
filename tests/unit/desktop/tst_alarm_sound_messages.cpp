// The alarm sound's pipeline tries the audio outputs in turn; one that does
// not answer leaves a warning printed by Qt's GStreamer player. Once the
// sound's plugin is loaded, such warnings go to the program's log with what
// they are about; every other message still reaches the handler before.
#include "IAlarmSound.h"
#include "Scribo.h"

#include <QFile>
#include <QStringList>
#include <QtTest>

namespace {

QStringList g_passedOn;

void earlierHandler(QtMsgType, const QMessageLogContext &, const QString &strMsg)
{
    g_passedOn << strMsg;
}

QByteArray velornLog()
{
    scribo::flush();
    QFile file(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestAlarmSoundMessages : public QObject
{
    Q_OBJECT

private slots:
    void pipelineWarningsGoToTheLog();
};

void TestAlarmSoundMessages::pipelineWarningsGoToTheLog()
{
    const QtMessageHandler before = qInstallMessageHandler(earlierHandler);
    QObject owner;
    IAlarmSound *pSound = CreateAlarmSound(qEnvironmentVariable("VELORN_DIST_DIR"), &owner);
    QVERIFY(pSound);

    // Printed the way Qt's GStreamer player prints a pipeline warning.
    qWarning() << "Warning:" << QStringLiteral("Failed to connect: Connection refused");
    qWarning("something else");
    qInstallMessageHandler(before);

    QVERIFY(g_passedOn.contains(QStringLiteral("something else")));
    for (const QString &strMsg : qAsConst(g_passedOn))
        QVERIFY2(!strMsg.contains(QLatin1String("Failed to connect")), qPrintable(strMsg));
    QVERIFY(velornLog().contains("alarm sound pipeline (audio outputs are tried in turn): "
                                 "Warning: \"Failed to connect: Connection refused\""));
}

QTEST_MAIN(TestAlarmSoundMessages)
#include "tst_alarm_sound_messages.moc"
