// The alarm sound's libraries are loaded a library at a time, dependencies
// before the libraries that need them, so that no single load holds the C
// library's loader locks for long; files that are not libraries are left
// alone.
#include "LibraryPreload.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>
#include <link.h>

namespace {

bool loaded(const char *pszName)
{
    void *pHandle = dlopen(pszName, RTLD_LAZY | RTLD_NOLOAD);
    if (pHandle)
        dlclose(pHandle);
    return pHandle != nullptr;
}

// The loaded objects in the order the loader keeps them: the order of loading.
QStringList loadOrder()
{
    QStringList names;
    dl_iterate_phdr(
        [](dl_phdr_info *pInfo, size_t, void *pData) {
            static_cast<QStringList *>(pData)->append(QString::fromLocal8Bit(pInfo->dlpi_name));
            return 0;
        },
        &names);
    return names;
}

int indexOf(const QStringList &names, const QString &strPart)
{
    for (int i = 0; i < names.size(); ++i)
        if (names[i].contains(strPart))
            return i;
    return -1;
}

} // namespace

class TestLibraryPreload : public QObject
{
    Q_OBJECT

private slots:
    void dependenciesComeFirst();
    void otherFilesAreLeftAlone();
};

void TestLibraryPreload::dependenciesComeFirst()
{
    const QString strPlugin = qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/libVelornSound.so");
    QVERIFY(QFile::exists(strPlugin));
    QVERIFY(!loaded("libQt5Multimedia.so.5"));

    QVERIFY(PreloadLibraryTree(strPlugin) > 1);
    QVERIFY(loaded("libQt5Multimedia.so.5"));
    const QStringList order = loadOrder();
    const int nPlugin = indexOf(order, QStringLiteral("libVelornSound.so"));
    const int nMultimedia = indexOf(order, QStringLiteral("libQt5Multimedia.so"));
    QVERIFY2(nPlugin >= 0 && nMultimedia >= 0, qPrintable(order.join(QLatin1Char(' '))));
    QVERIFY2(nMultimedia < nPlugin, qPrintable(order.join(QLatin1Char(' '))));

    // Loaded already: nothing more to load but the file itself, again.
    QCOMPARE(PreloadLibraryTree(strPlugin), 1);
}

void TestLibraryPreload::otherFilesAreLeftAlone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray header("\x7f" "ELF\x02\x01\x01", 7);
    const QList<QByteArray> contents{QByteArray("not a library\n"), header, header + QByteArray(200, '\xff'),
                                     QByteArray()};
    for (int i = 0; i < contents.size(); ++i) {
        const QString strPath = dir.filePath(QStringLiteral("lib%1.so").arg(i));
        QFile file(strPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents[i]);
        file.close();
        QCOMPARE(PreloadLibraryTree(strPath), 0);
    }
    QCOMPARE(PreloadLibraryTree(dir.filePath(QStringLiteral("missing.so"))), 0);
}

QTEST_GUILESS_MAIN(TestLibraryPreload)
#include "tst_library_preload.moc"
