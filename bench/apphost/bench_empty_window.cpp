// The baseline: a Qt program that shows one window and says so once it is exposed.
#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {
class ExposeWatch : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && !m_bSaid) {
            m_bSaid = true;
            std::printf("exposed\n");
            std::fflush(stdout);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_bSaid = false;
};
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget wnd;
    wnd.resize(800, 600);
    ExposeWatch watch;
    wnd.winId();
    wnd.windowHandle()->installEventFilter(&watch);
    wnd.show();
    return app.exec();
}
