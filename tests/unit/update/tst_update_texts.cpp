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
        << "row speed" << "904" << QStringList{"904Kb/s", "下载失败", "等待中", "磁盘已满"} << QRect(150, 24, 48, 20) << false;
    QTest::newRow("forced window speed") << "forced" << "904" << QStringList{"904Kb/s"} << QRect(40, 20, 48, 20) << false;
    QTest::newRow("log page back button") << "log page" << "" << QStringList{"<  返回"} << QRect(30, 30, 46, 20) << false;
}

// The field showing strText, measured where it stands: the room its text
// has and the room that text needs.
QPair<int, int> roomAndNeedFor(QWidget *pField, const QString &strText)
{
    auto *pLabel = qobject_cast<QLabel *>(pField);
    auto *pButton = qobject_cast<QPushButton *>(pField);
    const QString strOwn = pLabel ? pLabel->text() : pButton->text();
    if (pLabel)
        pLabel->setText(strText);
    else
        pButton->setText(strText);
    const QPair<int, int> fit = roomAndNeed(pField);
    if (pLabel)
        pLabel->setText(strOwn);
    else
        pButton->setText(strOwn);
    return fit;
}

// Each field stands where its form puts it, with the form's size, unless one
// of the texts it shows cannot fit there in this machine's fonts: then it is
// just as wide as its widest text needs (one pixel less cuts that text),
// from the same left edge, or about the same centre for a centred text.
// Every text it shows is whole in it.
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
    const QRect rect = pField->geometry();
    qInfo("%s: form %d px, field %d px", QTest::currentDataTag(), form.width(), rect.width());
    QCOMPARE(rect.y(), form.y());
    QCOMPARE(rect.height(), form.height());
    QVERIFY2(rect.width() >= form.width(), "narrower than its form");
    if (centred)
        QVERIFY2(qAbs((2 * rect.x() + rect.width()) - (2 * form.x() + form.width())) <= 1, "not about the form's centre");
    else
        QCOMPARE(rect.x(), form.x());
    for (const QString &strText : texts) {
        const QPair<int, int> fit = roomAndNeedFor(pField, strText);
        QVERIFY2(fit.second <= fit.first,
                 qPrintable(QStringLiteral("\"%1\" needs %2 px, has %3").arg(strText).arg(fit.second).arg(fit.first)));
    }
    if (rect.width() == form.width())
        return;
    // Widened: one pixel narrower, its widest text would not fit.
    pField->setMaximumWidth(QWIDGETSIZE_MAX);
    pField->setMinimumWidth(0);
    pField->resize(rect.width() - 1, rect.height());
    bool bCut = false;
    for (const QString &strText : texts) {
        const QPair<int, int> fit = roomAndNeedFor(pField, strText);
        bCut = bCut || fit.second > fit.first;
    }
    QVERIFY2(bCut, "wider than its widest text needs");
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
