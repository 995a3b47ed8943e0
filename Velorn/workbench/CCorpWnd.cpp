/*
 * Lists the account's enterprises in a frameless pop-up, keeps the list in step with every
 * corp-list reply, and switches the session to an entry the user picks once a modal question is
 * accepted. Each entry holds its CorpInfo under Qt::UserRole, which corpOf reads back. The current
 * enterprise lives in m_nCurCompanyId, m_strCurCorpId, m_strCurCorpName and m_pCurItem, which
 * switchTo and SetCurCorp set together. While m_bSwitching is set, list replies and lost
 * selections are left alone. Logos come back by name through GetPicContentSlot, and hovering a
 * name too wide to show puts its full text in a tool tip.
 */
#include "CCorpWnd.h"

#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CJsonParse.h"
#include "CModalTipWnd.h"
#include "ElidedText.h"
#include "VelornLog.h"

#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QHoverEvent>
#include <QListWidgetItem>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOption>
#include <QToolTip>

namespace {
const int kPageNo = 1;
const int kPageSize = 20;
// Wider names are shown with "…" and get the full name as tool tip.
const int kNameWidth = 180;

// pOk is false for a null item or one without a CorpInfo; the default record returned then must
// not be trusted.
CorpInfo corpOf(const QListWidgetItem *pItem, bool *pOk)
{
    const QVariant data = pItem ? pItem->data(Qt::UserRole) : QVariant();
    *pOk = data.canConvert<CorpInfo>();
    return *pOk ? data.value<CorpInfo>() : CorpInfo();
}
}

CCorpWnd::CCorpWnd(QString strCurCorpName, QWidget *parent)
    : QWidget(parent)
{
    ui.setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    setAttribute(Qt::WA_TranslucentBackground);

    auto *pShadow = new QGraphicsDropShadowEffect(ui.listWidget);
    pShadow->setBlurRadius(4);
    pShadow->setColor(QColor(39, 42, 51, 77));
    pShadow->setOffset(0, 0);
    ui.listWidget->setGraphicsEffect(pShadow);
    ui.listWidget->setDragEnabled(false);
    ui.listWidget->installEventFilter(this);
    installEventFilter(this);
    // Hover moves reach the list's viewport, not the list itself.
    ui.listWidget->viewport()->setAttribute(Qt::WA_Hover);
    ui.listWidget->viewport()->setMouseTracking(true);
    ui.listWidget->viewport()->installEventFilter(this);

    m_pCurItem = nullptr;
    m_strCurCorpName = strCurCorpName;
    // -1 means not matched yet: the first filled list finds the current enterprise by
    // m_strCurCorpName instead.
    m_nCurCompanyId = -1;
    m_bSwitching = false;

    QScrollBar *pBar = ui.listWidget->verticalScrollBar();
    pBar->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical{\t\twidth:8px;\t\tbackground: #F8F8F6;\t\tborder-top-right-radius: 4px;"
        "\t\tborder-bottom-right-radius: 4px;\t}\tQScrollBar::handle:vertical {\t\tbackground-color:#c2c2c2;"
        "\t\tmin-height:60px;\t\tborder-radius:4px;\t\twidth:8px;\t\t}\t"
        "QScrollBar::add-line:vertical{background:transparent;}\tQScrollBar::sub-line:vertical{background:transparent;}"
        "\tQScrollBar::sub-page:vertical{background:transparent;}\tQScrollBar::add-page:vertical{background:transparent;}"));
    pBar->setContextMenuPolicy(Qt::NoContextMenu);

    CHttpClient *pClient = CHttpClient::GetInstance();
    // The shared client's signal brings every corp-list reply here, including those asked for on
    // each show; it is connected before this first request goes out.
    connect(pClient, &CHttpClient::GetCorpListSig, this, &CCorpWnd::GetCorpListSlot);
    pClient->HttpGetCorpList(kPageNo, kPageSize);
    connect(pClient, &CHttpClient::GetPicContentSig, this, &CCorpWnd::GetPicContentSlot);

    connect(ui.listWidget, &QListWidget::itemPressed, this, &CCorpWnd::OnListItemClicked);
    connect(ui.listWidget, &QListWidget::itemSelectionChanged, this, &CCorpWnd::slotCurrentItemChanged);
    ui.listWidget->setObjectName(QStringLiteral("corpListWidget"));
}

CCorpWnd::~CCorpWnd() = default;

void CCorpWnd::GetCurCorpId(int &nCompanyId, QString &strCorpId)
{
    nCompanyId = m_nCurCompanyId;
    strCorpId = m_strCurCorpId;
}

QMap<int, CorpInfo> CCorpWnd::GetCorpMap()
{
    return m_mapCorp;
}

// Asked for again on every show, so an enterprise joined, left or renamed since the last opening
// gets listed.
void CCorpWnd::showEvent(QShowEvent *event)
{
    CHttpClient::GetInstance()->HttpGetCorpList(kPageNo, kPageSize);
    QWidget::showEvent(event);
}

void CCorpWnd::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QStyleOption opt;
    opt.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &painter, this);
}

void CCorpWnd::addEntry(const CorpInfo &corp, const QString &strIcon)
{
    auto *pItem = new QListWidgetItem(QIcon(strIcon), corp.businessEntity);
    pItem->setData(Qt::UserRole, QVariant::fromValue(corp));
    ui.listWidget->addItem(pItem);
}

void CCorpWnd::GetCorpListSlot(QByteArray result)
{
    if (m_bSwitching)
        return;
    QMap<int, CorpInfo> mapCorp;
    // An unreadable reply changes nothing; only a readable empty one ends with ExpiredSig.
    if (!CJsonParse::ParseCorpList(result, mapCorp))
        return;
    if (mapCorp.isEmpty()) {
        VLOG(3, "the account is in no enterprise any more");
        emit ExpiredSig();
        return;
    }
    // More than three entries open the pop-up to its maximum size; e.g. 4 entries take
    // maximumSize(), and 2 take the minimum height at the current width.
    if (mapCorp.size() > 3)
        resize(maximumSize());
    else
        resize(width(), minimumHeight());
    m_mapCorp = mapCorp;
    CHttpClient *pClient = CHttpClient::GetInstance();

    // First fill: while no id is known (m_nCurCompanyId -1) the current entry is found by name,
    // and after that by id, in which case a changed name is taken over and announced.
    if (ui.listWidget->count() == 0) {
        for (auto it = mapCorp.cbegin(); it != mapCorp.cend(); ++it) {
            const CorpInfo &corp = it.value();
            addEntry(corp, QStringLiteral(":/Skin/Svg/icn_default_company.svg"));
            QListWidgetItem *pItem = ui.listWidget->item(ui.listWidget->count() - 1);
            if (m_nCurCompanyId == -1 && corp.businessEntity == m_strCurCorpName) {
                pItem->setSelected(true);
                m_pCurItem = pItem;
                m_nCurCompanyId = corp.companyId;
                m_strCurCorpId = corp.corpId;
            } else if (corp.companyId == m_nCurCompanyId) {
                pItem->setSelected(true);
                m_pCurItem = pItem;
                m_strCurCorpId = corp.corpId;
                if (m_strCurCorpName != corp.businessEntity) {
                    m_strCurCorpName = corp.businessEntity;
                    emit CurCorpNameChanged(m_strCurCorpName);
                }
            }
            // Each logo is asked for by URL with the enterprise name as its key; GetPicContentSlot
            // matches the answer by that name.
            if (!corp.logoUrl.isEmpty())
                pClient->HttpGetPicUrlContent(corp.logoUrl, corp.businessEntity);
        }
        return;
    }

    // Merges the reply with the entries shown: nRow moves on only past a kept row, since takeItem
    // moves the later rows up; e.g. with rows A, B, C and B gone, B is taken at row 1, C becomes
    // row 1 and is checked next.
    int nRow = 0;
    while (nRow < ui.listWidget->count()) {
        QListWidgetItem *pItem = ui.listWidget->item(nRow);
        bool bOk = false;
        const CorpInfo old = corpOf(pItem, &bOk);
        if (!mapCorp.contains(old.companyId)) {
            ui.listWidget->takeItem(nRow);
            // If the current enterprise is gone, ExpiredSig goes out and the rest of the reply is
            // not merged.
            if (old.companyId == m_nCurCompanyId) {
                VLOG(3, "the current enterprise left the list");
                if (m_pCurItem == pItem)
                    m_pCurItem = nullptr;
                delete pItem;
                emit ExpiredSig();
                return;
            }
            if (m_pCurItem == pItem)
                m_pCurItem = nullptr;
            delete pItem;
            continue;
        }
        const CorpInfo corp = mapCorp.value(old.companyId);
        if (corp.businessEntity != old.businessEntity) {
            pItem->setText(corp.businessEntity);
            // A renamed current enterprise is renamed on the title bar too.
            if (corp.companyId == m_nCurCompanyId && corp.businessEntity != m_strCurCorpName) {
                m_strCurCorpName = corp.businessEntity;
                emit CurCorpNameChanged(m_strCurCorpName);
            }
        }
        // A logo is asked for again only when its URL changed to a non-empty one.
        if (corp.logoUrl != old.logoUrl && !corp.logoUrl.isEmpty())
            pClient->HttpGetPicUrlContent(corp.logoUrl, corp.businessEntity);
        pItem->setData(Qt::UserRole, QVariant::fromValue(corp));
        ++nRow;
    }
    // Enterprises in the reply that are on no row yet are appended; each is found missing by
    // scanning every row.
    for (auto it = mapCorp.cbegin(); it != mapCorp.cend(); ++it) {
        bool bListed = false;
        for (int i = 0; i < ui.listWidget->count() && !bListed; ++i) {
            bool bOk = false;
            bListed = corpOf(ui.listWidget->item(i), &bOk).companyId == it.key() && bOk;
        }
        if (bListed)
            continue;
        addEntry(it.value(), QStringLiteral(":/Skin/Velorn/icn_default_company.png"));
        if (!it->logoUrl.isEmpty())
            pClient->HttpGetPicUrlContent(it->logoUrl, it->businessEntity);
    }
}

// Only the first entry whose text equals picName gets the logo; an answer for a name no longer
// listed is dropped.
void CCorpWnd::GetPicContentSlot(QPixmap pixmap, QString picName)
{
    for (int i = 0; i < ui.listWidget->count(); ++i) {
        QListWidgetItem *pItem = ui.listWidget->item(i);
        if (pItem->text() != picName)
            continue;
        const QPixmap scaled = pixmap.scaled(28, 28, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        pItem->setIcon(QIcon(CGlobalParam::getMaskPixmap(scaled, 14)));
        return;
    }
}

bool CCorpWnd::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::HoverMove)
        return QWidget::eventFilter(watched, event);
    showToolTipAt(QCursor::pos());
    // The viewport still needs its hover moves for the hovered entry's colour.
    if (watched == ui.listWidget->viewport())
        return false;
    return true;
}

void CCorpWnd::showToolTipAt(const QPoint &ptGlobal)
{
    // itemAt takes viewport coordinates, so the global cursor point is mapped into the viewport.
    QListWidgetItem *pItem = ui.listWidget->itemAt(ui.listWidget->viewport()->mapFromGlobal(ptGlobal));
    if (!pItem) {
        QToolTip::hideText();
        return;
    }
    const QString strText = pItem->text();
    const QFontMetrics metrics(pItem->font());
    // elidedText differs from the text only when the text is wider than kNameWidth pixels in the
    // entry's font.
    if (!strText.isEmpty() && metrics.elidedText(strText, Qt::ElideRight, kNameWidth) != strText) {
        // Other people name their enterprises: the name is shown as it is.
        const QString strTip = PlainToolTip(strText);
        // Not shown again while the same tip is up, so moving within one entry does not restart
        // it.
        if (!(QToolTip::isVisible() && QToolTip::text() == strTip))
            QToolTip::showText(ptGlobal, strTip, ui.listWidget);
    } else {
        QToolTip::hideText();
    }
}

void CCorpWnd::OnListItemClicked(QListWidgetItem *item)
{
    if (!item)
        return;
    // Set before the question, so list replies and slotCurrentItemChanged leave the list alone
    // until the switch is done or given up; every return below clears it.
    m_bSwitching = true;
    bool bOk = false;
    const CorpInfo corp = corpOf(item, &bOk);
    if (!bOk) {
        m_bSwitching = false;
        return;
    }
    if (corp.companyId == m_nCurCompanyId) {
        close();
        m_bSwitching = false;
        return;
    }
    QWidget *pTop = parentWidget() ? parentWidget()->window() : window();
    CModalTipWnd *pTip = new CModalTipWnd(tr("切换企业将关闭所有已打开的应用,请确保做好数据保存"), 1, 0,
                                          QStringLiteral("changCorpWnd"), pTop, tr("切换企业"), tr("放弃切换"));
    // The item may go while the question is open (a list reply cannot change
    // it meanwhile, but a closing window can).
    const int nRow = ui.listWidget->row(item);
    if (pTip->exec() != QDialog::Accepted) {
        // Given up: the press selected the pressed entry, so the current one is selected again.
        if (m_pCurItem)
            m_pCurItem->setSelected(true);
        m_bSwitching = false;
        return;
    }
    QListWidgetItem *pItem = ui.listWidget->item(nRow);
    // Another item at that row, or none: the picked enterprise is no longer listed, and nothing is
    // switched.
    if (pItem != item) {
        m_bSwitching = false;
        return;
    }
    switchTo(item, corp);
    close();
    m_bSwitching = false;
}

// The current record moves to the new enterprise and CorpChangedSIG goes out before the request is
// sent. The request captures only the company id and corp id, so a hold set in m_fnSwitchHold can
// keep it and send it later; without a hold it goes at once.
void CCorpWnd::switchTo(QListWidgetItem *pItem, const CorpInfo &corp)
{
    m_nCurCompanyId = corp.companyId;
    m_strCurCorpId = corp.corpId;
    m_pCurItem = pItem;
    m_strCurCorpName = pItem->text();
    VLOG(3, "switching to companyId:%d", corp.companyId);
    emit CorpChangedSIG(m_strCurCorpName);
    auto fnSend = [nCompanyId = corp.companyId, strCorpId = corp.corpId]() {
        CHttpClient::GetInstance()->HttpChangedCorp(nCompanyId, strCorpId);
    };
    if (m_fnSwitchHold)
        m_fnSwitchHold(fnSend);
    else
        fnSend();
}

// Switches by exact name without asking the user: the first matching entry is taken, and an
// unknown name or the current enterprise changes nothing.
void CCorpWnd::SwitchCorp(QString strCorpName)
{
    m_bSwitching = true;
    const QList<QListWidgetItem *> items = ui.listWidget->findItems(strCorpName, Qt::MatchExactly);
    if (items.isEmpty()) {
        VLOG(3, "no listed enterprise of that name");
        m_bSwitching = false;
        return;
    }
    bool bOk = false;
    const CorpInfo corp = corpOf(items.first(), &bOk);
    if (!bOk || corp.companyId == m_nCurCompanyId) {
        m_bSwitching = false;
        return;
    }
    switchTo(items.first(), corp);
    // Moves the highlight to the new entry; m_bSwitching, still set, keeps slotCurrentItemChanged
    // out while the selection is cleared.
    SetCurCorp(strCorpName);
    m_bSwitching = false;
}

void CCorpWnd::SetCurCorp(QString strCorpName)
{
    ui.listWidget->clearSelection();
    const QList<QListWidgetItem *> items = ui.listWidget->findItems(strCorpName, Qt::MatchExactly);
    if (items.isEmpty())
        return;
    QListWidgetItem *pItem = items.first();
    pItem->setSelected(true);
    bool bOk = false;
    const CorpInfo corp = corpOf(pItem, &bOk);
    // An entry without a record is highlighted but leaves the current enterprise as it was.
    if (!bOk)
        return;
    // The whole record follows: after a failed switch the enterprise kept must
    // also be the one highlighted again and reported with its own corp id.
    m_nCurCompanyId = corp.companyId;
    m_strCurCorpId = corp.corpId;
    m_pCurItem = pItem;
    m_strCurCorpName = pItem->text();
}

// Outside a switch, a selection that became empty is put back on the current entry, so the current
// enterprise stays highlighted.
void CCorpWnd::slotCurrentItemChanged()
{
    if (m_pCurItem && !m_bSwitching && ui.listWidget->selectedItems().isEmpty())
        m_pCurItem->setSelected(true);
}
