/*
 * Device-management page. The constructor parses the parameter string, builds a header, a
 * read-only five-column table and a hidden loading overlay, wires the feed's signals and asks for
 * alarms. Each alarmsChanged refills the table with the device records DevicesOf makes from the
 * feed's last page. Fetch failures go to the status label, and another-login notices are passed on
 * as sigRemoetLogin. Each host call is recorded through CModuleCallLog and only sets flags, moves
 * the overlay, fetches again or hands tokens to the feed.
 */
#include "CSitegear.h"

#include "CCloudFeed.h"
#include "CModuleCallLog.h"
#include "CModuleParams.h"
#include "Scribo.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

// Lines go to the "Sitegear" module file of the shared log sink.
#define SG_LOG(level, fmt, ...) SCRIBO_LOG(level, "Sitegear", fmt, ##__VA_ARGS__)

namespace {
const char kClass[] = "CSitegear";
// fillTable indexes its cell list by these values, so their order must match the header labels,
// and ColCount must stay last as the column count.
enum Column { ColName, ColSerial, ColChannel, ColAlarms, ColLast, ColCount };
}

CSitegear::CSitegear(QString strParam, QWidget *parent)
    : QWidget(parent)
    , m_pParams(new CModuleParams(strParam))
    , m_pFeed(new CCloudFeed("Sitegear", *m_pParams, this))
{
    // Parameters are recorded only in masked form.
    CModuleCallLog::record(kClass, kClass, {m_pParams->masked()});
    SG_LOG(3, "device management built, %d parameters", static_cast<int>(m_pParams->pairs().size()));
    setObjectName(QStringLiteral("Sitegear"));
    buildUi();

    // Connected before the first fetch, so its outcome always reaches the table or the label.
    connect(m_pFeed, &CCloudFeed::alarmsChanged, this, &CSitegear::fillTable);
    connect(m_pFeed, &CCloudFeed::fetchFailed, this, [this](const QString &reason) {
        m_pStatusLbl->setText(QStringLiteral("设备列表获取失败：") + reason);
    });
    connect(m_pFeed, &CCloudFeed::anotherLogin, this, &CSitegear::sigRemoetLogin);
    m_pFeed->fetchAlarms();
}

CSitegear::~CSitegear()
{
    CModuleCallLog::record(kClass, "~CSitegear");
    // m_pParams has no parent and is freed here; the feed is parented to this widget.
    delete m_pParams;
}

void CSitegear::buildUi()
{
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#Sitegear{background:#ffffff;}"));
    auto *title = new QLabel(QStringLiteral("终端配置"), this);
    title->setStyleSheet(QStringLiteral("font-size:16px;color:#4f5466;"));
    auto *hint = new QLabel(QStringLiteral("终端需要在当前账号下，且在局域网内"), this);
    hint->setStyleSheet(QStringLiteral("color:#b8bccc;"));
    // Replaced by the device count in fillTable or by a failure reason.
    m_pStatusLbl = new QLabel(QStringLiteral("正在获取设备…"), this);
    // The service's error texts are shown as text, never as markup.
    m_pStatusLbl->setTextFormat(Qt::PlainText);
    m_pStatusLbl->setObjectName(QStringLiteral("statusLbl"));
    auto *top = new QHBoxLayout;
    top->addWidget(title);
    top->addSpacing(16);
    top->addWidget(hint);
    top->addStretch(1);
    top->addWidget(m_pStatusLbl);

    m_pTable = new QTableWidget(0, ColCount, this);
    m_pTable->setObjectName(QStringLiteral("deviceTable"));
    m_pTable->setHorizontalHeaderLabels({QStringLiteral("设备名称"), QStringLiteral("设备序列号"),
                                         QStringLiteral("通道"), QStringLiteral("报警数"),
                                         QStringLiteral("最近报警")});
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->verticalHeader()->hide();
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    m_pTable->setColumnWidth(ColName, 200);
    m_pTable->setColumnWidth(ColSerial, 160);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->addLayout(top);
    outer->addWidget(m_pTable, 1);

    // Covers the page while the host has the device page busy.
    m_pLoadingLbl = new QLabel(QStringLiteral("正在加载…"), this);
    m_pLoadingLbl->setObjectName(QStringLiteral("loadingLbl"));
    m_pLoadingLbl->setAlignment(Qt::AlignCenter);
    m_pLoadingLbl->setStyleSheet(QStringLiteral("background:rgba(0,0,0,120);color:#ffffff;font-size:16px;"));
    m_pLoadingLbl->hide();
}

void CSitegear::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Keeps the overlay covering the whole page, even while it is hidden.
    m_pLoadingLbl->setGeometry(rect());
}

void CSitegear::fillTable()
{
    const QList<CDeviceRecord> devices = DevicesOf(m_pFeed->lastPage().items);
    // The table is cleared and rebuilt for each update. A negative channel number or a last-alarm
    // time of 0 or less leaves that cell blank; for example, channel 3 with 2 alarms shows "3" and
    // "2".
    m_pTable->setRowCount(0);
    for (const CDeviceRecord &d : devices) {
        const int row = m_pTable->rowCount();
        m_pTable->insertRow(row);
        const QStringList cells = {
            d.name, d.serial, d.channelNo >= 0 ? QString::number(d.channelNo) : QString(),
            QString::number(d.alarmCount),
            d.lastAlarmMs > 0
                ? QDateTime::fromMSecsSinceEpoch(d.lastAlarmMs).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                : QString()};
        for (int c = 0; c < ColCount; ++c)
            m_pTable->setItem(row, c, new QTableWidgetItem(cells.at(c)));
    }
    // An empty list still shows the count, as "共 0 个设备".
    m_pStatusLbl->setText(QStringLiteral("共 %1 个设备").arg(devices.size()));
}

int CSitegear::deviceCount() const
{
    // Before the first fill this is 0.
    return m_pTable->rowCount();
}

bool CSitegear::isLoadWinShown() const
{
    return m_bLoadWin;
}

QString CSitegear::parameterText() const
{
    return m_pParams->raw();
}

void CSitegear::HideOrgWndFunc()
{
    // The page has no organisation pop-up of its own; nothing to hide.
    CModuleCallLog::record(kClass, "HideOrgWndFunc");
}

void CSitegear::ModuleHideFunc()
{
    CModuleCallLog::record(kClass, "ModuleHideFunc");
    // Only the flag changes; the widget stays as it is.
    m_bHidden = true;
}

void CSitegear::ModuleShowFunc()
{
    CModuleCallLog::record(kClass, "ModuleShowFunc");
    m_bHidden = false;
    m_bMini = false;
    // Every show fetches again, so the table is refreshed each time the page returns.
    m_pFeed->fetchAlarms();
}

void CSitegear::ModuleMiniFunc()
{
    CModuleCallLog::record(kClass, "ModuleMiniFunc");
    m_bMini = true;
}

void CSitegear::LoadWinShow()
{
    CModuleCallLog::record(kClass, "LoadWinShow");
    m_bLoadWin = true;
    // Sized and raised again here, because the overlay may not have been sized yet and it must sit
    // above the table.
    m_pLoadingLbl->setGeometry(rect());
    m_pLoadingLbl->raise();
    m_pLoadingLbl->show();
}

void CSitegear::LoadWinHide()
{
    CModuleCallLog::record(kClass, "LoadWinHide");
    m_bLoadWin = false;
    m_pLoadingLbl->hide();
}

void CSitegear::WndMoveFunc()
{
    // Nothing of this page floats outside the host window, so a move needs no work.
    CModuleCallLog::record(kClass, "WndMoveFunc");
}

void CSitegear::updateToken(QString strToken, QString strRefreshToken, QString strAccessToken,
                            QString strTrustAccessToken)
{
    // Tokens are recorded only through secret().
    CModuleCallLog::record(kClass, "updateToken",
                           {CModuleCallLog::secret(strToken), CModuleCallLog::secret(strRefreshToken),
                            CModuleCallLog::secret(strAccessToken), CModuleCallLog::secret(strTrustAccessToken)});
    m_pFeed->setTokens(strToken, strRefreshToken, strAccessToken, strTrustAccessToken);
}
