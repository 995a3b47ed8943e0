// The enterprise switcher fed with enterprise lists as the cloud sends them:
// entries kept, added, renamed and removed; the current enterprise always
// highlighted; a click asks first and only a confirmed one switches.
#include "CCorpWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

namespace {
// kStar is the enterprise init() hands the pop-up as the current one; kDawn is the other
// enterprise that most tests switch to or remove.
const QString kStar = QStringLiteral("星河安防科技有限公司");
const QString kDawn = QStringLiteral("晨光连锁超市");

// corpId is built from the id, so corp(101, kStar) carries "corp-101", the value GetCurCorpId is
// later compared with; every other field is a fixed value.
QJsonObject corp(int nId, const QString &strName)
{
    return QJsonObject{{"companyId", nId}, {"isDefaultEnv", 0}, {"corpId", QStringLiteral("corp-%1").arg(nId)},
                       {"businessEntity", strName}, {"phone", ""}, {"auditStatus", 1}, {"userType", 1},
                       {"logoUrl", ""}};
}

// Entries keep the order they are given in, so a test can pass them unsorted; an empty list still
// yields a data array, just an empty one.
QByteArray listReply(const QList<QJsonObject> &corps)
{
    QJsonArray data;
    for (const QJsonObject &c : corps)
        data.append(c);
    return QJsonDocument(QJsonObject{{"code", "200"}, {"msg", "success"}, {"data", data}}).toJson();
}

// Texts are read in the widget's row order, which is the order the tests expect on screen.
QStringList names(CCorpWnd &wnd)
{
    QStringList out;
    for (int i = 0; i < wnd.listWidget()->count(); ++i)
        out << wnd.listWidget()->item(i)->text();
    return out;
}

// Returns an empty string unless exactly one item is selected, so no selection and a
// multi-selection both fail a comparison with a name.
QString selectedName(CCorpWnd &wnd)
{
    const QList<QListWidgetItem *> sel = wnd.listWidget()->selectedItems();
    return sel.size() == 1 ? sel.first()->text() : QString();
}

// Answers the next modal question with the named button.
void answerNextQuestion(const QString &strButton, QString *pSeenName = nullptr)
{
    // The timer must be armed before the click, because the question is modal and runs its own
    // event loop; the timer fires inside that loop. If no modal widget is up after 200 ms, nothing
    // happens and pSeenName keeps its old value.
    QTimer::singleShot(200, [strButton, pSeenName]() {
        QWidget *pModal = QApplication::activeModalWidget();
        if (!pModal)
            return;
        if (pSeenName)
            *pSeenName = pModal->objectName();
        // If the modal has no button of that name, the question stays open.
        if (QPushButton *pBtn = pModal->findChild<QPushButton *>(strButton))
            pBtn->click();
    });
}
}

class TestCorpWnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstListSelectsTheCurrentEnterprise();
    void laterListsUpdateInPlace();
    void popUpSizeFollowsTheCount_data();
    void popUpSizeFollowsTheCount();
    void vanishingEnterprises_data();
    void vanishingEnterprises();
    void unreadableListChangesNothing();
    void clickOnTheCurrentEnterpriseOnlyCloses();
    void cancelledSwitchKeepsEverything();
    void confirmedSwitchAnnouncesAndSends();
    void directSwitch();
    void currentStaysHighlighted();
    void logoBecomesARoundIcon();
    void everyLogoSitsAtTheSamePlace();
    void longNameHasAToolTip();

private:
    // m_pParent owns m_pWnd, so cleanup() deletes only the parent and just clears this pointer.
    CCorpWnd *m_pWnd = nullptr;
    QWidget *m_pParent = nullptr;
};

void TestCorpWnd::initTestCase()
{
    // No cloud here: requests go to a closed port and fail at once.
    const QString strIni = QCoreApplication::applicationDirPath() + QStringLiteral("/Config.ini");
    // Removing the old file first leaves the config holding only the Login section written below.
    QFile::remove(strIni);
    QFile ini(strIni);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Login]\nServUrl=https://127.0.0.1:1\n");
    ini.close();
    // The path is set before the CHttpClient::GetInstance() call, which returns the same client
    // object the switch tests later spy on.
    CGlobalParam::g_strConfigPath = strIni;
    CHttpClient::GetInstance();
}

void TestCorpWnd::init()
{
    // A fresh, shown parent for each test, so no list or selection carries over from one test to
    // the next.
    m_pParent = new QWidget;
    m_pParent->resize(800, 600);
    m_pParent->show();
    // kStar goes in as the current enterprise, so any list whose entries include kStar has it
    // highlighted.
    m_pWnd = new CCorpWnd(kStar, m_pParent);
    // Failures of the pop-up's own requests parse as nothing: let them pass.
    QTest::qWait(100);
}

void TestCorpWnd::cleanup()
{
    delete m_pParent;
    m_pParent = nullptr;
    m_pWnd = nullptr;
}

void TestCorpWnd::firstListSelectsTheCurrentEnterprise()
{
    // The ids are given in descending order, 102 then 101, to show that the pop-up sorts them.
    m_pWnd->GetCorpListSlot(listReply({corp(102, kDawn), corp(101, kStar)}));
    // Ascending company id.
    QCOMPARE(names(*m_pWnd), (QStringList{kStar, kDawn}));
    QCOMPARE(selectedName(*m_pWnd), kStar);
    int nId = 0;
    QString strCorpId;
    m_pWnd->GetCurCorpId(nId, strCorpId);
    QCOMPARE(nId, 101);
    QCOMPARE(strCorpId, QStringLiteral("corp-101"));
    QCOMPARE(m_pWnd->GetCorpMap().keys(), (QList<int>{101, 102}));
}

void TestCorpWnd::laterListsUpdateInPlace()
{
    m_pWnd->GetCorpListSlot(listReply({corp(101, kStar), corp(102, kDawn)}));
    // The spy is made after the first list, so it counts only renames caused by later lists.
    QSignalSpy renamed(m_pWnd, &CCorpWnd::CurCorpNameChanged);
    // The pop-up asks again at every opening: entries stay, a new one goes
    // last, a renamed one keeps its place.
    m_pWnd->GetCorpListSlot(listReply({corp(101, kStar), corp(102, QStringLiteral("晨光超市")), corp(90, "新企业")}));
    QCOMPARE(names(*m_pWnd), (QStringList{kStar, QStringLiteral("晨光超市"), QStringLiteral("新企业")}));
    QCOMPARE(selectedName(*m_pWnd), kStar);
    QCOMPARE(renamed.count(), 0);
    // The current enterprise renamed: the title bar hears of it.
    m_pWnd->GetCorpListSlot(listReply({corp(101, QStringLiteral("星河科技")), corp(102, kDawn), corp(90, "新企业")}));
    QCOMPARE(renamed.count(), 1);
    QCOMPARE(renamed.first().first().toString(), QStringLiteral("星河科技"));
    QCOMPARE(m_pWnd->curCorpName(), QStringLiteral("星河科技"));
}

void TestCorpWnd::popUpSizeFollowsTheCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QSize>("size");
    // A width of -1 means only the height is checked: one and three entries both give a height of
    // 157, while four entries give 274x258.
    QTest::newRow("one") << 1 << QSize(-1, 157);
    QTest::newRow("three") << 3 << QSize(-1, 157);
    QTest::newRow("four") << 4 << QSize(274, 258);
}

void TestCorpWnd::popUpSizeFollowsTheCount()
{
    QFETCH(int, count);
    QFETCH(QSize, size);
    // kStar is always the first entry, so the current enterprise stays listed and no expiry fires;
    // the other entries get ids 201 and up.
    QList<QJsonObject> corps{corp(101, kStar)};
    for (int i = 1; i < count; ++i)
        corps << corp(200 + i, QStringLiteral("企业%1").arg(i));
    m_pWnd->GetCorpListSlot(listReply(corps));
    // Rows with a negative width skip the full size comparison and check only the height on the
    // next line.
    if (size.width() > 0)
        QCOMPARE(m_pWnd->size(), size);
    QCOMPARE(m_pWnd->height(), size.height());
}

void TestCorpWnd::vanishingEnterprises_data()
{
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("another one leaves") << listReply({corp(101, kStar)}) << false << QStringList{kStar};
    // When the current enterprise is missing, or no enterprise is listed at all, ExpiredSig is
    // expected once and the list is not inspected.
    QTest::newRow("the current one leaves") << listReply({corp(102, kDawn)}) << true << QStringList();
    QTest::newRow("no enterprise at all") << listReply({}) << true << QStringList();
}

void TestCorpWnd::vanishingEnterprises()
{
    QFETCH(QByteArray, second);
    QFETCH(bool, expired);
    QFETCH(QStringList, left);
    m_pWnd->GetCorpListSlot(listReply({corp(101, kStar), corp(102, kDawn)}));
    QSignalSpy expiredSpy(m_pWnd, &CCorpWnd::ExpiredSig);
    m_pWnd->GetCorpListSlot(second);
    QCOMPARE(expiredSpy.count(), expired ? 1 : 0);
    if (!expired)
        QCOMPARE(names(*m_pWnd), left);
}

void TestCorpWnd::unreadableListChangesNothing()
{
    m_pWnd->GetCorpListSlot(listReply({corp(101, kStar), corp(102, kDawn)}));
    QSignalSpy expiredSpy(m_pWnd, &CCorpWnd::ExpiredSig);
    // Three kinds of unusable reply: plain text, a "500" code with no data, and cut-off JSON. None
    // of them may change the list or expire the session.
    for (const QByteArray &reply : {QByteArray("timerout error"), QByteArray("{\"code\":\"500\"}"), QByteArray("[")})
        m_pWnd->GetCorpListSlot(reply);
    QCOMPARE(names(*m_pWnd), (QStringList{kStar, kDawn}));
    QCOMPARE(expiredSpy.count(), 0);
}

void TestCorpWnd::clickOnTheCurrentEnterpriseOnlyCloses()
{
    m_pWnd->GetCorpListSlot(listReply({corp(101, kStar), corp(102, kDawn)}));
    m_pWnd->show();
    QSignalSpy changed(m_pWnd, &CCorpWnd::CorpChangedSIG);
    QString strSeen;
    answerNextQuestion(QStringLiteral("okbtn"), &strSeen);
    // Row 0 is kStar, the current enterprise, so the pop-up is expected to close without asking
    // anything.
    m_pWnd->OnListItemClicked(m_pWnd->listWidget()->item(0));
    QVERIFY(!m_pWnd->isVisible());
    // The wait runs past the 200 ms answer timer; strSeen stays empty only if no modal question
    // was open when it fired.
    QTest::qWait(400);
    QVERIFY(strSeen.isEmpty());
    QCOMPARE(changed.count(), 0);
}

void TestCorpWnd::cancelledSwitchKeepsEverything()
{
    m_pWnd->GetCorpListSlot(listReply({corp(101, kStar), corp(102, kDawn)}));
    m_pWnd->show();
    QSignalSpy changed(m_pWnd, &CCorpWnd::CorpChangedSIG);
    QSignalSpy sent(CHttpClient::GetInstance(), &CHttpClient::ChangedCorpSig);
    QString strSeen;
    answerNextQuestion(QStringLiteral("cancelbtn"), &strSeen);
    QListWidgetItem *pOther = m_pWnd->listWidget()->item(1);
    // Done by hand, because calling the slot directly skips the press; after the cancel, the
    // highlight must be back on kStar.
    pOther->setSelected(true);  // the press selects before the question
    m_pWnd->OnListItemClicked(pOther);
    // The question's object name shows that the switch confirmation was the modal that was
    // answered.
    QCOMPARE(strSeen, QStringLiteral("changCorpWndFrm"));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(selectedName(*m_pWnd), kStar);
    int nId = 0;
    QString strCorpId;
    m_pWnd->GetCurCorpId(nId, strCorpId);
    QCOMPARE(nId, 101);
    // The wait gives a wrongly sent switch request time to show up in the spy.
    QTest::qWait(300);
    QCOMPARE(sent.count(), 0);
    // The question is over: list replies are read again.
    m_pWnd->GetCorpListSlot(listReply({corp(101, kStar), corp(102, kDawn), corp(103, "第三")}));
    QCOMPARE(m_pWnd->listWidget()->count(), 3);
}

void TestCorpWnd::confirmedSwitchAnnouncesAndSends()
{
    m_pWnd->GetCorpListSlot(listReply({corp(101, kStar), corp(102, kDawn)}));
    m_pWnd->show();
    QSignalSpy changed(m_pWnd, &CCorpWnd::CorpChangedSIG);
    QSignalSpy sent(CHttpClient::GetInstance(), &CHttpClient::ChangedCorpSig);
    answerNextQuestion(QStringLiteral("okbtn"));
    // After the ascending sort, row 1 is kDawn (id 102).
    m_pWnd->OnListItemClicked(m_pWnd->listWidget()->item(1));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toString(), kDawn);
    int nId = 0;
    QString strCorpId;
    m_pWnd->GetCurCorpId(nId, strCorpId);
    QCOMPARE(nId, 102);
    QCOMPARE(strCorpId, QStringLiteral("corp-102"));
    QVERIFY(!m_pWnd->isVisible());
    // The switch request went out (its failure comes back here, no cloud).
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 15000);
}

void TestCorpWnd::directSwitch()
{
    m_pWnd->GetCorpListSlot(listReply({corp(101, kStar), corp(102, kDawn)}));
    QSignalSpy changed(m_pWnd, &CCorpWnd::CorpChangedSIG);
    // The current enterprise or an unknown name: nothing.
    m_pWnd->SwitchCorp(kStar);
    m_pWnd->SwitchCorp(QStringLiteral("无此企业"));
    m_pWnd->SwitchCorp(kDawn.left(2));
    QCOMPARE(changed.count(), 0);
    // Another listed enterprise: no question, switched and highlighted.
    m_pWnd->SwitchCorp(kDawn);
    QCOMPARE(changed.count(), 1);
    // No modal widget is open, so SwitchCorp asked no question, unlike a click.
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(selectedName(*m_pWnd), kDawn);
    int nId = 0;
    QString strCorpId;
    m_pWnd->GetCurCorpId(nId, strCorpId);
    QCOMPARE(nId, 102);
    // A failed switch goes back: the old enterprise is the current one again,
    // highlighted and reported with its own corp id.
    m_pWnd->SetCurCorp(kStar);
    m_pWnd->GetCurCorpId(nId, strCorpId);
    QCOMPARE(nId, 101);
    QCOMPARE(strCorpId, QStringLiteral("corp-101"));
    // Emptying the selection by hand checks that the highlight returns to the restored enterprise,
    // not to kDawn.
    m_pWnd->listWidget()->clearSelection();
    QCOMPARE(selectedName(*m_pWnd), kStar);
}

void TestCorpWnd::currentStaysHighlighted()
{
    m_pWnd->GetCorpListSlot(listReply({corp(101, kStar), corp(102, kDawn)}));
    // Whatever empties the selection (a click beside the entries, a
    // keyboard move), the current enterprise is highlighted again.
    m_pWnd->listWidget()->clearSelection();
    QCOMPARE(selectedName(*m_pWnd), kStar);
    m_pWnd->listWidget()->item(0)->setSelected(false);
    QCOMPARE(selectedName(*m_pWnd), kStar);
}

void TestCorpWnd::logoBecomesARoundIcon()
{
    m_pWnd->GetCorpListSlot(listReply({corp(101, kStar), corp(102, kDawn)}));
    // A solid 96x96 logo; even scaled down to a 28x28 icon, its centre pixel (14, 14) stays
    // exactly (200, 30, 30).
    QPixmap logo(96, 96);
    logo.fill(QColor(200, 30, 30));
    m_pWnd->GetPicContentSlot(logo, kDawn);
    // A name that no entry has must change no icon, so kStar's icon is later checked to have
    // stayed non-red.
    m_pWnd->GetPicContentSlot(logo, QStringLiteral("别的图片"));
    const QImage dawn = m_pWnd->listWidget()->item(1)->icon().pixmap(28, 28).toImage();
    QCOMPARE(QColor(dawn.pixel(14, 14)), QColor(200, 30, 30));
    // Cut round: the corner stays clear.
    QCOMPARE(qAlpha(dawn.pixel(0, 0)), 0);
    const QImage star = m_pWnd->listWidget()->item(0)->icon().pixmap(28, 28).toImage();
    QVERIFY(QColor(star.pixel(14, 14)) != QColor(200, 30, 30));
}

// The list's item padding applies to every entry, the highlighted current
// enterprise and the others alike.
void TestCorpWnd::everyLogoSitsAtTheSamePlace()
{
    const QStringList corpNames{kStar, kDawn, QStringLiteral("第三企业")};
    m_pWnd->GetCorpListSlot(listReply({corp(101, corpNames[0]), corp(102, corpNames[1]), corp(103, corpNames[2])}));
    const QColor red(200, 30, 30);
    QPixmap logo(96, 96);
    logo.fill(red);
    for (const QString &strName : corpNames)
        m_pWnd->GetPicContentSlot(logo, strName);
    m_pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pWnd));
    QListWidget *pList = m_pWnd->listWidget();
    QCOMPARE(selectedName(*m_pWnd), kStar);

    const QImage shot = pList->viewport()->grab().toImage();
    QList<int> lefts;
    for (int i = 0; i < pList->count(); ++i) {
        // Each row is scanned along its centre line for its first reddish pixel from the left; -1
        // means no red was found.
        const int y = pList->visualItemRect(pList->item(i)).center().y();
        int nLeft = -1;
        for (int x = 0; x < shot.width() && nLeft < 0; ++x) {
            // The highlighted entry's logo is drawn tinted: reddish is enough.
            const QRgb px = shot.pixel(x, y);
            // The test is loose so the tinted logo of the highlighted row still counts: the plain
            // logo gives red 200, minus green 30, which is 170, well above 50.
            if (qRed(px) > 100 && qRed(px) - qGreen(px) > 50)
                nLeft = x;
        }
        lefts << nLeft;
    }
    // All three left edges must equal the first, whether or not the row is highlighted.
    QCOMPARE(lefts, QList<int>() << lefts.first() << lefts.first() << lefts.first());
    // 10 px of padding to the left of each logo.
    QVERIFY2(lefts.first() >= 10, qPrintable(QString::number(lefts.first())));
}

void TestCorpWnd::longNameHasAToolTip()
{
    const QString strLong = QStringLiteral("一个名字非常非常非常非常长的企业有限责任公司");
    m_pWnd->GetCorpListSlot(listReply({corp(101, kStar), corp(102, strLong)}));
    m_pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pWnd));
    QListWidget *pList = m_pWnd->listWidget();
    // The cursor is moved and a hover event is sent as well, so the viewport sees the pointer over
    // the row.
    auto hoverOver = [&](int nRow) {
        const QPoint pt = pList->visualItemRect(pList->item(nRow)).center();
        QCursor::setPos(pList->viewport()->mapToGlobal(pt));
        QHoverEvent hover(QEvent::HoverMove, pt, pt);
        QApplication::sendEvent(pList->viewport(), &hover);
    };
    hoverOver(1);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), strLong);
    hoverOver(0);
    // kStar's name fits its row, so moving onto it must hide the tool tip.
    QTRY_VERIFY(!QToolTip::isVisible());
}

QTEST_MAIN(TestCorpWnd)
#include "tst_corpwnd.moc"
