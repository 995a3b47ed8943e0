/*
 * Builds the live-stream helper's window: a centred title and a label that says whether a code was
 * given, in a 480 by 320 window. The constructor logs only the code's length, never the code
 * itself.
 */
#include "CCorvelWnd.h"

#include "Scribo.h"

#include <QLabel>
#include <QVBoxLayout>

CCorvelWnd::CCorvelWnd(const QString &strCode, QWidget *parent)
    : QWidget(parent)
    , m_strCode(strCode)
{
    setObjectName(QStringLiteral("CorvelWnd"));
    setWindowTitle(QStringLiteral("云直播助手"));
    QVBoxLayout *pLayout = new QVBoxLayout(this);
    QLabel *pTitle = new QLabel(QStringLiteral("云直播助手"), this);
    pTitle->setAlignment(Qt::AlignCenter);
    m_pStateLabel = new QLabel(hasCode() ? QStringLiteral("已授权") : QStringLiteral("未授权"), this);
    m_pStateLabel->setAlignment(Qt::AlignCenter);
    pLayout->addWidget(pTitle);
    pLayout->addWidget(m_pStateLabel);
    resize(480, 320);
    SCRIBO_LOG(3, "Corvel", "started, code length:%d", int(m_strCode.size()));
}
