// The application object's usage records as the statistics server receives
// them: clicks, the Esc key, and pages shown and left.

#include "CHttpClient.h"
#include "CloudClientFixture.h"
#include "GlobalApplication.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QSignalSpy>
#include <QTextCodec>
#include <QtTest>

namespace {

const QString kCommon = QStringLiteral("Ver=1.2.0&PlatAddr=https://127.0.0.1&uid=10001&OS=debian12x86_64&MacId=AA:BB");
const QString kBtn = QStringLiteral("saas_pcclient_btnclick");
const QString kPage = QStringLiteral("saas_pcclient_pagflow");

} // namespace

class TestUsageRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_fx.start());
        CHttpClient::GetInstance()->setCmDclogUrl(kCommon);
    }

    void init()
    {
        QVERIFY(m_fx.cloud().reset());
    }

    // With the common-field string emptied, a click on a named button must produce no record of
    // any type. The marker makes sure any such record would already have arrived before the check.
    void clicksBeforeSignInAreDropped()
    {
        CHttpClient *client = CHttpClient::GetInstance();
        client->setCmDclogUrl(QString());
        QDialog dlg;
        dlg.setObjectName(QStringLiteral("loginWnd"));
        QPushButton *btn = new QPushButton(QStringLiteral("ok"), &dlg);
        btn->setObjectName(QStringLiteral("loginBtn"));
        dlg.show();
        QTest::mouseClick(btn, Qt::LeftButton);
        dlg.close();
        marker();
        // The common fields are restored before reading, because records() treats any body not led
        // by kCommon as bad, and later cases need them set again.
        client->setCmDclogUrl(kCommon);
        QCOMPARE(records(QString()), QStringList());
    }

    // Each widget sits under a named dialog and frame, so a click record's btn value joins the
    // dialog, frame and widget names with underscores.
    void clicks()
    {
        QDialog dlg;
        dlg.setObjectName(QStringLiteral("changCorpWndFrm"));
        QFrame *frame = new QFrame(&dlg);
        frame->setObjectName(QStringLiteral("changCorpWnd"));
        QPushButton *ok = new QPushButton(QStringLiteral("OK"), frame);
        ok->setObjectName(QStringLiteral("okbtn"));
        QCheckBox *remember = new QCheckBox(QStringLiteral("remember"), frame);
        remember->setObjectName(QStringLiteral("rememberChk"));
        QRadioButton *radio = new QRadioButton(QStringLiteral("auto"), frame);
        radio->setObjectName(QStringLiteral("autoRadio"));
        radio->setChecked(true);
        QPushButton *unnamed = new QPushButton(QStringLiteral("?"), frame);
        QLabel *label = new QLabel(QStringLiteral("tip"), frame);
        label->setObjectName(QStringLiteral("tipLbl"));
        QFrame *pwFrame = new QFrame(frame);
        pwFrame->setObjectName(QStringLiteral("passwdCtrlFrame"));
        QLineEdit *pw = new QLineEdit(pwFrame);
        pw->setObjectName(QStringLiteral("passwd_edit"));
        dlg.show();

        QTest::mouseClick(ok, Qt::LeftButton);
        // Only the left-button click above appears in the expected list; this right-button click
        // must add nothing.
        QTest::mouseClick(ok, Qt::RightButton);       // not the left button alone
        QTest::mouseClick(remember, Qt::LeftButton);  // unchecked: about to become checked
        QTest::mouseClick(remember, Qt::LeftButton);  // checked now
        // The radio button was checked beforehand, and its record carries state=0.
        QTest::mouseClick(radio, Qt::LeftButton);
        QTest::mouseClick(unnamed, Qt::LeftButton);   // no name, no record
        QTest::mouseClick(label, Qt::LeftButton);     // not a button
        // Escape is recorded under the name of the line edit's parent frame followed by KeyEscape,
        // not under the edit's own name.
        QTest::keyClick(pw, Qt::Key_Escape);

        QStringList expected{
            QStringLiteral("btn=changCorpWndFrm_changCorpWnd_okbtn&state=1"),
            QStringLiteral("btn=changCorpWndFrm_changCorpWnd_rememberChk&state=1"),
            QStringLiteral("btn=changCorpWndFrm_changCorpWnd_rememberChk&state=0"),
            QStringLiteral("btn=changCorpWndFrm_changCorpWnd_autoRadio&state=0"),
            QStringLiteral("btn=passwdCtrlFrame_KeyEscape&state=1"),
        };
        // records() returns a sorted list, so the expected list is sorted too and the order of
        // arrival does not matter.
        expected.sort();
        dlg.close();
        // Waiting on the count alone could pass before the last record lands. The marker and the
        // exact comparison after it also catch a record that arrives late.
        QTRY_COMPARE_WITH_TIMEOUT(records(kBtn).size(), expected.size(), 10000);
        marker();
        QCOMPARE(records(kBtn), expected);
    }

    void pages()
    {
        // Whole seconds before any page is shown; every st value in the page records must fall
        // between this and t1.
        const uint t0 = QDateTime::currentDateTime().toTime_t();
        QDialog dlg;
        dlg.setObjectName(QStringLiteral("aboutDlg"));
        dlg.show();
        // A second show while shown: a second entered record.
        QShowEvent again;
        // An extra show event while the dialog is already visible yields the second entered record
        // (type=1) for aboutDlg.
        QApplication::sendEvent(&dlg, &again);
        dlg.close();  // Close and Hide: one left record

        // A page inside a window: its own window flags make it a page.
        QWidget main;
        main.setObjectName(QStringLiteral("velornMain"));
        QWidget *container = new QWidget(&main);
        container->setObjectName(QStringLiteral("appTab"));
        // The Qt::SubWindow flag is what makes webPage a page of its own. Its key joins the
        // window, container and page names, whereas a top-level key reads aboutDlg__aboutDlg: the
        // name, an empty middle part and the name again.
        QWidget *sub = new QWidget(container, Qt::SubWindow);
        sub->setObjectName(QStringLiteral("webPage"));
        main.show();
        // Hiding the sub-window yields its left record (type=2) while the main window stays shown.
        sub->hide();

        // Renamed while shown: its left record finds no entered page.
        QDialog renamed;
        renamed.setObjectName(QStringLiteral("tipDlg"));
        renamed.show();
        // Renaming between show and hide means only the entered record for tipDlg appears; no left
        // record is expected under either name.
        renamed.setObjectName(QStringLiteral("tipDlg2"));
        renamed.hide();
        // Closing main yields velornMain's left record (type=2).
        main.close();

        QStringList expected{
            QStringLiteral("page=aboutDlg__aboutDlg&type=1"),
            QStringLiteral("page=aboutDlg__aboutDlg&type=1"),
            QStringLiteral("page=aboutDlg__aboutDlg&type=2"),
            QStringLiteral("page=velornMain__velornMain&type=1"),
            QStringLiteral("page=velornMain__velornMain&type=2"),
            QStringLiteral("page=velornMain_appTab_webPage&type=1"),
            QStringLiteral("page=velornMain_appTab_webPage&type=2"),
            QStringLiteral("page=tipDlg__tipDlg&type=1"),
        };
        expected.sort();
        QTRY_COMPARE_WITH_TIMEOUT(records(kPage).size(), expected.size(), 10000);
        marker();
        // Taken after the marker, so every record's timestamp must already be no later than this.
        const uint t1 = QDateTime::currentDateTime().toTime_t();

        QStringList got;
        // Captures the trailing st field, a count of seconds; the rest of the record is compared
        // without it.
        const QRegularExpression st(QStringLiteral("&st=(\\d+)$"));
        for (const QString &rec : records(kPage)) {
            const QRegularExpressionMatch m = st.match(rec);
            QVERIFY2(m.hasMatch(), qPrintable(rec));
            const uint secs = m.captured(1).toUInt();
            QVERIFY(secs >= t0 && secs <= t1);
            // Keeps the part before &st=, e.g. page=aboutDlg__aboutDlg&type=1, for the sorted
            // comparison below.
            got << rec.left(m.capturedStart());
        }
        got.sort();
        QCOMPARE(got, expected);
    }

private:
    // Contents of the records of one type (all types when empty), sorted; the
    // common fields must lead every body.
    QStringList records(const QString &type)
    {
        QStringList out;
        // Each received request is a JSON object holding the query string and the body the cloud
        // got at the statistics endpoint.
        for (const QJsonValue &v : m_fx.received(QStringLiteral("/dclog/statistics.do"))) {
            const QJsonObject req = v.toObject();
            const QString query = req.value(QStringLiteral("query")).toString();
            // An empty type keeps the requests of every systemName; otherwise only an exact query
            // match is kept.
            if (!type.isEmpty() && query != QStringLiteral("systemName=") + type)
                continue;
            const QString body = req.value(QStringLiteral("body")).toString();
            // Returning a one-item list that names the bad body makes any later comparison fail
            // and print that body.
            if (!body.startsWith(kCommon + QLatin1Char('&')))
                return {QStringLiteral("bad body: ") + body};
            // Drops kCommon and the '&' after it, e.g. leaving btn=...&state=1.
            out << body.mid(kCommon.size() + 1);
        }
        out.sort();
        return out;
    }

    // Sends one request that is sure to answer and waits for it, so that
    // every record made before it has had time to arrive.
    void marker()
    {
        // The spy is attached before the request, so an answer that comes quickly is still
        // counted.
        QSignalSpy ver(CHttpClient::GetInstance(), &CHttpClient::sigGetVer);
        CHttpClient::GetInstance()->HttpGetVersion(QStringLiteral("1.0.0"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(ver.count(), 1, 10000);
        // The extra 200 ms gives the statistics requests sent before the version request time to
        // be stored by the cloud.
        QTest::qWait(200);
    }

    CloudClientFixture m_fx;
};

int main(int argc, char *argv[])
{
    // GlobalApplication is the application object whose records these cases check, so it is built
    // in place of a plain test application.
    GlobalApplication app(argc, argv);
    // UTF-8 is set as the locale codec before any case runs.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    TestUsageRecords tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_usage_records.moc"
