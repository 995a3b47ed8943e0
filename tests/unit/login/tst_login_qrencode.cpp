// The QR image of the login window must read back as the text it was made
// from, at the size of the label that shows it.
#include "QZXing.h"

#include <QtPlugin>
#include <QtTest>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <vector>

// The program loads the encoder plugin from its folder; here it is linked in.
Q_IMPORT_PLUGIN(CVelornQrPlugin)

namespace {

// Converts the image to 8-bit gray and copies it row by row into a tightly packed buffer. QImage
// scan lines can be padded, while ZXing's Lum view expects width-sized rows. An undecodable image
// gives an empty string. pEcLevel, when given, receives the correction level that was read.
QString decode(const QImage &image, QString *pEcLevel = nullptr)
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    std::vector<uint8_t> buf(size_t(gray.width()) * size_t(gray.height()));
    for (int y = 0; y < gray.height(); ++y)
        memcpy(buf.data() + size_t(y) * size_t(gray.width()), gray.constScanLine(y), size_t(gray.width()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result res =
        ZXing::ReadBarcode(ZXing::ImageView(buf.data(), gray.width(), gray.height(), ZXing::ImageFormat::Lum), hints);
    if (!res.isValid())
        return QString();
    if (pEcLevel)
        *pEcLevel = QString::fromStdString(res.ecLevel());
    return QString::fromStdString(res.text());
}

} // namespace

class TstLoginQrEncode : public QObject
{
    Q_OBJECT

private slots:
    // The level is carried as an int and cast back in the test. "ecLevel" is the letter ZXing
    // reports back for that level.
    void encodesReadableCode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("ecLevel");
        QTest::newRow("login page at label size")
            << QStringLiteral("https://127.0.0.1:8443/download?uuid=3f2a9c1e7b6d4e08&from=pc")
            << QSize(180, 180) << int(QZXing::EncodeErrorCorrectionLevel_L) << QStringLiteral("L");
        QTest::newRow("non-ascii text")
            << QStringLiteral("https://例子.cn/下载?uuid=甲乙丙&from=pc") << QSize(180, 180)
            << int(QZXing::EncodeErrorCorrectionLevel_L) << QStringLiteral("L");
        QTest::newRow("high correction, not square")
            << QStringLiteral("uuid=0123456789") << QSize(240, 200)
            << int(QZXing::EncodeErrorCorrectionLevel_H) << QStringLiteral("H");
    }
    // The image must be exactly the requested size, even when that size is not square, and it must
    // decode to the original text at the requested correction level.
    void encodesReadableCode()
    {
        QFETCH(QString, text);
        QFETCH(QSize, size);
        QFETCH(int, level);
        QFETCH(QString, ecLevel);
        const QImage image = QZXing::encodeData(text, QZXing::EncoderFormat_QR_CODE, size,
                                                QZXing::EncodeErrorCorrectionLevel(level), QImage());
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), size);
        QString strLevel;
        QCOMPARE(decode(image, &strLevel), text);
        QCOMPARE(strLevel, ecLevel);
    }

    // Each row must give a null image: empty text, zero width, a format other than QR, or 8000
    // characters, which is more than one QR code holds.
    void refusesWhatItCannotDraw_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("size");
        QTest::newRow("empty text") << QString() << int(QZXing::EncoderFormat_QR_CODE) << QSize(180, 180);
        QTest::newRow("empty size") << QStringLiteral("x") << int(QZXing::EncoderFormat_QR_CODE) << QSize(0, 180);
        QTest::newRow("not a QR code") << QStringLiteral("x") << int(QZXing::EncoderFormat_INVALID) << QSize(180, 180);
        QTest::newRow("beyond QR capacity") << QString(8000, QLatin1Char('x')) << int(QZXing::EncoderFormat_QR_CODE)
                                            << QSize(180, 180);
    }
    void refusesWhatItCannotDraw()
    {
        QFETCH(QString, text);
        QFETCH(int, format);
        QFETCH(QSize, size);
        QVERIFY(QZXing::encodeData(text, QZXing::EncoderFormat(format), size).isNull());
    }
};

QTEST_GUILESS_MAIN(TstLoginQrEncode)
#include "tst_login_qrencode.moc"
