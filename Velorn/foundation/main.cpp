#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Velorn"));
    window.setWindowTitle(QStringLiteral("Velorn"));
    window.resize(480, 320);
    window.show();
    app.exec();
    return 0;
}
