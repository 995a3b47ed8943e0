#pragma once
// Texts in labels of a fixed width. The forms give widths for the fonts they
// name; where those fonts are missing (any Linux desktop) a long name can be
// wider than its label. It is then cut with "…" and the label's tool tip holds
// it whole; a text that fits has no tool tip.
//
// The names come from outside (the server, another program, a file): they
// are shown as the text they are, never as markup, in the label as in its
// tool tip.
#include <QFontMetrics>
#include <QLabel>
#include <QString>
#include <QTabBar>
#include <QTextDocument>

// A tool tip that shows strText as it is: Qt takes a tool tip that looks
// like markup for rich text, so such a text is given as the rich text that
// shows it; any other stays as it is.
inline QString PlainToolTip(const QString &strText)
{
    if (!Qt::mightBeRichText(strText))
        return strText;
    return QStringLiteral("<p style=\"white-space:pre\">") + strText.toHtmlEscaped() + QStringLiteral("</p>");
}

inline void SetElidedText(QLabel *pLabel, const QString &strText)
{
    pLabel->setTextFormat(Qt::PlainText);
    // The style sheet's font decides the width: it is the label's once polished.
    pLabel->ensurePolished();
    const QString strShown =
        pLabel->fontMetrics().elidedText(strText, Qt::ElideRight, pLabel->contentsRect().width());
    pLabel->setText(strShown);
    pLabel->setToolTip(strShown != strText ? PlainToolTip(strText) : QString());
}

// A tab's title (a web page's, which any site sets) in a tab of a fixed
// width: cut with "…" before the close button, the tab's tool tip holding it
// whole.
inline void SetElidedTabText(QTabBar *pBar, int nIndex, const QString &strTitle)
{
    const QRect rectTab = pBar->tabRect(nIndex);
    int nRight = rectTab.right();
    if (const QWidget *pBtn = pBar->tabButton(nIndex, QTabBar::RightSide))
        nRight = pBtn->geometry().left();
    // The text is centred in what the button leaves; a few pixels keep it off
    // the tab's rounded edge and off the button.
    const int nWidth = nRight - rectTab.left() - 2 * 4;
    const QString strShown = pBar->fontMetrics().elidedText(strTitle, Qt::ElideRight, nWidth);
    pBar->setTabText(nIndex, strShown);
    pBar->setTabToolTip(nIndex, strShown != strTitle ? PlainToolTip(strTitle) : QString());
}
