/*
 * Installs Qt's own translation catalogue on the running application. It tries a list of locales
 * in order, installs the first that loads and keeps it owned by the application. If none loads, it
 * logs once and Qt's texts stay untranslated.
 */
#include "QtTranslations.h"

#include "Scribo.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

#ifdef VELORN_PROGRAM
const char kLogModule[] = "Velorn";
#else
const char kLogModule[] = "MainClient";
#endif

} // namespace

void LoadQtTranslations()
{
    QCoreApplication *pApp = QCoreApplication::instance();
    if (!pApp)
        return;
    const QString strDir = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    QList<QLocale> candidates;
    // Example: a zh_TW system tries zh_TW and then zh_CN, while an en_US system tries only zh_CN.
    if (QLocale::system().language() == QLocale::Chinese)
        candidates << QLocale::system();
    candidates << QLocale(QLocale::Chinese, QLocale::China);
    auto *pTranslator = new QTranslator(pApp);
    for (const QLocale &locale : qAsConst(candidates)) {
        // "qt_<lang>" pulls in the catalogues of the Qt modules it lists.
        if (pTranslator->load(locale, QStringLiteral("qt"), QStringLiteral("_"), strDir)) {
            pApp->installTranslator(pTranslator);
            return;
        }
    }
    // The translator was never installed, so nothing else refers to it.
    delete pTranslator;
    SCRIBO_LOG(5, kLogModule, "Qt's translations not found in %s: Qt's dialogs speak English",
               strDir.toUtf8().constData());
}
