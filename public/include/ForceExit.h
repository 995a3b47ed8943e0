#pragma once
// Notice shown while the session is ended by force (signed in elsewhere, login
// expired). It has no buttons: the caller shows it and closes it.
#include <QDialog>

namespace Ui {
class ForceExit;
}

class ForceExit : public QDialog
{
    Q_OBJECT
public:
    ForceExit(QWidget *parent, int nIconType, const QString &strText);
    ~ForceExit() override;

private:
    Ui::ForceExit *ui;
};
