#include "TranslucentWindows.h"

#include "Compositor.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QTransform>
#include <QVector>
#include <QWidget>

namespace {

// Set on the windows this watcher shaped, so that a mask of a window's own is
// never taken away.
const char kShapedProperty[] = "velornShapedForNoCompositor";

bool isTranslucentWindow(const QObject *pObject)
{
    if (!pObject->isWidgetType())
        return false;
    const auto *pWidget = static_cast<const QWidget *>(pObject);
    return pWidget->isWindow() && pWidget->testAttribute(Qt::WA_TranslucentBackground);
}

} // namespace

CTranslucentWindows *CTranslucentWindows::install()
{
    QCoreApplication *pApp = QCoreApplication::instance();
    if (!pApp)
        return nullptr;
    if (auto *pFound = pApp->findChild<CTranslucentWindows *>(QString(), Qt::FindDirectChildrenOnly))
        return pFound;
    auto *pWatcher = new CTranslucentWindows(pApp);
    pApp->installEventFilter(pWatcher);
    return pWatcher;
}

CTranslucentWindows::CTranslucentWindows(QObject *parent)
    : QObject(parent)
    , m_fnQuery(&IsCompositingManagerRunning)
{
}

void CTranslucentWindows::setCompositorQuery(std::function<bool()> fnQuery)
{
    m_fnQuery = std::move(fnQuery);
}

QRegion CTranslucentWindows::opaqueRegion(const QImage &image)
{
    // Premultiplied or not, an opaque pixel has alpha 255 in the same place.
    const QImage argb = (image.format() == QImage::Format_ARGB32_Premultiplied
                         || image.format() == QImage::Format_ARGB32)
                            ? image
                            : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Runs of opaque pixels, row by row; a row that repeats the one above
    // makes that band taller, so a card with square sides is a handful of
    // rectangles however tall it is.
    QVector<QRect> rects;
    QVector<int> runs;      // start, end of each run of the current row
    QVector<int> prevRuns;  // of the row above
    int nBandStart = 0;     // first index in rects of the band above
    const int nWidth = argb.width();
    for (int y = 0; y < argb.height(); ++y) {
        const auto *pLine = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        runs.clear();
        for (int x = 0; x < nWidth;) {
            if (qAlpha(pLine[x]) != 255) {
                ++x;
                continue;
            }
            const int nStart = x;
            while (x < nWidth && qAlpha(pLine[x]) == 255)
                ++x;
            runs << nStart << x;
        }
        if (y > 0 && runs == prevRuns) {
            for (int i = nBandStart; i < rects.size(); ++i)
                rects[i].setHeight(rects[i].height() + 1);
            continue;
        }
        nBandStart = rects.size();
        for (int i = 0; i < runs.size(); i += 2)
            rects.append(QRect(runs[i], y, runs[i + 1] - runs[i], 1));
        prevRuns.swap(runs);
    }
    QRegion region;
    region.setRects(rects.constData(), rects.size());
    return region;
}

void CTranslucentWindows::follow(QWidget *pWindow)
{
    if (!pWindow || !isTranslucentWindow(pWindow))
        return;
    const bool bShaped = pWindow->property(kShapedProperty).toBool();
    if (m_fnQuery()) {
        if (bShaped) {
            pWindow->clearMask();
            pWindow->setProperty(kShapedProperty, false);
        }
        return;
    }
    if (!bShaped && !pWindow->mask().isEmpty())
        return;  // the window shapes itself
    const QPixmap shot = pWindow->grab();
    QRegion region = opaqueRegion(shot.toImage());
    const qreal dRatio = shot.devicePixelRatio();
    if (dRatio != 1.0)
        region = QTransform::fromScale(1.0 / dRatio, 1.0 / dRatio).map(region);
    // A window without any opaque pixel (a pure shadow) would lose its
    // shape altogether with an empty mask; such windows keep themselves
    // hidden where nothing blends them.
    if (region.isEmpty())
        return;
    pWindow->setMask(region);
    pWindow->setProperty(kShapedProperty, true);
}

void CTranslucentWindows::followLater(QWidget *pWindow)
{
    if (m_pending.contains(pWindow))
        return;
    m_pending.insert(pWindow, QPointer<QWidget>(pWindow));
    QTimer::singleShot(0, this, [this, pWindow]() {
        const QPointer<QWidget> pAlive = m_pending.take(pWindow);
        if (pAlive && pAlive->isVisible())
            follow(pAlive);
    });
}

bool CTranslucentWindows::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        // Before the window reaches the screen: it never shows black.
        if (isTranslucentWindow(watched))
            follow(static_cast<QWidget *>(watched));
        break;
    case QEvent::Resize:
        // Its opaque part may have moved; looked at once things settled.
        if (isTranslucentWindow(watched) && static_cast<QWidget *>(watched)->isVisible())
            followLater(static_cast<QWidget *>(watched));
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
