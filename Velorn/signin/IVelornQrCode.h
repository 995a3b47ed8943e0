#pragma once
// The login window's door to the QR encoder. The encoder library lives in a
// plugin of its own in the program folder, loaded when the first code is
// drawn, so that a start does not load it before the window shows.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QtPlugin>

class IVelornQrCode
{
public:
    virtual ~IVelornQrCode() = default;

    // The QR code of utf8, at least nWidth x nHeight pixels with its quiet
    // zone, black on white; nEccLevel 0..3 for L, M, Q, H. A null image comes
    // back, with the reason in *pError, when the text does not fit.
    virtual QImage encodeQrCode(const QByteArray &utf8, int nWidth, int nHeight, int nEccLevel,
                                QString *pError) = 0;
};

#define IVelornQrCode_iid "com.velorn.IVelornQrCode/1.0"
Q_DECLARE_INTERFACE(IVelornQrCode, IVelornQrCode_iid)
