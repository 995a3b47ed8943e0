#pragma once
// The page of a web tab: a loading view until the first load finished, then
// the browser view, with back, forward and reload buttons above it.

#include <QString>
#include <QWidget>

#include "ui_CWebPage.h"

class CWebView;
class QMovie;

class CWebPage : public QWidget
{
    Q_OBJECT

public:
    CWebPage(const QString &strUrl, bool bBanner, QWidget *parent = nullptr);
    ~CWebPage() override;

    CWebView *view() const { return ui.webEngineView; }
    bool isLoading() const { return m_nLoading == 1; }

signals:
    void sig_titleChanged(QString title);

public slots:
    // Loads the page again with the session's current token (a banner page
    // reloads as it is).
    void slot_reloadBtnClicked();
    void slot_backPage();
    void slot_loadFinished(bool bOk);

private:
    static void releaseFreedMemorySoon();

    Ui::Form ui;
    bool m_bBanner = false;
    int m_nLoading = 1;
    QString m_strUrl;
    QMovie *m_pMovie = nullptr;
};
