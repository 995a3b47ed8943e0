#include "CCorpSwitchOutcome.h"

#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CJsonParse.h"
#include "VelornLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

CCorpSwitchOutcome::CCorpSwitchOutcome(QObject *parent)
    : QObject(parent)
{
    m_pRetry = new QTimer(this);
    m_pRetry->setSingleShot(true);
    connect(m_pRetry, &QTimer::timeout, this, [this]() {
        if (m_bWatching && !m_bChecking)
            check();
    });
    m_pTimeout = new QTimer(this);
    m_pTimeout->setSingleShot(true);
    connect(m_pTimeout, &QTimer::timeout, this, &CCorpSwitchOutcome::onTimeout);
    CHttpClient *pClient = CHttpClient::GetInstance();
    connect(pClient, &CHttpClient::sigUpdateToken, this, [this](int nErr) { onRefreshAnswer(nErr); });
    connect(pClient, &CHttpClient::ChangedCorpLateSig, this, &CCorpSwitchOutcome::onLateReply);
}

bool CCorpSwitchOutcome::IsRefusal(const QByteArray &result)
{
    const QJsonDocument doc = QJsonDocument::fromJson(result);
    if (!doc.isObject())
        return false;
    const QJsonValue code = doc.object().value(QLatin1String("code"));
    if (code.isString())
        return !code.toString().isEmpty() && code.toString() != QLatin1String("200");
    return code.isDouble() && code.toInt() != 200;
}

void CCorpSwitchOutcome::sent()
{
    stop();
    m_pTimeout->start(m_nTimeoutMs);
}

void CCorpSwitchOutcome::onTimeout()
{
    VLOG(3, "enterprise switch: no answer from the cloud within %d ms: told as failed, still finding out",
         m_nTimeoutMs);
    emit sigUnanswered();
}

void CCorpSwitchOutcome::watch(int nFromCompanyId, int nToCompanyId)
{
    // The switch time-out runs on from the request's sending.
    stopFinding();
    m_bWatching = true;
    m_nFromCompanyId = nFromCompanyId;
    m_nToCompanyId = nToCompanyId;
    VLOG(3, "enterprise switch from companyId:%d to %d without a definite answer: finding out", nFromCompanyId,
         nToCompanyId);
    check();
}

void CCorpSwitchOutcome::stop()
{
    stopFinding();
    m_pTimeout->stop();
}

void CCorpSwitchOutcome::stopFinding()
{
    m_bWatching = false;
    m_bChecking = false;
    m_bAskedByUser = false;
    m_pRetry->stop();
}

bool CCorpSwitchOutcome::askNow()
{
    if (!m_bWatching)
        return false;
    m_bAskedByUser = true;
    // A refresh under way answers instead.
    if (!m_bChecking) {
        VLOG(3, "enterprise switch: asked again by the user");
        m_pRetry->stop();
        check();
    }
    return true;
}

void CCorpSwitchOutcome::check()
{
    CHttpClient *pClient = CHttpClient::GetInstance();
    m_bCheckAfterSwitch = !pClient->IsChangedCorpOut();
    // One already running answers instead, though it may be older than the
    // switch's end.
    if (!pClient->HttpRefreshToken())
        m_bCheckAfterSwitch = false;
    m_bChecking = true;
}

void CCorpSwitchOutcome::onRefreshAnswer(int nErr)
{
    if (!m_bWatching)
        return;
    m_bChecking = false;
    const bool bAskedByUser = m_bAskedByUser;
    m_bAskedByUser = false;
    if (nErr != 0) {
        if (CHttpClient::GetInstance()->IsRefreshRefused()) {
            // Every later refresh would be refused the same way: asking again
            // would never end.
            VLOG(3, "enterprise switch: the cloud refused the refresh: the session ends");
            stop();
            emit sigRefused();
            return;
        }
        // No answer: asked again a little later. A session taken over ends
        // the session, and this watch with it.
        VLOG(3, "enterprise switch: the refresh brought no tokens, asked again in %d ms", m_nRetryMs);
        m_pRetry->start(m_nRetryMs);
        if (bAskedByUser)
            emit sigUnanswered();
        return;
    }
    const int nCompanyId = CGlobalParam::g_TokenInfo.nCompanyId;
    VLOG(3, "enterprise switch: the cloud has the session on companyId:%d", nCompanyId);
    if (nCompanyId == m_nToCompanyId) {
        // Switched, and this answer is newer than the switch's own.
        settle(true);
        return;
    }
    if (m_bCheckAfterSwitch) {
        settle(false);
        return;
    }
    // The switch may still be done after this answer: what the cloud has
    // counts once its request is over.
    if (!CHttpClient::GetInstance()->IsChangedCorpOut()) {
        m_bAskedByUser = bAskedByUser;
        check();
    } else if (bAskedByUser) {
        emit sigUnanswered();
    }
}

void CCorpSwitchOutcome::onLateReply(QByteArray result)
{
    if (!m_bWatching)
        return;
    if (CJsonParse::ParseTokenInfo(result, CGlobalParam::g_TokenInfo)) {
        VLOG(3, "enterprise switch answered late: switched");
        settle(true);
        return;
    }
    if (IsRefusal(result)) {
        // The tokens held (refreshed meanwhile or not) are the session's.
        VLOG(3, "enterprise switch answered late: refused");
        settle(false);
        return;
    }
    // Over without an answer: what the cloud did is asked now (or once the
    // refresh under way has answered).
    VLOG(3, "enterprise switch over without an answer");
    if (!m_bChecking)
        check();
}

void CCorpSwitchOutcome::settle(bool bSwitched)
{
    VLOG(3, "enterprise switch from companyId:%d to %d settled: %s", m_nFromCompanyId, m_nToCompanyId,
         bSwitched ? "switched" : "not switched");
    stop();
    emit sigSettled(bSwitched);
}
