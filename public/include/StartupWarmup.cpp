#include "StartupWarmup.h"

#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>

#include <climits>

void StartupWarmup::prepareProcess()
{
    // Qt's network bearer watches the network interfaces with a poll every
    // 10 s as soon as a network manager exists, waking an idle program for
    // nothing it uses. An explicit setting of the user still wins.
    if (qEnvironmentVariableIsEmpty("QT_BEARER_POLL_TIMEOUT"))
        qputenv("QT_BEARER_POLL_TIMEOUT", QByteArray::number(INT_MAX));
}

StartupWarmup::StartupWarmup()
    : m_thread(&StartupWarmup::run)
{
}

StartupWarmup::~StartupWarmup()
{
    if (m_thread.joinable())
        m_thread.join();
}

void StartupWarmup::run()
{
    // The font database and its fallback lists are shared by every thread
    // and built under Qt's own lock: a GUI thread that needs a font meanwhile
    // waits for this work instead of doing it twice.
    const QStringList families = QFontDatabase().families();
    Q_UNUSED(families)
    // The forms name one family under two names; text with Chinese
    // characters also settles which fallback fonts cover them, for these
    // names and for the application's default font. One size is enough: the
    // engines themselves belong to the thread that made them, only the
    // database and the fallback lists are shared.
    const QString text = QStringLiteral("扫码登录 Velorn 0123");
    for (const QString &family : {QStringLiteral("Microsoft YaHei"), QStringLiteral("微软雅黑")}) {
        QFont font(family);
        font.setPixelSize(14);
        QFontMetrics(font).horizontalAdvance(text);
    }
    QFontMetrics(QGuiApplication::font()).horizontalAdvance(text);

    // The first picture read without a format names (every style-sheet
    // image, every pixmap of the forms) makes Qt load each image-format plugin
    // to ask it before it falls back to its own reader; Qt hands plugins over
    // to the GUI thread, so they may be loaded here.
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    QImageReader(&empty, "png").canRead();

    // Loading the TLS library and reading its default configuration; the
    // certificate store itself is read by the TLS library when a connection
    // first verifies a peer.
    if (QSslSocket::supportsSsl())
        QSslConfiguration::defaultConfiguration();

    // The first network manager of a process starts Qt's network bearer (its
    // plugins and thread), which every later one shares; Qt hands it over to
    // the GUI thread when it is started elsewhere.
    QNetworkAccessManager manager;
}
