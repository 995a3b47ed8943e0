// The yardstick of Velorn's start: a Qt widgets program that shows one window
// and nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(480, 360);
    window.show();
    return app.exec();
}
