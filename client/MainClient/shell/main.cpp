#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Monitor"));
    window.setWindowTitle(QStringLiteral("Monitor"));
    window.resize(480, 320);
    window.show();
    app.exec();
    return 0;
}
