// Monitor's window under the real pointer of an X display (xdotool): what a
// double click maximises, and the playback page's device list across page
// switches made with the tool bar.
#include "EventCounter.h"
#include "HttpClient.h"
#include "Win32Helper.h"
#include "MainClient.h"
#include "PermissionInfo.h"
#include "ui_MainClient.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// xdotool at (x, y) of the window: nClicks presses of the left button.
bool Pointer(const QWidget *pWnd, const QPoint &pt, int nClicks)
{
    return QProcess::execute("xdotool", {"mousemove", "--window", QString::number(qulonglong(pWnd->winId())),
                                         QString::number(pt.x()), QString::number(pt.y()), "click", "--repeat",
                                         QString::number(nClicks), "--delay", "60", "1"})
        == 0;
}

// What the list of the next file dialog showed once it was on the screen;
// the dialog is then cancelled.
struct DialogList {
    bool bSeen = false;
    int nColumns = 0;  // width of the visible columns
    int nViewport = 0; // width the list shows
    QSize size;
    QStringList cut;   // columns after the name narrower than their header or their texts
};

void LookAtNextFileDialog(DialogList *pOut)
{
    QTimer::singleShot(50, [pOut]() {
        QFileDialog *pDlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!pDlg) {
            LookAtNextFileDialog(pOut);
            return;
        }
        if (QTest::qWaitForWindowExposed(pDlg)) {
            QTreeView *pList = pDlg->findChild<QTreeView *>("treeView");
            if (pList && pList->isVisible()) {
                pOut->bSeen = true;
                pOut->nColumns = pList->header()->length();
                pOut->nViewport = pList->viewport()->width();
                pOut->size = pDlg->size();
                // The entries of the folder (their dates) come in after the
                // dialog showed.
                QTest::qWaitFor([pList]() { return pList->model()->rowCount(pList->rootIndex()) > 0; }, 5000);
                const QHeaderView *pHeader = pList->header();
                for (int i = 1; i < pHeader->count(); ++i) {
                    const int nNeed = qMax(pHeader->sectionSizeHint(i),
                                           static_cast<const QAbstractItemView *>(pList)->sizeHintForColumn(i));
                    if (!pHeader->isSectionHidden(i) && pHeader->sectionSize(i) < nNeed)
                        pOut->cut << QString("%1 %2 < %3 px")
                                         .arg(pList->model()->headerData(i, Qt::Horizontal).toString())
                                         .arg(pHeader->sectionSize(i))
                                         .arg(nNeed);
                }
            }
        }
        pDlg->reject();
    });
}

QPoint CentreIn(const QWidget *pWnd, const QWidget *pChild)
{
    return pChild->mapTo(pWnd, pChild->rect().center());
}

} // namespace

class TestMainClientPointer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void doubleClickMaximisesOnlyOnTheTitleBar_data();
    void doubleClickMaximisesOnlyOnTheTitleBar();
    void playbackKeepsItsDeviceList();
    void fileDialogsShowEveryColumn_data();
    void fileDialogsShowEveryColumn();

private:
    MainClient *ShownWindow();

    QTemporaryDir m_dir;
    std::unique_ptr<MainClient> m_pWnd;
};

void TestMainClientPointer::initTestCase()
{
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("xdotool is needed for the pointer");
    QVERIFY(m_dir.isValid());
    qputenv("VELORN_MODULE_CALL_LOG", m_dir.filePath("calls.log").toUtf8());
    // No Velorn here: keep the watchdog from ending the test.
    MainClient::SetWatchdogPeriod(3600 * 1000);
}

void TestMainClientPointer::init()
{
    g_mapPermission.clear();
}

void TestMainClientPointer::cleanup()
{
    m_pWnd.reset();
    g_mapPermission.clear();
}

MainClient *TestMainClientPointer::ShownWindow()
{
    m_pWnd.reset(new MainClient());
    m_pWnd->Initialize({QCoreApplication::applicationFilePath(), "ServerUrl=https://127.0.0.1:9"});
    m_pWnd->move(0, 0);
    m_pWnd->show();
    if (!QTest::qWaitForWindowExposed(m_pWnd.get()))
        return nullptr;
    return m_pWnd.get();
}

void TestMainClientPointer::doubleClickMaximisesOnlyOnTheTitleBar_data()
{
    QTest::addColumn<bool>("titleBarShown");
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("maximises");
    // As shipped the title bar is hidden: the top of the tool bar is no title bar.
    QTest::newRow("blank top of the tool bar") << false << "30,20" << false;
    QTest::newRow("title bar") << true << "title" << true;
    QTest::newRow("tool bar below a shown title bar") << true << "toolbar" << false;
}

void TestMainClientPointer::doubleClickMaximisesOnlyOnTheTitleBar()
{
    QFETCH(bool, titleBarShown);
    QFETCH(QString, where);
    QFETCH(bool, maximises);
    MainClient *w = ShownWindow();
    QVERIFY(w);
    if (titleBarShown)
        w->ui->widget_2->show();
    QTRY_VERIFY(w->ui->widget_2->isVisible() == titleBarShown);
    QCoreApplication::processEvents();
    const QSize normal = w->size();
    QCOMPARE(normal, QSize(1366, 768));

    QPoint pt;
    if (where == "title") {
        // The middle of the title bar, clear of its buttons (its labels
        // pass the pointer on to the title bar).
        pt = w->ui->widget_2->mapTo(w, QPoint(w->ui->widget_2->width() / 2, w->ui->widget_2->height() / 2));
        QWidget *pUnder = w->childAt(pt);
        QVERIFY2(pUnder == w->ui->widget_2 || (qobject_cast<QLabel *>(pUnder) && pUnder->parentWidget() == w->ui->widget_2),
                 pUnder ? qPrintable(pUnder->objectName()) : "nothing");
    } else if (where == "toolbar") {
        pt = w->ui->frame->mapTo(w, QPoint(30, 12));
    } else {
        pt = QPoint(where.section(',', 0, 0).toInt(), where.section(',', 1, 1).toInt());
    }

    EventCounter seen(QEvent::MouseButtonDblClick);
    w->installEventFilter(&seen);
    QVERIFY(Pointer(w, pt, 2));
    QTRY_COMPARE(seen.count, 1);
    QCOMPARE(w->ui->maxbtn->isChecked(), maximises);
    if (!maximises) {
        QCOMPARE(w->size(), normal);
        return;
    }
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    QTRY_COMPARE(w->size(), avail.size());
    // A second double click there restores.
    QVERIFY(Pointer(w, pt, 2));
    QTRY_COMPARE(seen.count, 2);
    QVERIFY(!w->ui->maxbtn->isChecked());
    QTRY_COMPARE(w->size(), normal);
}

// The device list belongs to the playback page: switching to other pages and
// back, and presses on the page, leave it in place.
void TestMainClientPointer::playbackKeepsItsDeviceList()
{
    MainClient *w = ShownWindow();
    QVERIFY(w);
    g_mapPermission[8] = PermissionInfo();
    g_mapPermission[9] = PermissionInfo();

    QVERIFY(Pointer(w, CentreIn(w, w->ui->playbackbtn), 1));
    QTRY_COMPARE(w->m_pAppType, 2);
    QWidget *pPage = w->ui->tabWidget->currentWidget();
    QCOMPARE(pPage->objectName(), QString("PlayBackTabWnd"));
    QWidget *pDevices = pPage->findChild<QWidget *>("orgPanel");
    QVERIFY(pDevices);
    QTRY_VERIFY(pDevices->isVisible());

    struct Away {
        QCheckBox *pBtn;
        int nAppType;
    };
    for (const Away &away : {Away{w->ui->playrealbtn, 1}, Away{w->ui->messagebtn, 3}, Away{w->ui->setupCheckBtn, 0}}) {
        QVERIFY(Pointer(w, CentreIn(w, away.pBtn), 1));
        QTRY_COMPARE(w->m_pAppType, away.nAppType);
        QVERIFY(Pointer(w, CentreIn(w, w->ui->playbackbtn), 1));
        QTRY_COMPARE(w->m_pAppType, 2);
        QCOMPARE(w->ui->tabWidget->currentWidget(), pPage);
        QTRY_VERIFY2(pDevices->isVisible(), qPrintable(away.pBtn->objectName()));
    }

    // A press on a blank spot of the page reaches the window, which closes
    // what floats above its pages: the list stays.
    QWidget *pVideo = pPage->findChild<QWidget *>("videoArea");
    QVERIFY(pVideo);
    EventCounter presses(QEvent::MouseButtonPress);
    w->installEventFilter(&presses);
    QVERIFY(Pointer(w, CentreIn(w, pVideo), 1));
    QTRY_COMPARE(presses.count, 1);
    QCoreApplication::processEvents();
    QVERIFY(pDevices->isVisible());
}

void TestMainClientPointer::fileDialogsShowEveryColumn_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("settings page folder chooser") << "settings";
    QTest::newRow("folder") << "folder";
    QTest::newRow("folder or file") << "folderOrFile";
    QTest::newRow("open file") << "open";
    QTest::newRow("save file") << "save";
}

// Every column of the list (name, size, type, date) shows whole as the dialog
// opens, and the columns after the name are wide enough for their Chinese
// header ("修改日期" above all) and the texts of the folder's entries.
void TestMainClientPointer::fileDialogsShowEveryColumn()
{
    QFETCH(QString, dialog);
    MainClient *w = ShownWindow();
    QVERIFY(w);
    DialogList list;
    LookAtNextFileDialog(&list);
    const std::string strStart = m_dir.filePath("start.cfg").toStdString();
    std::string strOut;
    if (dialog == "settings") {
        QVERIFY(Pointer(w, CentreIn(w, w->ui->setupCheckBtn), 1));
        QTRY_VERIFY(w->ui->image_savepath_btn->isVisible());
        QVERIFY(Pointer(w, CentreIn(w, w->ui->image_savepath_btn), 1));
    } else if (dialog == "folder") {
        QVERIFY(!BrowseForFolder(w, strOut));
    } else if (dialog == "folderOrFile") {
        QVERIFY(!BrowseForFolderOrFile(w, strOut));
    } else {
        QCOMPARE(ShowFileDialog(w, strStart.c_str(), {{"配置文件", "cfg"}}, dialog == "save"), std::string());
    }
    QTRY_VERIFY(list.bSeen);
    QVERIFY2(list.nColumns <= list.nViewport,
             qPrintable(QString("columns %1 px, list %2 px").arg(list.nColumns).arg(list.nViewport)));
    QVERIFY2(list.cut.isEmpty(), qPrintable(list.cut.join("; ")));
    QVERIFY(list.size.width() <= QGuiApplication::primaryScreen()->availableGeometry().width());
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestMainClientPointer)
#include "tst_MainClientPointer.moc"
