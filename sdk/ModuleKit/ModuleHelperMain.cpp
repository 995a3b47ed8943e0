#include "ModuleHelperMain.h"

#include "CModuleParams.h"
#include "ModuleSecrets.h"
#include "Scribo.h"

#include <windows.h>

#include <QApplication>
#include <QStringList>
#include <QWidget>

#include <memory>

QString ModuleHelperParamText(int argc, char **argv)
{
    QStringList parts;
    for (int i = 1; i < argc; ++i)
        parts.append(QString::fromUtf8(argv[i]));
    return parts.join(QLatin1Char(' '));
}

int RunModuleHelper(int argc, char **argv, const QString &baseName,
                    const std::function<QWidget *(const QString &)> &makePage)
{
    // Secret values come through the pipe this program was handed, not the
    // argument vector.
    const QString text = ModuleSecrets::JoinParams(ModuleHelperParamText(argc, argv));
    // Qt names a window's X11 class after the application: the window carries
    // the class Qt gives its windows on Windows.
    QCoreApplication::setApplicationName(QStringLiteral("Qt5QWindowIcon"));
    QApplication app(argc, argv);
    const QByteArray name = baseName.toUtf8();
    WriteLog(3, name.constData(), "<%d>\t<%s>,helper started, parameter text of %d characters", __LINE__,
             SCRIBO_FUNC, static_cast<int>(text.size()));

    std::unique_ptr<QWidget> page(makePage(text));
    page->setWindowTitle(baseName);
    page->resize(1280, 720);
    page->show();
    // The window that started us learns which window is ours from us, over
    // our own message channel: the title alone would be anyone's to take.
    const quintptr nParent = quintptr(CModuleParams(text).value(QStringLiteral("ParentWnd")).toULongLong());
    const HWND hParent = reinterpret_cast<HWND>(nParent);
    if (hParent)
        PostMessage(hParent, WM_USER + 1045, 0, LPARAM(page->winId()));
    const int rc = app.exec();
    page.reset();
    return rc;
}
