/*
 * Turns the X events Qt reads into windowEvent signals. A native event filter installed on the
 * application picks out map, unmap, reparent, configure, property and expose notices. It records
 * each one's window and kind in the owner's pending list. The owner then emits them as one batch
 * from a queued call, after Qt has handled them. The instance lives as a direct child of the
 * application and is made on first request.
 */
#include "Win32WindowEvents.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QList>

#include <xcb/xcb.h>

#include "Win32X11.h"

class CWin32WindowEvents::CFilter : public QAbstractNativeEventFilter
{
public:
    explicit CFilter(CWin32WindowEvents *pOwner) : m_pOwner(pOwner) {}

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        quintptr window = 0;
        Kind kind = Mapped;
        // The high bit marks an event sent by another client rather than by the server; masking it
        // off classifies such events too.
        switch (event->response_type & ~0x80) {
        case XCB_MAP_NOTIFY:
            window = reinterpret_cast<const xcb_map_notify_event_t *>(event)->window;
            kind = Mapped;
            break;
        case XCB_UNMAP_NOTIFY:
            window = reinterpret_cast<const xcb_unmap_notify_event_t *>(event)->window;
            kind = Unmapped;
            break;
        case XCB_REPARENT_NOTIFY:
            window = reinterpret_cast<const xcb_reparent_notify_event_t *>(event)->window;
            kind = Reparented;
            break;
        case XCB_CONFIGURE_NOTIFY:
            window = reinterpret_cast<const xcb_configure_notify_event_t *>(event)->window;
            kind = Configured;
            break;
        case XCB_PROPERTY_NOTIFY:
            window = reinterpret_cast<const xcb_property_notify_event_t *>(event)->window;
            kind = PropertyChanged;
            break;
        case XCB_EXPOSE:
            window = reinterpret_cast<const xcb_expose_event_t *>(event)->window;
            kind = Exposed;
            break;
        default:
            return false;
        }
        m_pOwner->m_pending.append(Pending{window, kind});
        // Qt handles the event after its filters, and every other event it
        // has read with it before it returns to the event loop.
        if (m_pOwner->m_pending.size() == 1)
            QMetaObject::invokeMethod(m_pOwner, [this]() { m_pOwner->passOn(); }, Qt::QueuedConnection);
        // Returning false lets Qt and any other filters handle every event as usual.
        return false;
    }

private:
    CWin32WindowEvents *m_pOwner;
};

bool CWin32WindowEvents::available()
{
    return QCoreApplication::instance() && win32x11::available();
}

CWin32WindowEvents *CWin32WindowEvents::instance()
{
    if (!available())
        return nullptr;
    QCoreApplication *pApp = QCoreApplication::instance();
    // An existing instance is reused, so callers of instance() share one filter and one pending
    // list.
    if (auto *pFound = pApp->findChild<CWin32WindowEvents *>(QString(), Qt::FindDirectChildrenOnly))
        return pFound;
    return new CWin32WindowEvents(pApp);
}

CWin32WindowEvents::CWin32WindowEvents(QObject *parent) : QObject(parent), m_pFilter(new CFilter(this))
{
    QCoreApplication::instance()->installNativeEventFilter(m_pFilter);
}

CWin32WindowEvents::~CWin32WindowEvents()
{
    // The filter is removed only while the application still exists, but it is deleted either way.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_pFilter);
    delete m_pFilter;
}

void CWin32WindowEvents::passOn()
{
    // A subscriber may cause new events (or delete itself) while it is told.
    const QList<Pending> pending = m_pending;
    // Clearing before emitting means an event that arrives during emission finds the list empty
    // and schedules a new passOn.
    m_pending.clear();
    for (const Pending &p : pending)
        emit windowEvent(p.window, p.kind);
}
