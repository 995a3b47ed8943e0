// Translucent windows where nothing blends them: each is cut to its fully
// opaque pixels when it is shown, and given back whole once a compositing
// manager runs.
#include "PopupShadow.h"
#include "TranslucentWindows.h"

#include <QFrame>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QtTest>

namespace {

QImage canvas(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A frameless translucent window whose only opaque part is a white card, with
// a margin around it that the card's drop shadow falls into.
QWidget *newPopup(int nMargin = 12)
{
    auto *pWindow = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::Dialog);
    pWindow->setAttribute(Qt::WA_TranslucentBackground);
    auto *pLayout = new QVBoxLayout(pWindow);
    pLayout->setContentsMargins(nMargin, nMargin, nMargin, nMargin);
    auto *pCard = new QFrame(pWindow);
    pCard->setObjectName(QStringLiteral("card"));
    pCard->setStyleSheet(QStringLiteral("QFrame#card{background:#ffffff;border:none;}"));
    pLayout->addWidget(pCard);
    ApplyPopupShadow(pCard);
    pWindow->resize(200, 120);
    return pWindow;
}

} // namespace

class TestTranslucentWindows : public QObject
{
    Q_OBJECT

private slots:
    void opaqueRegion_data();
    void opaqueRegion();
    void shownWindowFollowsTheCompositor();
    void resizedWindowIsCutAgain();
    void windowsLeftAlone();

private:
    bool m_bCompositor = false;
};

void TestTranslucentWindows::opaqueRegion_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QRegion>("expected");

    QImage full(40, 30, QImage::Format_RGB32);
    full.fill(Qt::white);
    QTest::newRow("opaque image") << full << QRegion(0, 0, 40, 30);

    QTest::newRow("transparent image") << canvas(QSize(40, 30)) << QRegion();

    // A card in a shadow: the shadow is never opaque.
    QImage card = canvas(QSize(60, 50));
    {
        QPainter p(&card);
        p.fillRect(0, 0, 60, 50, QColor(27, 27, 31, 36));
        p.fillRect(10, 8, 30, 20, Qt::white);
    }
    QTest::newRow("card in its shadow") << card << QRegion(10, 8, 30, 20);

    // A veil over the window behind (60 % black) is left out too.
    QImage veil = canvas(QSize(80, 60));
    {
        QPainter p(&veil);
        p.fillRect(veil.rect(), QColor(0, 0, 0, 153));
        p.fillRect(20, 15, 40, 30, QColor(0xde, 0xe1, 0xeb));
    }
    QTest::newRow("card on a veil") << veil << QRegion(20, 15, 40, 30);

    // Two cards side by side and a step: the bands keep their own runs.
    QImage two = canvas(QSize(50, 20));
    {
        QPainter p(&two);
        p.fillRect(0, 0, 10, 20, Qt::red);
        p.fillRect(30, 5, 10, 10, Qt::blue);
    }
    QTest::newRow("two cards") << two << (QRegion(0, 0, 10, 20) + QRegion(30, 5, 10, 10));

    // Half-covered edge pixels of a round corner are not shown.
    QImage round = canvas(QSize(40, 40));
    {
        QPainter p(&round);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(0, 0, 40, 40));
    }
    QRegion inside;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (qAlpha(round.pixel(x, y)) == 255)
                inside += QRect(x, y, 1, 1);
    QTest::newRow("round corners") << round << inside;
}

void TestTranslucentWindows::opaqueRegion()
{
    QFETCH(QImage, image);
    QFETCH(QRegion, expected);
    QCOMPARE(CTranslucentWindows::opaqueRegion(image), expected);
}

void TestTranslucentWindows::shownWindowFollowsTheCompositor()
{
    CTranslucentWindows watcher;
    watcher.setCompositorQuery([this]() { return m_bCompositor; });
    qApp->installEventFilter(&watcher);
    QScopedPointer<QWidget> pPopup(newPopup());
    const QRect rectCard(12, 12, 176, 96);

    // Without a compositing manager: shown cut to its card, shadow left out.
    m_bCompositor = false;
    pPopup->show();
    QCOMPARE(pPopup->findChild<QFrame *>(QStringLiteral("card"))->geometry(), rectCard);
    QCOMPARE(pPopup->mask(), QRegion(rectCard));

    // One started meanwhile: the next show gives the whole window back.
    pPopup->hide();
    m_bCompositor = true;
    pPopup->show();
    QVERIFY(pPopup->mask().isEmpty());

    // And it stopped again.
    pPopup->hide();
    m_bCompositor = false;
    pPopup->show();
    QCOMPARE(pPopup->mask(), QRegion(rectCard));
    qApp->removeEventFilter(&watcher);
}

void TestTranslucentWindows::resizedWindowIsCutAgain()
{
    CTranslucentWindows watcher;
    watcher.setCompositorQuery([]() { return false; });
    qApp->installEventFilter(&watcher);
    QScopedPointer<QWidget> pPopup(newPopup());
    pPopup->show();
    QCOMPARE(pPopup->mask(), QRegion(12, 12, 176, 96));
    pPopup->resize(300, 200);
    QTRY_COMPARE(pPopup->mask(), QRegion(12, 12, 276, 176));
    qApp->removeEventFilter(&watcher);
}

void TestTranslucentWindows::windowsLeftAlone()
{
    CTranslucentWindows watcher;
    watcher.setCompositorQuery([]() { return false; });
    qApp->installEventFilter(&watcher);

    // An opaque window needs nothing.
    QWidget plain;
    plain.resize(100, 80);
    plain.show();
    QVERIFY(plain.mask().isEmpty());

    // A window that shapes itself keeps its own shape.
    QScopedPointer<QWidget> pShaped(newPopup());
    const QRegion own(0, 0, 50, 50);
    pShaped->setMask(own);
    pShaped->show();
    QCOMPARE(pShaped->mask(), own);

    // A window that is all shadow has nothing to cut to; it stays as it is.
    QWidget shadowOnly(nullptr, Qt::FramelessWindowHint);
    shadowOnly.setAttribute(Qt::WA_TranslucentBackground);
    shadowOnly.resize(100, 80);
    shadowOnly.show();
    QVERIFY(shadowOnly.mask().isEmpty());

    // A translucent child widget is part of its window, not a window.
    QWidget host;
    host.resize(100, 80);
    auto *pChild = new QWidget(&host);
    pChild->setAttribute(Qt::WA_TranslucentBackground);
    host.show();
    QVERIFY(pChild->mask().isEmpty());
    qApp->removeEventFilter(&watcher);
}

QTEST_MAIN(TestTranslucentWindows)
#include "tst_translucent_windows.moc"
