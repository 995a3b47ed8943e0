// The signed-in main window under its new-version window: it asks for the
// banners once per run, and a banner list that comes in while the window is
// open is dropped, no banner appearing for the rest of the run; a forced
// update takes a shown alarm pop-up off the screen.
#include "CBigBannerWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CNewVersionWnd.h"
#include "CPushedMsgWnd.h"
#include "DevCloud.h"
#include "SignedInVelorn.h"
#include "Velorn.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

class TestBannerNewVersion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bannerListDuringTheNewVersionWindowIsDropped();
    void forcedUpdateTakesTheAlarmPopUpOffTheScreen();
    void cleanupTestCase();

private:
    // A full package of a newer Velorn, forced or not.
    versionInfo velornOffer(int nForced) const
    {
        versionInfo offer;
        offer.ver = QStringLiteral("9.9.9");
        offer.updateContent = QStringLiteral("新版本");
        offer.packageUrl = m_cloud.baseUrl() + QStringLiteral("/packages/velorn-9.9.9.zip");
        offer.appId = 0;
        offer.isFullPackage = 1;
        offer.isForceUpdate = nForced;
        return offer;
    }

    DevCloud m_cloud;
    Velorn *m_pWnd = nullptr;
};

void TestBannerNewVersion::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));
    QVERIFY((m_pWnd = OpenSignedInVelorn(m_cloud)));
}

void TestBannerNewVersion::bannerListDuringTheNewVersionWindowIsDropped()
{
    m_cloud.control(QStringLiteral("requests/clear"));
    // The list is on its way while the user is asked about a new version.
    QVERIFY(m_cloud.failNext(QStringLiteral("/api/user/banner/list"), QStringLiteral("delay"), 1, {{"seconds", 1.5}}));
    QSignalSpy lists(CHttpClient::GetInstance(), &CHttpClient::sigGetBannerLst);
    m_pWnd->slot_getVer(QByteArray("{}"), 0, 0);
    QVERIFY(m_pWnd->bannerListRequested());

    const versionInfo offer = velornOffer(0);
    bool bAnswered = false;
    bool bBannerWhileOpen = true;
    QTimer::singleShot(0, [&]() {
        QPointer<CNewVersionWnd> pVerWnd;
        QTRY_VERIFY_WITH_TIMEOUT((pVerWnd = m_pWnd->findChild<CNewVersionWnd *>()) && pVerWnd->isVisible(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(lists.count(), 1, 20000);
        QTest::qWait(200);
        bBannerWhileOpen = m_pWnd->bigBannerWnd() != nullptr;
        bAnswered = true;
        pVerWnd->reject();
    });
    m_pWnd->slot_abtClkRgtUp(QVector<versionInfo>(), QVector<versionInfo>{offer}, 1);
    QVERIFY(bAnswered);
    QVERIFY(!bBannerWhileOpen);

    // Not shown later, and not asked for again in this run.
    QTest::qWait(1000);
    QVERIFY(!m_pWnd->bigBannerWnd());
    m_pWnd->slot_getVer(QByteArray("{}"), 0, 0);
    QTest::qWait(1000);
    QCOMPARE(m_cloud.requests(QStringLiteral("/api/user/banner/list")).size(), 1);
    QVERIFY(!m_pWnd->bigBannerWnd());
    QVERIFY(!m_pWnd->bannerWnd());
}

// Hidden, not only made transparent: without a compositing manager a
// transparent window stays on the screen.
void TestBannerNewVersion::forcedUpdateTakesTheAlarmPopUpOffTheScreen()
{
    QTRY_VERIFY_WITH_TIMEOUT(m_cloud.push({{"msgType", 10005}}).value(QStringLiteral("error")).isUndefined(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->pushMsgWnd() && m_pWnd->pushMsgWnd()->isVisible(), 15000);

    const versionInfo offer = velornOffer(1);
    bool bAnswered = false;
    bool bPopUpShown = true;
    QTimer::singleShot(0, [&]() {
        // The window of the case before may still wait for its deletion.
        auto shown = [this]() -> CNewVersionWnd * {
            for (CNewVersionWnd *p : m_pWnd->findChildren<CNewVersionWnd *>())
                if (p->isVisible())
                    return p;
            return nullptr;
        };
        QPointer<CNewVersionWnd> pVerWnd;
        QTRY_VERIFY_WITH_TIMEOUT((pVerWnd = shown()), 10000);
        bPopUpShown = m_pWnd->pushMsgWnd()->isVisible();
        bAnswered = true;
        pVerWnd->reject();
    });
    m_pWnd->slot_abtClkRgtUp(QVector<versionInfo>(), QVector<versionInfo>{offer}, 1);
    QVERIFY(bAnswered);
    QVERIFY(!bPopUpShown);
}

void TestBannerNewVersion::cleanupTestCase()
{
    if (m_pWnd) {
        m_pWnd->CloseAllOpenProcess(1);
        delete m_pWnd;
        m_pWnd = nullptr;
    }
}

QTEST_MAIN(TestBannerNewVersion)
#include "tst_banner_newversion.moc"
