#pragma once
// Takes a module's reported window into a host window as Velorn takes it
// into a tab page: a window container with a native window of its own,
// filling the host, shown (the module's window reparented and mapped) at
// once. A module run with a host shows its window only inside it.
#include <QWidget>
#include <QWindow>

#include <windows.h>

inline QWidget *EmbedInHost(QWidget *pHost, HWND hModule, const QSize &size = QSize(1366, 768))
{
    QWindow *pWindow = QWindow::fromWinId(WId(reinterpret_cast<quintptr>(hModule)));
    if (!pWindow)
        return nullptr;
    QWidget *pContainer = QWidget::createWindowContainer(pWindow, pHost);
    pContainer->winId();
    pHost->resize(size);
    pContainer->setGeometry(QRect(QPoint(0, 0), size));
    pContainer->show();
    return pContainer;
}
