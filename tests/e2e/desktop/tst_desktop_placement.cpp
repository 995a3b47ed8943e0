// Where the programs' windows open that nobody placed by hand, as the X server
// has them: the login window in the middle of the screen, a confirmation in
// the middle of the window that asked, and a dialog with a frame of the
// window manager's centred by that frame. The same program runs on a bare X
// server and under a window manager (with-display --wm), whose frames must
// not move the windows off the middle.
#include "CLoginWnd.h"
#include "CModalTipWnd.h"
#include "DevCloud.h"
#include "GlobalApplication.h"
#include "SignedInVelorn.h"
#include "XWindows.h"

#include <QMessageBox>
#include <QScreen>
#include <QTextCodec>
#include <QTimer>
#include <QtTest>

namespace {

QString text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Centres that differ by no more than the pixel an odd size leaves over.
bool sameCentre(const QRect &a, const QRect &b)
{
    return qAbs((a.left() + a.right()) - (b.left() + b.right())) <= 2
           && qAbs((a.top() + a.bottom()) - (b.top() + b.bottom())) <= 2;
}

} // namespace

class TestDesktopPlacement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loginWindowInTheMiddleOfTheScreen();
    void dialogsInTheMiddleOfTheirOpener_data();
    void dialogsInTheMiddleOfTheirOpener();
    void cleanupTestCase();

private:
    // The rectangle the user sees: the window manager's frame when it has one.
    QRect visibleRect(QWidget *pWindow) const { return m_x.rect(m_x.topLevelOf(Window(pWindow->winId()))); }
    // The visible rectangle once it is where it belongs: a window manager
    // frames and places a window a moment after it is mapped, later on a busy
    // machine. The last one seen when it never gets there.
    template <typename Wanted>
    QRect settledRect(QWidget *pWindow, Wanted wanted) const
    {
        QRect rect;
        for (int i = 0; i < 100 && pWindow; ++i) {
            QTest::qWait(100);
            if (!pWindow)
                break;
            rect = visibleRect(pWindow);
            if (wanted(rect))
                break;
        }
        return rect;
    }

    DevCloud m_cloud;
    XWindows m_x;
    QWidget *m_pOpener = nullptr;
    bool m_bManaged = false;
};

void TestDesktopPlacement::initTestCase()
{
    QVERIFY(m_x.isOpen());
    m_bManaged = !qEnvironmentVariableIsEmpty("VELORN_TEST_WM");
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));

    // A frameless main window away from the middle of the screen.
    m_pOpener = new QWidget;
    m_pOpener->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    m_pOpener->setGeometry(60, 40, 1366, 768);
    m_pOpener->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pOpener));
    QTRY_COMPARE(visibleRect(m_pOpener), QRect(60, 40, 1366, 768));
}

void TestDesktopPlacement::loginWindowInTheMiddleOfTheScreen()
{
    const QRect rectAvail = QGuiApplication::primaryScreen()->availableGeometry();
    CLoginWnd login;
    QRect rectSeen;
    QTimer::singleShot(0, this, [&]() {
        if (QTest::qWaitForWindowExposed(&login))
            rectSeen = settledRect(&login, [&](const QRect &r) { return sameCentre(r, rectAvail); });
        login.reject();
    });
    login.exec();
    QVERIFY2(sameCentre(rectSeen, rectAvail),
             qPrintable(QStringLiteral("login window at %1 on a screen of %2").arg(text(rectSeen), text(rectAvail))));
}

void TestDesktopPlacement::dialogsInTheMiddleOfTheirOpener_data()
{
    QTest::addColumn<bool>("bFramed");
    QTest::newRow("frameless confirmation") << false;
    QTest::newRow("dialog in a frame") << true;
}

void TestDesktopPlacement::dialogsInTheMiddleOfTheirOpener()
{
    QFETCH(bool, bFramed);
    QDialog *pDialog = nullptr;
    if (bFramed)
        pDialog = new QMessageBox(QMessageBox::Information, QStringLiteral("Velorn"), QStringLiteral("确定关闭程序吗？"),
                                  QMessageBox::Ok, m_pOpener);
    else
        pDialog = new CModalTipWnd(QStringLiteral("确定关闭程序吗？"), 1, 0, QStringLiteral("closeProgramWnd"), m_pOpener,
                                   QString(), QString());
    QRect rectSeen;
    bool bInFrame = false;
    QPointer<QDialog> pAlive(pDialog);
    QTimer::singleShot(0, this, [&]() {
        // Centred by its frame once the window manager has framed it.
        if (QTest::qWaitForWindowExposed(pAlive.data()))
            rectSeen = settledRect(pAlive, [&](const QRect &r) {
                bInFrame = pAlive && r != m_x.rect(Window(pAlive->winId()));
                return sameCentre(r, QRect(60, 40, 1366, 768)) && bInFrame == (bFramed && m_bManaged);
            });
        if (pAlive)
            pAlive->reject();
    });
    pDialog->exec();
    delete pAlive.data();
    // Only a dialog with a frame of its own gets one from the window manager.
    QCOMPARE(bInFrame, bFramed && m_bManaged);
    QVERIFY2(sameCentre(rectSeen, QRect(60, 40, 1366, 768)),
             qPrintable(QStringLiteral("dialog at %1 over a window at 60,40 1366x768").arg(text(rectSeen))));
}

void TestDesktopPlacement::cleanupTestCase()
{
    delete m_pOpener;
}

int main(int argc, char *argv[])
{
    // As the program starts: the application object places the dialogs.
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES, true);
    GlobalApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    TestDesktopPlacement test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_placement.moc"
