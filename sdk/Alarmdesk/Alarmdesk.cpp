/*
 * Shows the newest cloud alarms in a six-column table, with a side panel for the chosen alarm. The
 * constructor parses the parameter string, creates the CCloudFeed and starts the first fetch. Each
 * alarmsChanged reply runs fillTable, which rebuilds the rows from the feed's last page and then
 * tries to select the pushed message. That selection change drives showDetail. The host's calls
 * are logged through CModuleCallLog, and most of them either forward to the feed or set flags that
 * the getters read back.
 */
#include "Alarmdesk.h"

#include "CCloudFeed.h"
#include "CModuleCallLog.h"
#include "CModuleParams.h"
#include "Scribo.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

// Tags every log line of this page with the module name "Alarmdesk".
#define AD_LOG(level, fmt, ...) SCRIBO_LOG(level, "Alarmdesk", fmt, ##__VA_ARGS__)

namespace {
const char kClass[] = "Alarmdesk";
// Passed as the second argument of sig_FullScreen, so the host knows which page asks.
const int kModIdx = 3; // alarm messages' index in Monitor's page numbering
// Every cell of a row carries the alarm id under this role, so a selection in any column leads
// back to the alarm.
const int kIdRole = Qt::UserRole;
// ColCount must stay after the last real column: it sizes the table and the cell loop, and the
// header labels follow this order.
enum Column { ColTime, ColName, ColSerial, ColChannel, ColType, ColRead, ColCount };
}

// m_pParams is declared before m_pFeed, so it is built first and *m_pParams is valid when the feed
// is constructed.
Alarmdesk::Alarmdesk(QString strParam, QWidget *parent)
    : QWidget(parent)
    , m_pParams(new CModuleParams(strParam))
    , m_pFeed(new CCloudFeed("Alarmdesk", *m_pParams, this))
{
    // The parameters go into the call log only in masked form.
    CModuleCallLog::record(kClass, kClass, {m_pParams->masked()});
    AD_LOG(3, "alarm messages built, %d parameters", static_cast<int>(m_pParams->pairs().size()));
    setObjectName(QStringLiteral("Alarmdesk"));
    // -1 means no message was pushed, and openPushedMsg then does nothing.
    m_nPushedMsgId = m_pParams->intValue(QStringLiteral("PushedMsgId"), -1);
    // The widgets must exist before the signals are connected and fetchAlarms runs, because the
    // reply handlers write to m_pStatusLbl and m_pTable.
    buildUi();

    connect(m_pFeed, &CCloudFeed::alarmsChanged, this, &Alarmdesk::fillTable);
    // A failure replaces the whole status text; the label is plain text, so the service's reason
    // shows literally.
    connect(m_pFeed, &CCloudFeed::fetchFailed, this, [this](const QString &reason) {
        m_pStatusLbl->setText(QStringLiteral("报警消息获取失败：") + reason);
    });
    // A sign-in elsewhere is passed on to the host with the feed's message.
    connect(m_pFeed, &CCloudFeed::anotherLogin, this, &Alarmdesk::sigRemoetLogin);
    m_pFeed->fetchAlarms();
}

Alarmdesk::~Alarmdesk()
{
    CModuleCallLog::record(kClass, "~Alarmdesk");
    delete m_pParams;
}

void Alarmdesk::buildUi()
{
    // A plain QWidget subclass paints a stylesheet background only with this attribute, so the
    // #Alarmdesk white background needs it.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#Alarmdesk{background:#ffffff;}"));
    auto *title = new QLabel(QStringLiteral("报警消息"), this);
    title->setStyleSheet(QStringLiteral("font-size:16px;color:#4f5466;"));
    m_pStatusLbl = new QLabel(QStringLiteral("正在获取报警消息…"), this);
    // The service's error texts are shown as text, never as markup.
    m_pStatusLbl->setTextFormat(Qt::PlainText);
    m_pStatusLbl->setObjectName(QStringLiteral("statusLbl"));
    m_pRefreshBtn = new QPushButton(QStringLiteral("刷新"), this);
    m_pRefreshBtn->setObjectName(QStringLiteral("refreshBtn"));
    m_pFullBtn = new QPushButton(QStringLiteral("全屏"), this);
    m_pFullBtn->setObjectName(QStringLiteral("fullBtn"));
    auto *top = new QHBoxLayout;
    top->addWidget(title);
    top->addSpacing(16);
    // Stretch 1 lets the status label take the spare width, which pushes the two buttons to the
    // right edge.
    top->addWidget(m_pStatusLbl, 1);
    top->addWidget(m_pRefreshBtn);
    top->addWidget(m_pFullBtn);

    m_pTable = new QTableWidget(0, ColCount, this);
    m_pTable->setObjectName(QStringLiteral("alarmTable"));
    m_pTable->setHorizontalHeaderLabels({QStringLiteral("报警时间"), QStringLiteral("设备名称"),
                                         QStringLiteral("设备序列号"), QStringLiteral("通道"),
                                         QStringLiteral("报警类型"), QStringLiteral("状态")});
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setSelectionMode(QAbstractItemView::SingleSelection);
    // With single row selection and no editing, selectedItems always come from one row and the
    // cells stay as filled.
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->verticalHeader()->hide();
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    m_pTable->setColumnWidth(ColTime, 160);
    m_pTable->setColumnWidth(ColName, 180);
    m_pTable->setColumnWidth(ColSerial, 140);

    m_pDetailPanel = new QWidget(this);
    m_pDetailPanel->setObjectName(QStringLiteral("bigPicPanel"));
    // The detail panel has a fixed width of 300 px and stays hidden until a row is chosen and big
    // pictures are allowed.
    m_pDetailPanel->setFixedWidth(300);
    m_pDetailPanel->setStyleSheet(QStringLiteral("background:#1e1f26;color:#ffffff;"));
    auto *detailLay = new QVBoxLayout(m_pDetailPanel);
    m_pDetailLbl = new QLabel(m_pDetailPanel);
    // The alarm's texts are the service's: shown as text, never as markup.
    m_pDetailLbl->setTextFormat(Qt::PlainText);
    m_pDetailLbl->setObjectName(QStringLiteral("detailLbl"));
    m_pDetailLbl->setWordWrap(true);
    m_pDetailLbl->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    detailLay->addWidget(m_pDetailLbl);
    m_pDetailPanel->hide();

    auto *body = new QHBoxLayout;
    body->addWidget(m_pTable, 1);
    body->addWidget(m_pDetailPanel);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->addLayout(top);
    outer->addLayout(body, 1);

    connect(m_pRefreshBtn, &QPushButton::clicked, m_pFeed, &CCloudFeed::fetchAlarms);
    // The button only toggles; setFullWin updates its label and tells the host.
    connect(m_pFullBtn, &QPushButton::clicked, this, [this] { setFullWin(!m_bFullWin); });
    // Every selection change, including the one made by openPushedMsg, refreshes the detail panel.
    connect(m_pTable, &QTableWidget::itemSelectionChanged, this, &Alarmdesk::showDetail);
}

// Rebuilds the table from scratch. setRowCount(0) deletes the old items first. The status then
// pairs the service's total with the unread count of this page only: for example, a total of 57
// and a page of 20 rows with 3 unread gives "共 57 条，本页未读 3 条".
void Alarmdesk::fillTable()
{
    const CAlarmPage &page = m_pFeed->lastPage();
    m_nTotal = page.total;
    m_pTable->setRowCount(0);
    int unread = 0;
    for (const CAlarmRecord &a : page.items) {
        const int row = m_pTable->rowCount();
        m_pTable->insertRow(row);
        // The cell order must match Column. A negative channel number leaves its cell empty, and
        // the last cell is the read state.
        const QStringList cells = {a.timeText(), a.deviceName, a.deviceSerial,
                                   a.channelNo >= 0 ? QString::number(a.channelNo) : QString(), a.alarmType,
                                   a.read() ? QStringLiteral("已读") : QStringLiteral("未读")};
        for (int c = 0; c < ColCount; ++c) {
            auto *item = new QTableWidgetItem(cells.at(c));
            // The id goes on every cell, not only the first one.
            item->setData(kIdRole, a.id);
            m_pTable->setItem(row, c, item);
        }
        unread += a.read() ? 0 : 1;
    }
    m_pStatusLbl->setText(QStringLiteral("共 %1 条，本页未读 %2 条").arg(m_nTotal).arg(unread));
    // This runs after the status text is set, because openPushedMsg may append a note to it.
    // alarmsShown is emitted last, so listeners already see the selection.
    openPushedMsg();
    emit alarmsShown();
}

void Alarmdesk::openPushedMsg()
{
    // Nothing was pushed: the list is left with no selection.
    if (m_nPushedMsgId < 0)
        return;
    for (int row = 0; row < m_pTable->rowCount(); ++row) {
        // Ids are read from the time column's cell. m_nPushedMsgId is not reset once it is found,
        // so each later refill selects that message again.
        if (m_pTable->item(row, ColTime)->data(kIdRole).toInt() == m_nPushedMsgId) {
            m_pTable->selectRow(row);
            m_pTable->scrollToItem(m_pTable->item(row, ColTime));
            return;
        }
    }
    // The pushed id is not on this page: this is logged and appended to the status rather than
    // treated as a failure.
    AD_LOG(3, "pushed message %d is not among the newest %d", m_nPushedMsgId, m_pTable->rowCount());
    m_pStatusLbl->setText(m_pStatusLbl->text() + QStringLiteral("（消息 %1 不在最新 %2 条中）")
                                                     .arg(m_nPushedMsgId)
                                                     .arg(m_pTable->rowCount()));
}

void Alarmdesk::showDetail()
{
    // When nothing is selected, selectedMsgId gives -1. No record matches -1, so the panel hides.
    const int id = selectedMsgId();
    const CAlarmRecord *found = nullptr;
    // The full record comes from the feed's last page, not from the table cells, so fields such as
    // picUrl and isEncrypt are available.
    for (const CAlarmRecord &a : m_pFeed->lastPage().items) {
        if (a.id == id) {
            found = &a;
            break;
        }
    }
    if (!found) {
        m_pDetailPanel->hide();
        return;
    }
    // The first arg call with three strings fills %1 to %3 in one pass; the channel fills %4 and
    // the time %5.
    QString text = QStringLiteral("%1\n\n设备：%2（%3）\n通道：%4\n时间：%5\n")
                       .arg(found->alarmType, found->deviceName, found->deviceSerial)
                       .arg(found->channelNo)
                       .arg(found->timeText());
    // Only the picture's state is shown: none when there is no URL, encrypted when isEncrypt is
    // "1" or "true", otherwise present.
    if (found->picUrl.isEmpty())
        text += QStringLiteral("无报警图片");
    else if (found->isEncrypt == QLatin1String("1") || found->isEncrypt == QLatin1String("true"))
        text += QStringLiteral("报警图片已加密");
    else
        text += QStringLiteral("有报警图片");
    m_pDetailLbl->setText(text);
    // The text is updated even when big pictures are off, so a later SetBigPicShow(true) shows the
    // current alarm.
    m_pDetailPanel->setVisible(m_bBigPic);
}

void Alarmdesk::setFullWin(bool on)
{
    // Returns early when the state is unchanged, so the host never gets a repeated sig_FullScreen
    // for the same state.
    if (m_bFullWin == on)
        return;
    m_bFullWin = on;
    m_pFullBtn->setText(on ? QStringLiteral("退出全屏") : QStringLiteral("全屏"));
    emit sig_FullScreen(on, kModIdx);
}

int Alarmdesk::rowCount() const
{
    return m_pTable->rowCount();
}

int Alarmdesk::selectedMsgId() const
{
    const QList<QTableWidgetItem *> sel = m_pTable->selectedItems();
    // Single row selection makes every selected item carry the same id, so the first one is
    // enough.
    return sel.isEmpty() ? -1 : sel.first()->data(kIdRole).toInt();
}

bool Alarmdesk::isFetching() const
{
    return m_pFeed->isFetching();
}

bool Alarmdesk::isWaitingForToken() const
{
    return m_pFeed->isWaitingForToken();
}

QString Alarmdesk::statusText() const
{
    return m_pStatusLbl->text();
}

QString Alarmdesk::parameterText() const
{
    return m_pParams->raw();
}

// nType is only logged; any hide sets the same flag.
void Alarmdesk::ChangeHideModule(int nType)
{
    CModuleCallLog::record(kClass, "ChangeHideModule", {CModuleCallLog::arg(nType)});
    m_bHidden = true;
}

void Alarmdesk::ChangeShowModule(int nMsgId)
{
    CModuleCallLog::record(kClass, "ChangeShowModule", {CModuleCallLog::arg(nMsgId)});
    m_bHidden = false;
    // -1 keeps the previously pushed id, so the refetch below will still open it.
    if (nMsgId >= 0)
        m_nPushedMsgId = nMsgId;
    // A pushed message is newer than the list on screen: ask again, and open it when the list is back.
    m_pFeed->fetchAlarms();
}

void Alarmdesk::SetModuleMiniFunc(bool bMini)
{
    CModuleCallLog::record(kClass, "SetModuleMiniFunc", {CModuleCallLog::arg(bMini)});
    // Only stored, for isMini to report back.
    m_bMini = bMini;
}

void Alarmdesk::GetAlarmMsg()
{
    CModuleCallLog::record(kClass, "GetAlarmMsg");
    // Starts a new fetch; the table is refilled when alarmsChanged arrives.
    m_pFeed->fetchAlarms();
}

void Alarmdesk::SetBigPicShow(bool bShow)
{
    CModuleCallLog::record(kClass, "SetBigPicShow", {CModuleCallLog::arg(bShow)});
    m_bBigPic = bShow;
    // The panel shows only when allowed and a row is selected; its text is whatever showDetail
    // last wrote.
    m_pDetailPanel->setVisible(bShow && selectedMsgId() >= 0);
}

void Alarmdesk::WndMoveFunc()
{
    // Nothing of this page floats outside the host window, so a move needs no work.
    CModuleCallLog::record(kClass, "WndMoveFunc");
}

void Alarmdesk::updateToken(QString strToken, QString strRefreshToken, QString strAccessToken,
                            QString strTrustAccessToken)
{
    // Each token is logged through secret() rather than as plain text.
    CModuleCallLog::record(kClass, "updateToken",
                           {CModuleCallLog::secret(strToken), CModuleCallLog::secret(strRefreshToken),
                            CModuleCallLog::secret(strAccessToken), CModuleCallLog::secret(strTrustAccessToken)});
    // All four texts are handed to the feed as they came.
    m_pFeed->setTokens(strToken, strRefreshToken, strAccessToken, strTrustAccessToken);
}
