#pragma once
// The QR encoder plugin's entry: zxing-cpp behind the login window's
// interface. Loaded from the program folder when the first code is drawn.

#include "IVelornQrCode.h"

#include <QObject>

class CVelornQrPlugin : public QObject, public IVelornQrCode
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IVelornQrCode_iid FILE "VelornQrCode.json")
    Q_INTERFACES(IVelornQrCode)

public:
    QImage encodeQrCode(const QByteArray &utf8, int nWidth, int nHeight, int nEccLevel, QString *pError) override;
};
