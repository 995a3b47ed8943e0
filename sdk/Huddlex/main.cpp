#include "CHuddlexWnd.h"

#include <QApplication>
#include <QTextCodec>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    CHuddlexWnd wnd(app.arguments().mid(1));
    app.installNativeEventFilter(&wnd);
    wnd.Initialize();
    return app.exec();
}
