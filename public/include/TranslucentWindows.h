#pragma once
// Keeps the programs' translucent windows readable where nothing blends them.
//
// Pop-ups carry their drop shadow in a transparent margin, and the About and
// new-version dialogs lay a translucent veil over the main window. Both need a
// compositing manager; without one the X server paints every transparent or
// half-transparent pixel black. The watcher looks at each translucent
// top-level window as it is shown (and again after it changed size): with a
// compositing manager the window stays as designed; without one it is cut to
// its fully opaque pixels with an X shape, so the shadow and the veil are left
// out, the window behind stays visible and nothing turns black.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRegion>

#include <functional>

class QImage;
class QWidget;

class CTranslucentWindows : public QObject
{
    Q_OBJECT
public:
    // One watcher on the running application; later calls find it there.
    static CTranslucentWindows *install();

    explicit CTranslucentWindows(QObject *parent = nullptr);

    // Where the answer comes from (the display unless a test says otherwise).
    void setCompositorQuery(std::function<bool()> fnQuery);

    // Brings one window in line with the compositor as it is now.
    void follow(QWidget *pWindow);

    // The fully opaque pixels of an image.
    static QRegion opaqueRegion(const QImage &image);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followLater(QWidget *pWindow);

    std::function<bool()> m_fnQuery;
    QHash<QWidget *, QPointer<QWidget>> m_pending;
};
