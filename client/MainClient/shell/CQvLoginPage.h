#pragma once
// Tells the user that the account has no enterprise account yet and points
// to the service's web portal, where one can be opened.
#include <QString>
#include <QWidget>

namespace Ui {
class Form;
}

class CQvLoginPage : public QWidget
{
    Q_OBJECT
public:
    explicit CQvLoginPage(QWidget *parent);
    ~CQvLoginPage() override;

    // The web portal the page shows and opens.
    QString portalUrl() const { return m_strPortal; }

public slots:
    void OnCancelClicked();
    void OnOpenPortal();

private:
    Ui::Form *ui;
    QString m_strPortal;
};
