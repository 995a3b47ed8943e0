// The workbench: the enterprise's applications as tiles, grouped by category,
// with the administration entries first, re-flowed with the window's width.
#include "Velorn.h"

#include "CAppItemWnd.h"
#include "CCorpSwitchOutcome.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CJsonParse.h"
#include "VelornLog.h"
#include "LogExcerpt.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMovie>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QTabBar>
#include <QUrl>

namespace {
// Subtracted from the page width before dividing by the tile width in UpdateAppColum. For example,
// a 1000-pixel page with 240-pixel tiles gives (1000 - 40) / 240 = 4 columns.
const int kListMargin = 40;

// Builds an administration tile that is not in the server's list. Its negative appId keeps it out
// of ifAppVerLower and setAppItemState, which skip ids <= 0. Its route is the server address plus
// a path, and its client types include "4", so buildAppList's filter keeps it.
AppInfo adminEntry(int nAppId, const QString &strName, const QString &strRoute, const QString &strBrief)
{
    AppInfo info;
    info.appId = nAppId;
    info.categoryName = QStringLiteral("企业管理");
    info.appName = strName;
    info.routeUrl = CHttpClient::GetInstance()->getServerUrl() + strRoute;
    info.appBrief = strBrief;
    info.supportClientType = QStringLiteral("1,2,3,4");
    info.devType = 1;
    return info;
}

// The list's application keys open the applications on the service's side,
// as a token does: the log shows each by its length only.
QByteArray appListForLog(const QString &strReply)
{
    // Group 1 is the key with its colon, and group 2 is its value: either a quoted string with
    // escapes or a bare token ending at a comma, brace, bracket or whitespace. For example,
    // "appKey":"abcd" is logged as "appKey":"<len 4>".
    static const QRegularExpression re(
        QStringLiteral(R"re(("(?:agentId|appKey)"\s*:\s*)("(?:[^"\\]|\\.)*"|[^,}\]\s]+))re"));
    QString strShown;
    int nFrom = 0;
    QRegularExpressionMatchIterator it = re.globalMatch(strReply);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString strValue = m.captured(2);
        // Strips the surrounding quotes so only the content is counted. An escape such as \"
        // counts as its two raw characters.
        if (strValue.startsWith(QLatin1Char('"')))
            strValue = strValue.mid(1, strValue.size() - 2);
        // The text between the end of the previous value and this value is copied unchanged. nFrom
        // then moves past the value, so the tail appended after the loop starts where the last
        // value ended.
        strShown += strReply.midRef(nFrom, m.capturedStart(2) - nFrom);
        strShown += QStringLiteral("\"<len %1>\"").arg(strValue.size());
        nFrom = m.capturedEnd(2);
    }
    strShown += strReply.midRef(nFrom);
    return LogExcerpt(strShown);
}

// The path must start with the normalised root plus a slash. The root itself does not count, and a
// sibling folder does not match either: with root /opt/v, the path /opt/vx/a.exe is outside. The
// comparison is case-sensitive.
bool isInside(const QString &strPath, const QString &strDir)
{
    const QString strRoot = QDir::cleanPath(QDir(strDir).absolutePath());
    return strPath.startsWith(strRoot + QLatin1Char('/'));
}
}

// Reads the configured path, or the default, and turns backslashes into slashes. A relative
// setting is resolved against the program folder, then cleaned. Unlike programPathOfRoute, the
// result is not checked to lie inside that folder.
QString Velorn::liveStreamHelperPath(const QString &strAppDir)
{
    const QString strSetting =
        CGlobalParam::getCfgValue(QStringLiteral("Module/LiveStreamHelper"),
                                  QStringLiteral("module/Corvel/Corvel.exe"))
            .toString();
    QString strPath = QString(strSetting).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!QDir::isAbsolutePath(strPath))
        strPath = strAppDir + QLatin1Char('/') + strPath;
    return QDir::cleanPath(strPath);
}

QString Velorn::programPathOfRoute(const QString &strRouteUrl, const QString &strAppDir)
{
    // A route from the server may only name a program of this installation:
    // a relative path below the program folder or an absolute one inside it.
    QString strRoute = strRouteUrl.trimmed();
    strRoute.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Without a program folder, a relative route would resolve against the root folder.
    if (strRoute.isEmpty() || strAppDir.isEmpty())
        return QString();
    const QUrl url(strRoute);
    // Absolute paths are tested before the scheme, so a path starting with a drive letter, which
    // QUrl could read as a scheme, is not refused as a web address.
    if (!QDir::isAbsolutePath(strRoute)) {
        if (url.isValid() && !url.scheme().isEmpty())
            return QString();  // a web address elsewhere is no program
        strRoute = strAppDir + QLatin1Char('/') + strRoute;
    }
    const QString strClean = QDir::cleanPath(strRoute);
    if (!isInside(strClean, strAppDir))
        return QString();
    return strClean;
}

// Afterwards all three lists are empty and the spacer pointer is null, so buildAppList starts from
// nothing. Deleting a grid layout leaves its tiles alive, which is why the tiles are released
// separately.
void Velorn::clearAppList()
{
    // Tiles and labels go at once from the lists and from the screen; they are
    // deleted later, since a refresh may be started from inside one of them.
    for (QGridLayout *pGrid : m_listGridLayout) {
        if (!pGrid)
            continue;
        // Removed before deletion so the vertical layout keeps no pointer to the deleted grid.
        ui->verticalLayout_7->removeItem(pGrid);
        delete pGrid;
    }
    for (CAppItemWnd *pTile : m_listAppItemWnd) {
        if (!pTile)
            continue;
        pTile->hide();
        pTile->deleteLater();
    }
    for (QLabel *pLabel : m_listCategoryLabel) {
        if (!pLabel)
            continue;
        ui->verticalLayout_7->removeWidget(pLabel);
        pLabel->hide();
        pLabel->deleteLater();
    }
    m_listGridLayout.clear();
    m_listAppItemWnd.clear();
    m_listCategoryLabel.clear();
    if (m_pListSpacer) {
        ui->verticalLayout_7->removeItem(m_pListSpacer);
        delete m_pListSpacer;
        m_pListSpacer = nullptr;
    }
}

// With 1, only a token refresh is asked for and m_nIfRefeshToken records that. Any other value
// asks for the application list and the monitoring rights. During an enterprise switch nothing is
// cleared or requested.
void Velorn::UpDateAppList(int nIfRefeshToken)
{
    if (m_bCorpSwitching) {
        // Told as failed but still unresolved: the cloud is asked at once,
        // and what it has decides which workbench comes.
        if (m_bCorpSwitchUnanswered && m_pSwitchOutcome && m_pSwitchOutcome->askNow()) {
            VLOG(3, "enterprise switch unanswered: asked again for the workbench");
            // settleCorpSwitch reads this flag: if the switch turns out to have failed, it reloads
            // the list with UpDateAppList(0).
            m_bReloadAfterSwitch = true;
            showLoadingPage();
            return;
        }
        // The switch's answer brings the new enterprise's list.
        VLOG(3, "enterprise switch under way, no refresh");
        return;
    }
    clearAppList();

    ui->tabWidget->setCurrentIndex(0);
    ui->resTabWgt->setCurrentIndex(0);
    if (m_pLoadingMovie)
        m_pLoadingMovie->start();

    CHttpClient *pClient = CHttpClient::GetInstance();
    // Disconnecting first leaves exactly one connection, so one reply fills the workbench once
    // rather than once per earlier call.
    disconnect(pClient, &CHttpClient::GetAppListSig, this, &Velorn::OnGetAppListSlot);
    connect(pClient, &CHttpClient::GetAppListSig, this, &Velorn::OnGetAppListSlot);

    if (nIfRefeshToken == 1) {
        m_nIfRefeshToken = 1;
        VLOG(3, "HttpRefreshToken");
        pClient->HttpRefreshToken();
    } else {
        pClient->HttpGetAppList();
        pClient->HttpGetMonitorPermittion();
    }
}

// The slot disconnects itself, so later list replies are ignored until UpDateAppList or
// corpSwitched connects it again. The monitoring entry is reset to -1 and is set again only when
// buildAppList meets the monitoring application.
void Velorn::OnGetAppListSlot(QByteArray result)
{
    m_tMonitorAppInfo.appId = -1;
    disconnect(CHttpClient::GetInstance(), &CHttpClient::GetAppListSig, this, &Velorn::OnGetAppListSlot);

    ui->verticalLayout_7->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (m_pLoadingMovie)
        m_pLoadingMovie->stop();
    ui->tabWidget->setCurrentIndex(0);
    // Whatever is still listed (an enterprise switch may have left it) goes first.
    clearAppList();

    // This literal reply marks a time-out. It shows error page 1 and returns before
    // sigMonitorStarted is emitted.
    if (result == "timerout error") {
        ui->label_3->setText(QStringLiteral("服务器开小差了~"));
        ui->resTabWgt->setCurrentIndex(1);
        return;
    }

    VLOG(3, "ParseAppList rec:%s", appListForLog(QString::fromUtf8(result)).constData());
    QVector<AppInfo> vecApp;
    int nCode = 0;
    if (!CJsonParse::ParseAppList(result, vecApp, nCode)) {
        VLOG(3, "application list refused or unreadable, code:%d", nCode);
        ui->resTabWgt->setCurrentIndex(1);
    } else {
        buildAppList(vecApp);
        if (CheckIfNeedToInsatll(2) == 0)
            depLocVerAndGetLtstVerChgStt();
    }
    // A pushed alarm waiting for the monitoring module is shown once the
    // module is pre-started: after the permission answer when that is still out.
    if (m_bPreLoadWaiting)
        m_bMonitorStartedOwed = true;
    else
        emit sigMonitorStarted();
}

// Only the latest application is kept if this is called again before the answer. UniqueConnection
// keeps repeated calls from stacking connections.
void Velorn::preLoadAfterPermissions(const AppInfo &appinfo)
{
    VLOG(3, "appId:%d pre-start waits for the monitoring rights", appinfo.appId);
    m_tPreLoadAppInfo = appinfo;
    m_bPreLoadWaiting = true;
    connect(CHttpClient::GetInstance(), &CHttpClient::sigMonitorPermittionEnd, this,
            &Velorn::onMonitorPermittionEnd, Qt::UniqueConnection);
}

void Velorn::onMonitorPermittionEnd()
{
    if (!m_bPreLoadWaiting)
        return;
    // Cleared before PreLoadModuleFunc because that call may start waiting again. The owed signal
    // is then kept for the next answer.
    m_bPreLoadWaiting = false;
    if (!m_bSessionEnding)
        PreLoadModuleFunc(m_tPreLoadAppInfo);
    // Another permission request may be out by now: the pre-start waits on.
    if (!m_bPreLoadWaiting && m_bMonitorStartedOwed) {
        m_bMonitorStartedOwed = false;
        emit sigMonitorStarted();
    }
}

// An owed sigMonitorStarted is discarded along with the wait.
void Velorn::dropWaitingPreLoad()
{
    if (m_bPreLoadWaiting)
        VLOG(3, "waiting pre-start dropped");
    m_bPreLoadWaiting = false;
    m_bMonitorStartedOwed = false;
}

// Users of type 2 get no administration entries; every other type gets three. They are inserted at
// index 0 in reverse, so the list starts with ids -1, -2, -3. Only applications whose client types
// contain exactly "4" are shown. An empty field splits into one empty part and is skipped here,
// unlike in ifAppSupportPc.
void Velorn::buildAppList(QVector<AppInfo> vecApp)
{
    m_nIfHasAdmRgt = CGlobalParam::g_TokenInfo.nUserType == 2 ? 0 : 1;
    if (m_nIfHasAdmRgt == 1) {
        vecApp.insert(0, adminEntry(-3, QStringLiteral("企业设置"), QStringLiteral("/velorn/basic-info/info"),
                                    QStringLiteral("对企业基础信息进行设置")));
        vecApp.insert(0, adminEntry(-2, QStringLiteral("成员管理"), QStringLiteral("/velorn/organize"),
                                    QStringLiteral("添加、编辑成员和部门信息")));
        vecApp.insert(0, adminEntry(-1, QStringLiteral("应用管理"), QStringLiteral("/velorn"),
                                    QStringLiteral("设置应用的可见范围、开通状态")));
    }

    const QString strServUrl =
        CGlobalParam::getCfgValue(QStringLiteral("Login/ServUrl"), QString::fromLatin1(CGlobalParam::kDefServUrl))
            .toString();
    const QString strAppDir = QCoreApplication::applicationDirPath();
    const int nColumns = qMax(1, m_nColumnCount);
    int nPrevShown = 0;
    for (int i = 0; i < vecApp.size(); ++i) {
        AppInfo info = vecApp[i];
        if (!info.supportClientType.split(QLatin1Char(',')).contains(QStringLiteral("4")))
            continue;

        QGridLayout *pGrid = nullptr;
        // A tile joins the last grid only when the previously shown application has the same
        // category, so a category that comes back after another gets a second heading and grid.
        // The empty-list check starts a new grid when vecApp[0] was filtered out.
        if (i != 0 && vecApp[nPrevShown].categoryName == info.categoryName && !m_listGridLayout.isEmpty()) {
            pGrid = m_listGridLayout.last();
        } else {
            QLabel *pTitle = new QLabel(ui->scrollAreaWidgetContents);
            pTitle->setStyleSheet(QStringLiteral("font:16px \"Microsoft YaHei\";color:#333333;"));
            pTitle->setAlignment(Qt::AlignLeft);
            pTitle->setTextFormat(Qt::PlainText);
            pTitle->setFixedSize(200, 20);
            pTitle->setText(info.categoryName);
            ui->verticalLayout_7->addWidget(pTitle, 0, Qt::AlignLeft | Qt::AlignTop);
            m_listCategoryLabel.append(pTitle);
            pGrid = new QGridLayout;
            pGrid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            pGrid->setHorizontalSpacing(3);
            ui->verticalLayout_7->addLayout(pGrid, 0);
            m_listGridLayout.append(pGrid);
        }
        nPrevShown = i;

        // The count before adding gives the position. With 4 columns, n = 5 goes to row 1, column
        // 1.
        const int n = pGrid->count();
        CAppItemWnd *pTile = new CAppItemWnd(ui->scrollAreaWidgetContents);
        // An application open in a tab is marked; a pre-started module is not
        // until it is opened (the tab of its page made ready is hidden).
        if (m_pStartedProcMapList.contains(info.appId)) {
            QWidget *pPage = m_pStartedProcMapList.value(info.appId).pTabWgt;
            const int nTab = pPage ? ui->tabWidget->indexOf(pPage) : -1;
            if (isShownTab(nTab))
                pTile->SetOpened(true);
        }

        // The monitoring application is recognised by name or by appId 1. It gets the built-in
        // module path, is pre-started if not yet running, and is remembered in m_tMonitorAppInfo.
        if (info.appName == QLatin1String("视频监控应用") || info.appId == 1) {
            info.mainProcessName = QStringLiteral("Monitor.exe");
            if (!m_pAppPathList.contains(info.appId))
                m_pAppPathList[info.appId] = strAppDir + QStringLiteral("/module/Monitor/Monitor.exe");
            if (!m_pStartedProcMapList.contains(info.appId))
                PreLoadModuleFunc(info);
            m_tMonitorAppInfo = info;
        } else if (info.appName == QLatin1String("云视频会议") || info.appId == 1003) {
            info.mainProcessName = QStringLiteral("Huddlex.exe");
            if (!m_pAppPathList.contains(info.appId))
                m_pAppPathList[info.appId] = strAppDir + QStringLiteral("/module/Huddlex/Huddlex.exe");
        } else if (info.appName == QLatin1String("云直播助手") || info.appId == 1008) {
            info.appName = QStringLiteral("云直播助手");
            info.appBrief = QStringLiteral("云直播管理配套的推流客户端，用于线上教学、培训等场景直播");
            if (!m_pAppPathList.contains(info.appId))
                m_pAppPathList[info.appId] = liveStreamHelperPath(strAppDir);
        } else if (!info.routeUrl.contains(strServUrl) && !m_pAppPathList.contains(info.appId)) {
            const QString strPath = programPathOfRoute(info.routeUrl, strAppDir);
            if (!strPath.isEmpty())
                m_pAppPathList[info.appId] = strPath;
            else
                VLOG(3, "appId:%d route names no program of this installation, length:%d", info.appId,
                     int(info.routeUrl.size()));
        }

        pTile->SetAppInfo(info);
        pGrid->addWidget(pTile, n / nColumns, n % nColumns, Qt::AlignLeft | Qt::AlignTop);
        m_listAppItemWnd.append(pTile);
    }

    // The expanding spacer pushes the headings and grids to the top. Page 2 shows the list, page 3
    // the empty state.
    if (!m_listAppItemWnd.isEmpty()) {
        m_pListSpacer = new QSpacerItem(20, 0, QSizePolicy::Fixed, QSizePolicy::Expanding);
        ui->verticalLayout_7->addItem(m_pListSpacer);
        ui->resTabWgt->setCurrentIndex(2);
    } else {
        ui->resTabWgt->setCurrentIndex(3);
    }
}

// The column count comes from the current page width and the first tile's width; a result of zero
// or less keeps the old layout. m_nColumnCount is stored for the next buildAppList. Each grid is
// emptied and refilled in the same order; deleting a layout item leaves its widget alive.
void Velorn::UpdateAppColum()
{
    if (m_listGridLayout.isEmpty() || m_listAppItemWnd.isEmpty() || !m_listAppItemWnd.first())
        return;
    QWidget *pPage = ui->tabWidget->currentWidget();
    if (!pPage)
        return;
    const int nColumns = (pPage->width() - kListMargin) / m_listAppItemWnd.first()->width();
    if (nColumns <= 0)
        return;
    m_nColumnCount = nColumns;
    for (QGridLayout *pGrid : m_listGridLayout) {
        QList<QWidget *> widgets;
        while (pGrid->count() > 0) {
            QLayoutItem *pItem = pGrid->takeAt(0);
            if (QWidget *pWidget = pItem->widget()) {
                pWidget->hide();
                widgets.append(pWidget);
            }
            delete pItem;
        }
        for (int k = 0; k < widgets.size(); ++k) {
            pGrid->addWidget(widgets[k], k / nColumns, k % nColumns, Qt::AlignLeft | Qt::AlignTop);
            widgets[k]->show();
        }
    }
}

// Only the avatar for the current user name is used; the slot disconnects after the first match.
// Half the label width is passed to getMaskPixmap.
void Velorn::GetPicContentSlot(QPixmap pixmap, QString picName)
{
    if (picName != CGlobalParam::g_UserInfo.strUserName)
        return;
    disconnect(CHttpClient::GetInstance(), &CHttpClient::GetPicContentSig, this, &Velorn::GetPicContentSlot);
    ui->headLabel->clear();
    ui->headLabel->setStyleSheet(QString());
    ui->headLabel->setPixmap(CGlobalParam::getMaskPixmap(pixmap, ui->headLabel->width() / 2));
}

// Returns 1 as soon as a tile with this positive id gives 1 from compVerIntAndStr(nVer, its
// version), and 0 otherwise. Administration tiles never match.
int Velorn::ifAppVerLower(int nAppId, int nVer)
{
    if (nAppId <= 0 || nVer <= 0 || m_listAppItemWnd.isEmpty())
        return 0;
    for (CAppItemWnd *pTile : m_listAppItemWnd) {
        const AppInfo info = pTile->GetAppInfo();
        if (info.appId > 0 && info.appId == nAppId && CGlobalParam::compVerIntAndStr(nVer, info.ver) == 1)
            return 1;
    }
    return 0;
}

// State 0 with no waiting new application calls slot_noneUp before the tiles change. Every tile
// with this id is updated, and state 0 records its version as the local one.
void Velorn::setAppItemState(int nAppId, int nState)
{
    if (nAppId <= 0 || nState < 0)
        return;
    if (nState == 0 && m_lstNewAppWait.isEmpty())
        slot_noneUp();
    for (CAppItemWnd *pTile : m_listAppItemWnd) {
        const AppInfo info = pTile->GetAppInfo();
        if (info.appId <= 0 || info.appId != nAppId)
            continue;
        pTile->SetAppState(nState);
        if (nState == 0)
            m_mapAppIdLocVer[nAppId] = info.ver;
    }
}

// An empty field counts as supported. Each part is parsed as a base-10 integer, so "04" counts as
// 4 here, although buildAppList's exact text match would not show it.
bool Velorn::ifAppSupportPc(QString supportClientType)
{
    if (supportClientType.isEmpty())
        return true;
    const QStringList parts = supportClientType.split(QLatin1Char(','));
    for (const QString &part : parts) {
        bool bOk = false;
        if (part.toInt(&bOk, 10) == 4 && bOk)
            return true;
    }
    return false;
}
