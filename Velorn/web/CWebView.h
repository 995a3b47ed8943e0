#pragma once
// The browser view of a web tab. Pages the site opens in a new tab stay in
// this view; back and forward also walk over those pages.

#include <QList>
#include <QWebEnginePage>
#include <QWebEngineView>

class QWebEngineDownloadItem;

class CWebView : public QWebEngineView
{
    Q_OBJECT

public:
    explicit CWebView(QWidget *parent = nullptr);
    ~CWebView() override;

    void backPage();
    void forwardPage();
    // The pages this view has shown, oldest first.
    const QList<QWebEnginePage *> &pages() const { return m_listPage; }

public slots:
    void slot_downloadRequested(QWebEngineDownloadItem *download);

protected:
    QWebEngineView *createWindow(QWebEnginePage::WebWindowType type) override;

private:
    QWebEnginePage *newPage();

    QList<QWebEnginePage *> m_listPage;
};
