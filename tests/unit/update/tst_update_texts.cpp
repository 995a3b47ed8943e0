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
    void fieldsKeepTheFormsPlace_data();
    void fieldsKeepTheFormsPlace();
    void speedWiderThanItsFieldIsCut_data();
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
    QTest::newRow("download speed") << "row speed" << "904" << "904Kb/s";
    QTest::newRow("download speed, none") << "row speed" << "0" << "0Kb/s";
    QTest::newRow("download failed") << "row state" << "2" << "下载失败";
    QTest::newRow("waiting") << "row state" << "6" << "等待中";
    QTest::newRow("log page back button") << "log page" << "" << "<  返回";
    QTest::newRow("forced window speed") << "forced" << "904" << "904Kb/s";
}

// The window of a row with its field showing the text the argument gives.
QWidget *fieldOf(const QString &window, const QString &arg, QScopedPointer<QWidget> &pWnd)
{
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
    return pField;
}

void TestUpdateTexts::textsFitTheirFields()
{
    QFETCH(QString, window);
    QFETCH(QString, arg);
    QFETCH(QString, whole);
    QScopedPointer<QWidget> pWnd;
    QWidget *pField = fieldOf(window, arg, pWnd);
    pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(pWnd.data()));
    auto *pLabel = qobject_cast<QLabel *>(pField);
    const QString strShown = pLabel ? pLabel->text() : qobject_cast<QPushButton *>(pField)->text();
    QCOMPARE(strShown, whole);
    const QPair<int, int> fit = roomAndNeed(pField);
    QVERIFY2(fit.second <= fit.first,
             qPrintable(QStringLiteral("\"%1\" needs %2 px, has %3").arg(strShown).arg(fit.second).arg(fit.first)));
}

void TestUpdateTexts::fieldsKeepTheFormsPlace_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QRect>("form");
    QTest::addColumn<bool>("centred");
    QTest::newRow("before-install warning, application")
        << "before-install" << "应用" << QStringList{"(安装过程将关闭应用，请确保数据已经保存)"} << QRect(40, 60, 280, 20) << true;
    QTest::newRow("before-install warning, client")
        << "before-install" << "客户端" << QStringList{"(安装过程将关闭客户端，请确保数据已经保存)"} << QRect(40, 60, 280, 20)
        << true;
    QTest::newRow("row speed and states")
        << "row speed" << "904" << QStringList{"904Kb/s", "下载失败", "等待中"} << QRect(150, 24, 48, 20) << false;
    QTest::newRow("forced window speed") << "forced" << "904" << QStringList{"904Kb/s"} << QRect(40, 20, 48, 20) << false;
    QTest::newRow("log page back button") << "log page" << "" << QStringList{"<  返回"} << QRect(30, 30, 46, 20) << false;
}

// Each field stands where its form puts it, with the form's size, unless its
// own text cannot fit there in this machine's fonts: then it is exactly as
// wide as the text needs, from the same left edge, or about the same centre
// for a centred text.
void TestUpdateTexts::fieldsKeepTheFormsPlace()
{
    QFETCH(QString, window);
    QFETCH(QString, arg);
    QFETCH(QStringList, texts);
    QFETCH(QRect, form);
    QFETCH(bool, centred);
    QScopedPointer<QWidget> pWnd;
    QWidget *pField = fieldOf(window, arg, pWnd);
    pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(pWnd.data()));
    int nNeed = 0;
    for (const QString &strText : texts) {
        if (auto *pButton = qobject_cast<QPushButton *>(pField))
            nNeed = qMax(nNeed, pButton->sizeHint().width());
        else
            nNeed = qMax(nNeed, pField->fontMetrics().horizontalAdvance(strText));
    }
    const int nWidth = qMax(form.width(), nNeed);
    const int nX = centred ? form.x() - (nWidth - form.width() + 1) / 2 : form.x();
    qInfo("%s: needs %d px, form %d px", QTest::currentDataTag(), nNeed, form.width());
    QCOMPARE(pField->geometry(), QRect(nX, form.y(), nWidth, form.height()));
}

void TestUpdateTexts::speedWiderThanItsFieldIsCut_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("update-centre row") << "row speed";
    QTest::newRow("forced-update window") << "forced";
}

// A speed wider still than its field is cut with "…" at its end and shown
// whole as the field's tool tip.
void TestUpdateTexts::speedWiderThanItsFieldIsCut()
{
    QFETCH(QString, window);
    QScopedPointer<QWidget> pWnd;
    auto *pSpeed = qobject_cast<QLabel *>(fieldOf(window, QStringLiteral("904"), pWnd));
    pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(pWnd.data()));
    auto report = [&](int nSpeed) {
        if (auto *pRow = qobject_cast<UpInfoItem *>(pWnd.data()))
            pRow->setTskStat(progress(40, nSpeed), 1);
        else
            static_cast<MainForceUpWnd *>(pWnd.data())->setTskStat(progress(40, nSpeed), 0);
    };
    report(12345);
    QVERIFY(pSpeed->text().endsWith(QChar(0x2026)));
    QVERIFY(QStringLiteral("12345Kb/s").startsWith(pSpeed->text().chopped(1)));
    QCOMPARE(pSpeed->toolTip(), QStringLiteral("12345Kb/s"));
    QVERIFY(roomAndNeed(pSpeed).second <= roomAndNeed(pSpeed).first);
    // A speed that fits takes the tool tip away again.
    report(900);
    QCOMPARE(pSpeed->text(), QStringLiteral("900Kb/s"));
    QVERIFY(pSpeed->toolTip().isEmpty());
}

QTEST_MAIN(TestUpdateTexts)
#include "tst_update_texts.moc"
