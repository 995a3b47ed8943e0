#include "QZXing.h"

#include "IVelornQrCode.h"
#include "VelornLog.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPluginLoader>

namespace {

const char *const kQrPluginFile = "libVelornQrCode.so";

// The encoder plugin: one linked into the program (tests), else the one of
// the program folder, by its full path so that no other copy is picked up.
// Loaded once and kept.
IVelornQrCode *qrEncoder()
{
    static IVelornQrCode *s_pEncoder = nullptr;
    static bool s_bTried = false;
    if (s_bTried)
        return s_pEncoder;
    s_bTried = true;
    const QObjectList statics = QPluginLoader::staticInstances();
    for (QObject *pInstance : statics) {
        if ((s_pEncoder = qobject_cast<IVelornQrCode *>(pInstance)))
            return s_pEncoder;
    }
    QPluginLoader loader(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kQrPluginFile));
    s_pEncoder = qobject_cast<IVelornQrCode *>(loader.instance());
    if (!s_pEncoder)
        VLOG(5, "QR encoder not loaded:%s", loader.errorString().toUtf8().constData());
    return s_pEncoder;
}

} // namespace

QImage QZXing::encodeData(const QString &data, EncoderFormat encoderFormat, QSize encoderImageSize,
                          EncodeErrorCorrectionLevel errorCorrectionLevel, const QImage &centreImage)
{
    if (encoderFormat != EncoderFormat_QR_CODE || encoderImageSize.isEmpty() || data.isEmpty()) {
        VLOG(5, "encodeData refused: format:%d size:%dx%d length:%d", int(encoderFormat),
             encoderImageSize.width(), encoderImageSize.height(), data.size());
        return QImage();
    }
    IVelornQrCode *pEncoder = qrEncoder();
    if (!pEncoder)
        return QImage();

    QString strError;
    QImage image = pEncoder->encodeQrCode(data.toUtf8(), encoderImageSize.width(), encoderImageSize.height(),
                                          int(errorCorrectionLevel), &strError);
    if (image.isNull()) {
        VLOG(5, "encodeData failed: %s length:%d", strError.toUtf8().constData(), data.size());
        return QImage();
    }

    // The writer gives at least the requested size; a larger matrix (text too
    // long for the pixels) is scaled down whole rather than cut.
    if (image.size() != encoderImageSize)
        image = image.scaled(encoderImageSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);

    if (!centreImage.isNull()) {
        QPainter painter(&image);
        const QSize logo = centreImage.size().scaled(image.size() / 5, Qt::KeepAspectRatio);
        QRect rect(QPoint(0, 0), logo);
        rect.moveCenter(image.rect().center());
        painter.drawImage(rect, centreImage);
    }
    return image;
}
