// The helper programs as Monitor starts them: the parameter text on the command
// line, a top-level X11 window titled with the program's base name and of the
// window class Monitor looks for, embeddable into another program's window.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>
#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// One window seen in the X tree. pid stays -1 when the window advertises none, so it never matches
// a started process.
struct XWin
{
    Window id = 0;
    QString title;
    QString wmClass;
    qint64 pid = -1;
};

// Returns the property as raw bytes, sized items times format/8. An empty result means the
// property is missing, has another type, or the call failed.
QByteArray property(Display *d, Window w, const char *name, Atom type)
{
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char *data = nullptr;
    QByteArray out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, type, &actual, &format, &items,
                           &after, &data) == Success && data) {
        out = QByteArray(reinterpret_cast<char *>(data), int(items * (format / 8)));
        XFree(data);
    }
    return out;
}

// Appends each child of w before the child's own children. Depth 1 from the root covers the
// top-level windows and one level below them, where a window manager's frame may hold the client
// window.
void collect(Display *d, Window w, int depth, QList<XWin> *out)
{
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n))
        return;
    for (unsigned int i = 0; i < n; ++i) {
        XWin x;
        x.id = children[i];
        x.title = QString::fromUtf8(property(d, children[i], "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False)));
        XClassHint hint;
        if (XGetClassHint(d, children[i], &hint)) {
            x.wmClass = QString::fromLatin1(hint.res_class);
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        const QByteArray pid = property(d, children[i], "_NET_WM_PID", XA_CARDINAL);
        // Fewer than 4 bytes means no _NET_WM_PID was read, and pid stays -1.
        if (pid.size() >= 4)
            x.pid = *reinterpret_cast<const quint32 *>(pid.constData());
        out->append(x);
        if (depth > 0)
            collect(d, children[i], depth - 1, out);
    }
    // The child array is freed only after the loop, because the loop and the recursion read from
    // it.
    if (children)
        XFree(children);
}

// Returns the first window whose title and advertised pid both match, and fills wmClass only on a
// match. 0 means no display or no such window yet; the caller polls until it appears.
Window findWindow(const QString &title, qint64 pid, QString *wmClass)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return 0;
    QList<XWin> all;
    collect(d, DefaultRootWindow(d), 1, &all);
    // The display can be closed before matching, because the list holds only copied values.
    XCloseDisplay(d);
    for (const XWin &w : all) {
        if (w.title == title && w.pid == pid) {
            *wmClass = w.wmClass;
            return w.id;
        }
    }
    return 0;
}

// Opens a fresh connection on every call, so each poll reads the parent as the X server holds it
// at that moment.
Window parentOf(Window w)
{
    Display *d = XOpenDisplay(nullptr);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    XQueryTree(d, w, &root, &parent, &children, &n);
    if (children)
        XFree(children);
    XCloseDisplay(d);
    return parent;
}

} // namespace

class TestModuleHelpers : public QObject
{
    Q_OBJECT
private slots:
    void helperShowsWindow_data();
    void helperShowsWindow();
};

void TestModuleHelpers::helperShowsWindow_data()
{
    // Each row gives a helper name, the class name its record must show, whether the text is
    // passed split at blanks, and text the record carries after the parameters.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("splitAtBlanks");
    QTest::addColumn<QString>("extra"); // further constructor arguments in the record
    // A starter may hand the text over whole or split at blanks like a command line.
    QTest::newRow("Livewall, text split") << "Livewall" << "CLivewall" << true << "";
    QTest::newRow("Tapedeck, text whole") << "Tapedeck" << "CTapedeck" << false << ",0";
    QTest::newRow("Alarmdesk, text split") << "Alarmdesk" << "Alarmdesk" << true << "";
    QTest::newRow("Sitegear, text whole") << "Sitegear" << "CSitegear" << false << "";
}

void TestModuleHelpers::helperShowsWindow()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(bool, splitAtBlanks);
    QFETCH(QString, extra);
    // The X11 calls below need the xcb platform; on any other platform the test is skipped instead
    // of failing.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");

    // %1 is used twice, so the row Livewall gives module/Monitor/Livewall/Livewall.exe under the
    // directory named by VELORN_DIST_DIR.
    const QString exe = qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/module/Monitor/%1/%1.exe").arg(name);
    QVERIFY2(QFile::exists(exe), qPrintable(exe));
    QTemporaryDir tmp;
    const QString log = tmp.filePath(QStringLiteral("calls.log"));

    // The helper's text: no TrustAccessToken, Phone, UserId or CompanyId; the
    // configuration path in double quotes (it may hold blanks).
    const QString text = QStringLiteral(
        "ParentWnd:0;Token:tok-0123456789;RefreshToken:ref-01234567;ServerUrl:http://127.0.0.1:9;Appkey:ak-77;"
        "AccessToken:acc-0123;AesKey:0123456789abcdef;CfgPath:\"/opt/velorn 2/CSC/default/global_cfg.cfg\";"
        "NewWnd:1;PushedMsgId:-1;DcLogUrl:https://dc.example.test/log;CmDclogUrl:os=linux");
    // The record expected from the helper. Credentials are replaced by their character counts, so
    // the 14-character Token becomes <len 14>. The URLs, the quoted path and the flags stay as
    // given.
    const QString recorded = QStringLiteral(
        "ParentWnd:0;Token:<len 14>;RefreshToken:<len 12>;ServerUrl:http://127.0.0.1:9;Appkey:<len 5>;"
        "AccessToken:<len 8>;AesKey:<len 16>;CfgPath:\"/opt/velorn 2/CSC/default/global_cfg.cfg\";"
        "NewWnd:1;PushedMsgId:-1;DcLogUrl:https://dc.example.test/log;CmDclogUrl:<len 8>");

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both the call log and the SCRIBO_DIR directory point into the temporary directory, which is
    // removed with the test.
    env.insert(QStringLiteral("VELORN_MODULE_CALL_LOG"), log);
    env.insert(QStringLiteral("SCRIBO_DIR"), tmp.filePath(QStringLiteral("log")));
    p.setProcessEnvironment(env);
    // Split at blanks, the quoted CfgPath falls into two arguments at "velorn 2". The record can
    // only match if the helper joins them back.
    p.start(exe, splitAtBlanks ? text.split(QLatin1Char(' ')) : QStringList{text});
    QVERIFY(p.waitForStarted());
    const qint64 pid = p.processId();

    Window found = 0;
    QString wmClass;
    // found is assigned inside the polled condition, so the window id outlives the loop. The
    // window must appear within 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT((found = findWindow(name, pid, &wmClass)) != 0, 30000);
    QCOMPARE(wmClass, QStringLiteral("Qt5QWindowIcon"));

    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first line must be the pid, then the class name twice, then the masked text plus the
    // row's extra, separated by tabs. For Tapedeck that is CTapedeck, CTapedeck and the text
    // ending in ",0".
    QCOMPARE(lines.value(0), QStringLiteral("%1\t%2\t%2\t%3").arg(pid).arg(className, recorded + extra));

    // Monitor wraps the found window and puts it into a page of its own.
    QWidget host;
    host.resize(800, 500);
    // Wraps the helper's X window by its id; the helper process keeps running on its own.
    QWindow *foreign = QWindow::fromWinId(found);
    QVERIFY(foreign);
    QWidget *container = QWidget::createWindowContainer(foreign, &host);
    container->resize(800, 500);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Qt parents the foreign window to the container's nearest native window.
    QTRY_VERIFY_WITH_TIMEOUT(parentOf(found) == container->winId() || parentOf(found) == host.winId(), 10000);
    // The helper must still be running after being embedded.
    QCOMPARE(p.state(), QProcess::Running);

    // Asks the helper to end first. kill follows only if it is still running after 10 seconds, so
    // no helper outlives the test.
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

QTEST_MAIN(TestModuleHelpers)
#include "tst_modulehelpers.moc"
