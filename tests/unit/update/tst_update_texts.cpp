// Texts of the update windows in the forms' fonts as this machine draws them
// (the CJK font the set-up installs stands in for "Microsoft YaHei"): each is
// shown whole inside its field, nothing of it cut at an edge.
#include "BefInsTipWnd.h"
#include "MainForceUpWnd.h"
#include "UpCtrlWnd.h"
#include "UpInfoItem.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

template <typename T> T *child(QWidget *pWnd, const char *name)
{
    T *p = pWnd->findChild<T *>(QLatin1String(name));
    if (!p)
        qFatal("no child %s", name);
    return p;
}

// The room the field's text has and the room it needs, in pixels.
QPair<int, int> roomAndNeed(QWidget *pField)
{
    pField->ensurePolished();
    if (auto *pLabel = qobject_cast<QLabel *>(pField))
        return {pLabel->contentsRect().width(), pLabel->fontMetrics().horizontalAdvance(pLabel->text())};
    auto *pButton = qobject_cast<QPushButton *>(pField);
    return {pButton->width(), pButton->sizeHint().width()};
}

taskState progress(int nProg, int nSpeed)
{
    taskState st;
    st.nDownProg = nProg;
    st.nDownSped = nSpeed;
    return st;
}

} // namespace

class TestUpdateTexts : public QObject
{
    Q_OBJECT

private slots:
    void textsFitTheirFields_data();
    void textsFitTheirFields();
    void speedWiderThanItsFieldIsCut();
};

void TestUpdateTexts::textsFitTheirFields_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("whole");
    QTest::newRow("before-install warning, client")
        << "before-install" << "客户端" << "(安装过程将关闭客户端，请确保数据已经保存)";
    QTest::newRow("before-install warning, application")
        << "before-install" << "应用" << "(安装过程将关闭应用，请确保数据已经保存)";
    QTest::newRow("download speed") << "row speed" << "2270" << "2270Kb/s";
    QTest::newRow("download speed, 5 digits") << "row speed" << "12345" << "12345Kb/s";
    QTest::newRow("download failed") << "row state" << "2" << "下载失败";
    QTest::newRow("waiting") << "row state" << "6" << "等待中";
    QTest::newRow("log page back button") << "log page" << "" << "<  返回";
    QTest::newRow("forced window speed") << "forced" << "12270" << "12270Kb/s";
}

void TestUpdateTexts::textsFitTheirFields()
{
    QFETCH(QString, window);
    QFETCH(QString, arg);
    QFETCH(QString, whole);
    QScopedPointer<QWidget> pWnd;
    QWidget *pField = nullptr;
    if (window == QLatin1String("before-install")) {
        auto *pTip = new BefInsTipWnd(0, 0, QStringLiteral("视频监控"), QStringLiteral("1.2.0"), arg, nullptr);
        pTip->setAttribute(Qt::WA_DeleteOnClose, false);
        pWnd.reset(pTip);
        pField = child<QLabel>(pTip, "ntLbl");
    } else if (window.startsWith(QLatin1String("row"))) {
        auto *pRow = new UpInfoItem(nullptr);
        pWnd.reset(pRow);
        AppInfo info;
        info.appId = 1;
        info.appName = QStringLiteral("视频监控");
        info.ver = QStringLiteral("1.2.0");
        pRow->InitInfo(info, 0);
        pField = child<QLabel>(pRow, "dwnSpdLbl");
        if (window == QLatin1String("row speed")) {
            pRow->setCurStat(1);
            pRow->setTskStat(progress(40, arg.toInt()), 1);
        } else {
            pRow->setCurStat(arg.toInt());
        }
    } else if (window == QLatin1String("forced")) {
        auto *pForced = new MainForceUpWnd(nullptr);
        pWnd.reset(pForced);
        pForced->setTskStat(progress(31, arg.toInt()), 0);
        pField = child<QLabel>(pForced, "dwnSpdLbl");
    } else {
        auto *pCentre = new UpCtrlWnd(nullptr);
        pWnd.reset(pCentre);
        pField = child<QPushButton>(pCentre, "returnPshBut");
    }
    pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(pWnd.data()));
    auto *pLabel = qobject_cast<QLabel *>(pField);
    const QString strShown = pLabel ? pLabel->text() : qobject_cast<QPushButton *>(pField)->text();
    QCOMPARE(strShown, whole);
    const QPair<int, int> fit = roomAndNeed(pField);
    QVERIFY2(fit.second <= fit.first,
             qPrintable(QStringLiteral("\"%1\" needs %2 px, has %3").arg(strShown).arg(fit.second).arg(fit.first)));
}

// A speed wider still than its field is cut with "…" at its end and shown
// whole as the field's tool tip.
void TestUpdateTexts::speedWiderThanItsFieldIsCut()
{
    UpInfoItem row(nullptr);
    AppInfo info;
    info.appId = 1;
    info.appName = QStringLiteral("视频监控");
    row.InitInfo(info, 0);
    row.setCurStat(1);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    QLabel *pSpeed = child<QLabel>(&row, "dwnSpdLbl");
    row.setTskStat(progress(40, 123456789), 1);
    QVERIFY(pSpeed->text().endsWith(QChar(0x2026)));
    QVERIFY(QStringLiteral("123456789Kb/s").startsWith(pSpeed->text().chopped(1)));
    QCOMPARE(pSpeed->toolTip(), QStringLiteral("123456789Kb/s"));
    QVERIFY(roomAndNeed(pSpeed).second <= roomAndNeed(pSpeed).first);
    // A speed that fits takes the tool tip away again.
    row.setTskStat(progress(50, 900), 1);
    QCOMPARE(pSpeed->text(), QStringLiteral("900Kb/s"));
    QVERIFY(pSpeed->toolTip().isEmpty());
}

QTEST_MAIN(TestUpdateTexts)
#include "tst_update_texts.moc"
