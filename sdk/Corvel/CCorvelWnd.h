#pragma once
// The live-stream helper's window. It signs in with the one-time code it was
// started with ("Code=<code>"); started again without one, it brings the
// running helper forward instead of opening a second one.

#include <QWidget>

class QLabel;

class CCorvelWnd : public QWidget
{
    Q_OBJECT

public:
    explicit CCorvelWnd(const QString &strCode, QWidget *parent = nullptr);

    bool hasCode() const { return !m_strCode.isEmpty(); }

private:
    QString m_strCode;
    QLabel *m_pStateLabel = nullptr;
};
