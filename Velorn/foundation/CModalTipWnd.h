#pragma once
// Window-modal question or notice with an icon and one or two buttons.
// Run it with exec(): only the confirm button gives QDialog::Accepted. The
// dialog deletes itself when it closes.
#include <QDialog>

namespace Ui {
class ModalTipWnd;
}

class CModalTipWnd : public QDialog
{
    Q_OBJECT
public:
    // nIconType: 0/1 hint, 2 error, 3 correct. nBtnMode: 1 confirm only, else both.
    // strObjName names the inner frame; the dialog is named strObjName + "Frm".
    // Empty button texts keep the form's own.
    CModalTipWnd(const QString &strText, int nIconType, int nBtnMode, const QString &strObjName,
                 QWidget *parent, const QString &strOkText, const QString &strCancelText);
    ~CModalTipWnd() override;

private slots:
    void OnCloseBtnClicked();
    void OnCancelBtnClicked();
    void OnOkBtnClicked();

private:
    void SetBtnMode(int nBtnMode);
    void SetIconType(int nIconType);
    void FitText();

    Ui::ModalTipWnd *ui;
};
