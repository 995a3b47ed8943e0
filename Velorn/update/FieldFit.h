#pragma once
// Fields of the update windows keep the place and size their forms give them
// wherever their text fits there in the fonts this machine draws with; a field
// whose own text cannot fit is widened just enough, keeping its left edge, or
// its centre where its text is centred.
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

// The width the field needs to show each of the texts whole.
inline int FieldNeed(QWidget *pField, const QStringList &lstTexts)
{
    pField->ensurePolished();
    int nNeed = 0;
    if (auto *pLabel = qobject_cast<QLabel *>(pField)) {
        const int nFrame = pLabel->width() - pLabel->contentsRect().width();
        for (const QString &strText : lstTexts)
            nNeed = qMax(nNeed, pLabel->fontMetrics().horizontalAdvance(strText) + nFrame);
    } else if (auto *pButton = qobject_cast<QPushButton *>(pField)) {
        const QString strOwn = pButton->text();
        for (const QString &strText : lstTexts) {
            pButton->setText(strText);
            nNeed = qMax(nNeed, pButton->sizeHint().width());
        }
        pButton->setText(strOwn);
    }
    return nNeed;
}

inline void WidenToFit(QWidget *pField, const QStringList &lstTexts, bool bKeepCentre)
{
    const int nNeed = FieldNeed(pField, lstTexts);
    const QRect rect = pField->geometry();
    if (nNeed <= rect.width())
        return;
    const int nX = bKeepCentre ? rect.x() - (nNeed - rect.width() + 1) / 2 : rect.x();
    pField->setGeometry(nX, rect.y(), nNeed, rect.height());
    if (pField->maximumWidth() < nNeed)
        pField->setMaximumWidth(nNeed);
}
