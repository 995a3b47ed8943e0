#include "CHuddlexWnd.h"
#include "ModuleSecrets.h"

#include <QApplication>
#include <QTextCodec>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    // Secret values come through the environment, not the argument vector.
    CHuddlexWnd wnd(ModuleSecrets::JoinArgs(app.arguments().mid(1)));
    app.installNativeEventFilter(&wnd);
    wnd.Initialize();
    return app.exec();
}
