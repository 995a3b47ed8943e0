#pragma once
// Texts in labels of a fixed width. The forms give widths for the fonts they
// name; where those fonts are missing (any Linux desktop) a long name can be
// wider than its label. It is then cut with "…" and the label's tool tip holds
// it whole; a text that fits has no tool tip.
#include <QFontMetrics>
#include <QLabel>
#include <QString>

inline void SetElidedText(QLabel *pLabel, const QString &strText)
{
    // The style sheet's font decides the width: it is the label's once polished.
    pLabel->ensurePolished();
    const QString strShown =
        pLabel->fontMetrics().elidedText(strText, Qt::ElideRight, pLabel->contentsRect().width());
    pLabel->setText(strShown);
    pLabel->setToolTip(strShown != strText ? strText : QString());
}
