#pragma once
// Monitor's one confirmation box. It belongs to the main window and follows
// it: centred over it when opened and whenever Velorn reports a move, out of
// sight while Velorn shows another tab.
#include <QDialog>
#include <QString>

namespace Ui {
class MsgBox;
}
class MainClient;

class CMsgBox : public QDialog
{
    Q_OBJECT
public:
    // nBtnMode 1: OK alone; any other value: OK and Cancel.
    // nIconKind 0/1: hint, 2: error; other values keep the form's hint icon.
    CMsgBox(QWidget *parent, int nBtnMode, int nIconKind, QString strText, bool bDeleteOnClose);
    ~CMsgBox() override;

    void HideCloseBtn();

public slots:
    void OnCloseBtnClicked();
    void OnCancelBtnClicked();
    void OnOkBtnClicked();
    void slot_velornMov();

private slots:
    void slot_chgTab(int nShow);

private:
    Ui::MsgBox *ui;
    QWidget *m_pOwner = nullptr;
    bool m_bOutOfSight = false;
};
