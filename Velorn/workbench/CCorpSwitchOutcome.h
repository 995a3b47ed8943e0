#pragma once
// An enterprise switch that ended without a definite answer from the cloud
// (the client's time-out, a dropped connection, an answer that cannot be
// read) leaves the client unsure which enterprise the cloud has the session
// on: it may have switched after all, and then holds other tokens and has
// moved the push socket. This finds out with answers the client already
// handles: a token refresh (its answer names the session's enterprise; a
// refused one ends the session, one taken over too) and the switch's own
// answer when it still comes. Only an answer that came after the switch's own
// request was over can settle it: until then the cloud may still switch.
// The user is not kept waiting for that: a switch the cloud has answered in
// no way within the switch time-out is told as failed, and finding out goes
// on behind it.

#include <QByteArray>
#include <QObject>

class QTimer;

class CCorpSwitchOutcome : public QObject
{
    Q_OBJECT

public:
    explicit CCorpSwitchOutcome(QObject *parent = nullptr);

    // True for a switch answer that the cloud made and that refuses the
    // switch (a JSON object whose code is not success): nothing changed.
    static bool IsRefusal(const QByteArray &result);

    // The switch request has gone out: the switch time-out runs from now,
    // and whatever an older switch left to find out is forgotten.
    void sent();
    // Starts finding out: nFromCompanyId is the enterprise of the tokens
    // held, nToCompanyId the one asked for.
    void watch(int nFromCompanyId, int nToCompanyId);
    // Forgets the switch: a newer one was made, or the session ends.
    void stop();
    bool watching() const { return m_bWatching; }
    // The user asks again (the failed-switch page's reload): a refresh goes
    // out at once rather than at the next retry. False when nothing can be
    // asked yet (the switch's own request is still out: its answer comes).
    bool askNow();
    // A refresh that got no answer is made again after this (5000 ms).
    void setRetryMs(int nMs) { m_nRetryMs = nMs; }
    // How long the cloud has to answer the switch or a refresh before the
    // switch is told as failed (10000 ms).
    void setTimeoutMs(int nMs) { m_nTimeoutMs = nMs; }

signals:
    // The cloud has the session on the enterprise asked for (bSwitched) or
    // not; the session's globals hold the tokens the cloud has.
    void sigSettled(bool bSwitched);
    // Nothing is known yet: the switch time-out has passed, or a refresh the
    // user asked for went unanswered. Finding out goes on.
    void sigUnanswered();
    // The cloud refused the refresh: it takes none of the session's tokens.
    void sigRefused();

private:
    void check();
    void stopFinding();
    void onTimeout();
    void onRefreshAnswer(int nErr);
    void onLateReply(QByteArray result);
    void settle(bool bSwitched);

    bool m_bWatching = false;
    int m_nFromCompanyId = 0;
    int m_nToCompanyId = 0;
    // A refresh asked for by this watch has not been answered yet.
    bool m_bChecking = false;
    // That refresh went out after the switch's own request was over.
    bool m_bCheckAfterSwitch = false;
    // The refresh under way was asked for by the user.
    bool m_bAskedByUser = false;
    int m_nRetryMs = 5000;
    int m_nTimeoutMs = 10000;
    QTimer *m_pRetry = nullptr;
    QTimer *m_pTimeout = nullptr;
};
