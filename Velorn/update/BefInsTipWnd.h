#pragma once
// Asks before an installation closes a running program: the client itself or
// an open application. exec() gives 1 for "继续" and 0 for "稍后安装" or any
// other way of closing. A forced update offers only "继续". The dialog deletes
// itself when closed; callers use only the result.

#include <QDialog>
#include <QString>

#include "ui_BefInsTipWnd.h"

class BefInsTipWnd : public QDialog
{
    Q_OBJECT

public:
    // strClosedNm names what the installation closes ("客户端" or "应用");
    // nAppId only identifies the application for the caller.
    BefInsTipWnd(int nAppId, int nIfForceUp, QString strAppNm, QString strVer, QString strClosedNm,
                 QWidget *parent = nullptr);
    ~BefInsTipWnd() override;

private:
    Ui_BefInsTipWnd ui;
};
