#pragma once
// One cell of the live-view grid: the camera's name, serial and channel over a
// dark video area. Streams need the streaming SDK's video functions, which this
// build does not have, so the area says so instead of showing a picture.
#include "CAlarmRecord.h"

#include <QFrame>

class CLiveTile : public QFrame
{
    Q_OBJECT
public:
    explicit CLiveTile(QWidget *parent = nullptr);

    void setDevice(const CDeviceRecord &device); // an empty serial: a free cell
    bool hasDevice() const { return !m_device.serial.isEmpty(); }
    const CDeviceRecord &device() const { return m_device; }
    void setActive(bool active);
    bool isActive() const { return m_active; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    CDeviceRecord m_device;
    bool m_active = false;
};
