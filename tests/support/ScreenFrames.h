#pragma once
// Every picture a part of the screen shows, as fast as the X server hands
// them out: a thread of its own reads the part through shared memory (about
// a millisecond a read) on a connection of its own, and keeps each picture
// that differs from the one before with the time it was first seen. A torn
// frame (one part of a window new, another still old) that the server shows
// for a few milliseconds is among them. Link X11 and Xext.
#include <QAtomicInt>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QRect>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

class ScreenFrames : public QThread
{
public:
    struct Frame {
        qint64 nMs;   // since start()
        QImage image; // the part, RGB32
    };

    // nMaxFrames bounds what is kept (a part that keeps changing is cut off
    // there; frames() then says so by its size).
    explicit ScreenFrames(const QRect &rectPart, int nMaxFrames = 400) : m_rect(rectPart), m_nMax(nMaxFrames) {}
    ~ScreenFrames() override { stop(); }

    QRect part() const { return m_rect; }
    // Ends the reading; the frames stay.
    void stop()
    {
        m_stop.storeRelaxed(1);
        wait();
    }
    // Whether a read through shared memory worked (false: nothing was seen).
    bool worked() const { return m_bWorked.loadRelaxed() == 1; }
    qint64 elapsedMs() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }
    QList<Frame> frames() const
    {
        QMutexLocker lock(&m_mutex);
        return m_frames;
    }
    // The latest picture (null before the first).
    QImage latest() const
    {
        QMutexLocker lock(&m_mutex);
        return m_frames.isEmpty() ? QImage() : m_frames.last().image;
    }

    void start()
    {
        m_clock.start();
        QThread::start();
    }

protected:
    void run() override
    {
        Display *pDisplay = XOpenDisplay(nullptr);
        if (!pDisplay)
            return;
        const int nScreen = DefaultScreen(pDisplay);
        XShmSegmentInfo shm = {};
        XImage *pImage = nullptr;
        if (XShmQueryExtension(pDisplay))
            pImage = XShmCreateImage(pDisplay, DefaultVisual(pDisplay, nScreen), unsigned(DefaultDepth(pDisplay, nScreen)),
                                     ZPixmap, nullptr, &shm, unsigned(m_rect.width()), unsigned(m_rect.height()));
        if (pImage) {
            shm.shmid = shmget(IPC_PRIVATE, size_t(pImage->bytes_per_line) * size_t(pImage->height), IPC_CREAT | 0600);
            shm.shmaddr = pImage->data = shm.shmid >= 0 ? static_cast<char *>(shmat(shm.shmid, nullptr, 0)) : nullptr;
            shm.readOnly = False;
            // Removed once both sides have let go of it, also when this
            // process dies.
            if (shm.shmid >= 0)
                shmctl(shm.shmid, IPC_RMID, nullptr);
        }
        if (pImage && shm.shmaddr && shm.shmaddr != reinterpret_cast<char *>(-1) && XShmAttach(pDisplay, &shm)) {
            XSync(pDisplay, False);
            const bool bPlain = pImage->bits_per_pixel == 32 && pImage->byte_order == LSBFirst;
            while (!m_stop.loadRelaxed()) {
                if (!XShmGetImage(pDisplay, DefaultRootWindow(pDisplay), pImage, m_rect.x(), m_rect.y(), AllPlanes))
                    break;
                m_bWorked.storeRelaxed(1);
                const qint64 nAt = m_clock.elapsed();
                QImage image(m_rect.size(), QImage::Format_RGB32);
                for (int y = 0; y < m_rect.height(); ++y) {
                    auto *pLine = reinterpret_cast<QRgb *>(image.scanLine(y));
                    if (bPlain) {
                        const auto *pFrom = reinterpret_cast<const quint32 *>(pImage->data + y * pImage->bytes_per_line);
                        for (int x = 0; x < m_rect.width(); ++x)
                            pLine[x] = pFrom[x] | 0xff000000u;
                    } else {
                        for (int x = 0; x < m_rect.width(); ++x)
                            pLine[x] = QRgb(XGetPixel(pImage, x, y)) | 0xff000000u;
                    }
                }
                QMutexLocker lock(&m_mutex);
                if (m_frames.size() >= m_nMax)
                    break;
                if (m_frames.isEmpty() || m_frames.last().image != image)
                    m_frames.append({nAt, image});
            }
            XShmDetach(pDisplay, &shm);
            XSync(pDisplay, False);
        }
        if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char *>(-1))
            shmdt(shm.shmaddr);
        if (pImage) {
            pImage->data = nullptr;
            XDestroyImage(pImage);
        }
        XCloseDisplay(pDisplay);
    }

private:
    const QRect m_rect;
    const int m_nMax;
    QElapsedTimer m_clock;
    QAtomicInt m_stop{0};
    QAtomicInt m_bWorked{0};
    mutable QMutex m_mutex;
    QList<Frame> m_frames;
};
