// Names wider than the fixed width their form gives them: cut with "…", the
// whole name as tool tip, and everything that hands the name on still hands
// on the whole one.
#include "ElidedText.h"
#include "UpCtrlWnd.h"
#include "UpInfoItem.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTextDocument>
#include <QtTest>

namespace {

const QString kLongName = QStringLiteral("OrvaneDwellixCS客户端");

QLabel *label(QWidget *pParent, const char *pszName)
{
    return pParent->findChild<QLabel *>(QLatin1String(pszName));
}

// A text as a label or a tool tip shows it: markup is rendered where Qt
// takes the text for rich text.
QString asShown(const QString &strText, Qt::TextFormat format = Qt::AutoText)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(strText)))
        return strText;
    QTextDocument doc;
    doc.setHtml(strText);
    return doc.toPlainText();
}

// What the label shows fits it, and is the name or its cut start.
void verifyShown(QLabel *pLabel, const QString &strName)
{
    const QString strShown = asShown(pLabel->text(), pLabel->textFormat());
    QVERIFY2(pLabel->fontMetrics().horizontalAdvance(strShown) <= pLabel->contentsRect().width(),
             qPrintable(strShown));
    if (strShown == strName) {
        QVERIFY(pLabel->toolTip().isEmpty());
    } else {
        QVERIFY(strShown.endsWith(QChar(0x2026)));
        QVERIFY(strName.startsWith(strShown.chopped(1)));
        QCOMPARE(asShown(pLabel->toolTip()), strName);
    }
}

} // namespace

class TestElidedTexts : public QObject
{
    Q_OBJECT

private slots:
    void labelText_data();
    void labelText();
    void updateCentreRowName();
    void updateCentreNotesName();
};

void TestElidedTexts::labelText_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cut");

    const QString bold = QStringLiteral("font: 600 14px \"Microsoft YaHei\";");
    QTest::newRow("fits") << bold << 154 << QStringLiteral("视频监控") << false;
    QTest::newRow("too wide") << bold << 154 << kLongName << true;
    // A name is shown as the text it is, in the label and in its tool tip.
    QTest::newRow("markup, fits") << bold << 154 << QStringLiteral("<b>视频</b>") << false;
    QTest::newRow("markup, too wide") << bold << 154 << QStringLiteral("<b>Orvane</b><img src=\"x.png\">Dwellix客户端")
                                      << true;
    QTest::newRow("empty") << bold << 154 << QString() << false;
    // The style sheet's font counts, not the label's default one.
    QTest::newRow("wider font") << QStringLiteral("font: 600 30px \"Microsoft YaHei\";") << 154
                                << QStringLiteral("视频监控应用") << true;
}

void TestElidedTexts::labelText()
{
    QFETCH(QString, style);
    QFETCH(int, width);
    QFETCH(QString, text);
    QFETCH(bool, cut);

    QWidget host;
    auto *pLabel = new QLabel(&host);
    pLabel->setStyleSheet(style);
    pLabel->setGeometry(10, 4, width, 40);
    pLabel->setToolTip(QStringLiteral("left from before"));
    SetElidedText(pLabel, text);
    QCOMPARE(pLabel->text() != text, cut);
    verifyShown(pLabel, text);
    // A later short name takes the tool tip away again.
    SetElidedText(pLabel, QStringLiteral("视频"));
    QCOMPARE(pLabel->text(), QStringLiteral("视频"));
    QVERIFY(pLabel->toolTip().isEmpty());
}

// Every page of a row shows the name cut to its label; the download's end
// still reports the whole name.
void TestElidedTexts::updateCentreRowName()
{
    UpInfoItem row;
    AppInfo info;
    info.appId = 0;
    info.appName = kLongName;
    versionInfo ver;
    ver.ver = QStringLiteral("2.0.1");
    ver.fileSize = 100;
    info.vecIncVerInfo = {ver};
    row.InitInfo(info, 0);
    for (const char *pszName : {"orgAppNmLbl", "dwningAppNmLbl", "dwnFshAppNmLbl"}) {
        QLabel *pLabel = label(&row, pszName);
        QVERIFY2(pLabel->text() != kLongName, pszName);
        verifyShown(pLabel, kLongName);
    }

    QSignalSpy doneSpy(&row, &UpInfoItem::sigOneDwnSuc);
    row.setCurStat(1);
    taskState state;
    state.nDownProg = 100;
    state.nDownSped = 100;
    row.setTskStat(state, 0);
    QCOMPARE(doneSpy.count(), 1);
    QCOMPARE(doneSpy.at(0).at(1).toString(), kLongName);
}

// The notes page of the update centre shows the row's name the same way.
void TestElidedTexts::updateCentreNotesName()
{
    UpCtrlWnd centre;
    centre.slot_shwUpLog(0, kLongName, QStringLiteral("2.0.1"), QStringLiteral("notes"), 100, QPixmap());
    // The rows of the list have labels of that name too.
    QLabel *pLabel = label(centre.findChild<QWidget *>(QStringLiteral("someUpLogPage")), "orgAppNmLbl");
    QVERIFY(pLabel->text() != kLongName);
    verifyShown(pLabel, kLongName);
}

QTEST_MAIN(TestElidedTexts)
#include "tst_elided_texts.moc"
