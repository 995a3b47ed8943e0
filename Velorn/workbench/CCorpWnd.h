#pragma once
// The enterprise switcher: a pop-up list of the account's enterprises under
// the enterprise name of the title bar. Choosing another one asks first, then
// announces the switch and sends it to the server.

#include <QByteArray>
#include <QMap>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>

#include "CatalogueRecords.h"
#include "ui_CCorpWnd.h"

class QListWidgetItem;

class CCorpWnd : public QWidget
{
    Q_OBJECT

public:
    CCorpWnd(QString strCurCorpName, QWidget *parent = nullptr);
    ~CCorpWnd() override;

    void GetCurCorpId(int &nCompanyId, QString &strCorpId);
    QMap<int, CorpInfo> GetCorpMap();
    // Selects the entry with exactly this name and makes its company current.
    void SetCurCorp(QString strCorpName);
    // Switches to the named enterprise without asking.
    void SwitchCorp(QString strCorpName);
    // Whoever must finish something before the cloud is asked to switch
    // (after CorpChangedSIG) is handed the request and sends it when ready;
    // without one it is sent at once.
    void SetSwitchRequestHold(std::function<void(std::function<void()>)> fnHold) { m_fnSwitchHold = std::move(fnHold); }

    // Read by tests.
    QString curCorpName() const { return m_strCurCorpName; }
    QListWidget *listWidget() const { return ui.listWidget; }

signals:
    void CorpChangedSIG(QString strCorpName);
    void CurCorpNameChanged(QString strCorpName);
    void ExpiredSig();

public slots:
    void GetCorpListSlot(QByteArray result);
    void GetPicContentSlot(QPixmap pixmap, QString picName);
    void OnListItemClicked(QListWidgetItem *item);
    void slotCurrentItemChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void addEntry(const CorpInfo &corp, const QString &strIcon);
    void switchTo(QListWidgetItem *pItem, const CorpInfo &corp);
    void showToolTipAt(const QPoint &ptGlobal);

    Ui::CorpWnd ui;
    QString m_strCurCorpName;
    int m_nCurCompanyId = -1;
    QString m_strCurCorpId;
    QListWidgetItem *m_pCurItem = nullptr;
    bool m_bSwitching = false;
    QMap<int, CorpInfo> m_mapCorp;
    std::function<void(std::function<void()>)> m_fnSwitchHold;
};
