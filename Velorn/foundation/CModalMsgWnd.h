#pragma once
// Window-modal sign-in notice: rich text under a fixed title and one button.
// Run it with exec(): only the button gives QDialog::Accepted. The dialog
// deletes itself when it closes.
#include <QDialog>

namespace Ui {
class ModalMsgWnd;
}

class CModalMsgWnd : public QDialog
{
    Q_OBJECT
public:
    // strObjName names the inner frame; the dialog is named strObjName + "Frm".
    // An empty strOkText keeps the form's own.
    CModalMsgWnd(const QString &strText, const QString &strObjName, QWidget *parent,
                 const QString &strOkText);
    ~CModalMsgWnd() override;

private slots:
    void OnCloseBtnClicked();
    void OnOkBtnClicked();

private:
    Ui::ModalMsgWnd *ui;
};
