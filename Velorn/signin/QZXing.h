#pragma once
// QR codes for the login window, drawn by zxing-cpp. Only the encoder the
// login window needs is offered; the call keeps the shape of the QZXing
// library the window was written against.

#include <QImage>
#include <QSize>
#include <QString>

class QZXing
{
public:
    enum EncoderFormat {
        EncoderFormat_INVALID,
        EncoderFormat_QR_CODE
    };

    enum EncodeErrorCorrectionLevel {
        EncodeErrorCorrectionLevel_L = 0,
        EncodeErrorCorrectionLevel_M,
        EncodeErrorCorrectionLevel_Q,
        EncodeErrorCorrectionLevel_H
    };

    // The code of data (UTF-8) as a black-on-white image of encoderImageSize,
    // with the quiet zone inside it. A non-null centreImage is drawn over the
    // middle of the code. A null image comes back when the text does not fit,
    // the size is empty or the format is not a QR code.
    static QImage encodeData(const QString &data,
                             EncoderFormat encoderFormat = EncoderFormat_QR_CODE,
                             QSize encoderImageSize = QSize(240, 240),
                             EncodeErrorCorrectionLevel errorCorrectionLevel = EncodeErrorCorrectionLevel_L,
                             const QImage &centreImage = QImage());
};
