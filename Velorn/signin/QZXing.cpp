#include "QZXing.h"

#include "VelornLog.h"

#include <QPainter>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <exception>

namespace {

// zxing-cpp numbers the QR levels 0..8, two steps per level: L M Q H.
int writerEccLevel(QZXing::EncodeErrorCorrectionLevel level)
{
    return static_cast<int>(level) * 2 + 1;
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

    ZXing::BitMatrix matrix;
    try {
        ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
        writer.setEncoding(ZXing::CharacterSet::UTF8);
        writer.setEccLevel(writerEccLevel(errorCorrectionLevel));
        matrix = writer.encode(data.toUtf8().toStdString(), encoderImageSize.width(),
                               encoderImageSize.height());
    } catch (const std::exception &e) {
        VLOG(5, "encodeData failed: %s length:%d", e.what(), data.size());
        return QImage();
    }
    if (matrix.width() <= 0 || matrix.height() <= 0)
        return QImage();

    // The writer gives at least the requested size; a larger matrix (text too
    // long for the pixels) is scaled down whole rather than cut.
    QImage image(matrix.width(), matrix.height(), QImage::Format_RGB32);
    const QRgb black = qRgb(0, 0, 0);
    const QRgb white = qRgb(255, 255, 255);
    for (int y = 0; y < matrix.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < matrix.width(); ++x)
            line[x] = matrix.get(x, y) ? black : white;
    }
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
