/*
 * Encodes UTF-8 bytes as a QR code through zxing-cpp's MultiFormatWriter and copies the resulting
 * bit matrix into an RGB32 image, one pixel per matrix cell, black where a bit is set. A thrown
 * error or an empty matrix yields a null QImage, with the reason written to pError when one is
 * given.
 */
#include "CVelornQrPlugin.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <exception>

QImage CVelornQrPlugin::encodeQrCode(const QByteArray &utf8, int nWidth, int nHeight, int nEccLevel,
                                     QString *pError)
{
    ZXing::BitMatrix matrix;
    try {
        ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
        writer.setEncoding(ZXing::CharacterSet::UTF8);
        // zxing-cpp numbers the QR levels 0..8, two steps per level: L M Q H.
        writer.setEccLevel(nEccLevel * 2 + 1);
        matrix = writer.encode(utf8.toStdString(), nWidth, nHeight);
    } catch (const std::exception &e) {
        if (pError)
            *pError = QString::fromUtf8(e.what());
        return QImage();
    }
    // An empty matrix is handled like a thrown error, so the caller sees one failure shape: a null
    // image plus a text.
    if (matrix.width() <= 0 || matrix.height() <= 0) {
        if (pError)
            *pError = QStringLiteral("empty matrix");
        return QImage();
    }
    QImage image(matrix.width(), matrix.height(), QImage::Format_RGB32);
    const QRgb black = qRgb(0, 0, 0);
    const QRgb white = qRgb(255, 255, 255);
    for (int y = 0; y < matrix.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < matrix.width(); ++x)
            line[x] = matrix.get(x, y) ? black : white;
    }
    return image;
}
