#pragma once
// Process-wide state of the main program and the stateless helpers the rest
// of it calls. No instances: everything is static.

#include <QByteArray>
#include <QMap>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "GlobalDefine.h"

class CGlobalParam
{
public:
    // Built-in service addresses, used as the default of the matching
    // Config.ini key by every reader of that key.
    static constexpr const char *kDefServUrl = "https://127.0.0.1:8443";
    static constexpr const char *kDefDcLogUrl = "https://127.0.0.1:8443/dclog";
    static constexpr const char *kDefOpenAuthUrl = "https://127.0.0.1:8443/openauth";

    static QString g_strConfigPath;                    // program folder + "/Config.ini"
    static TokenInfo g_TokenInfo;
    static UserInfo g_UserInfo;
    static QMap<int, QString> g_mapMonitorPermittion;  // empty: no monitoring rights

    // Config.ini beside the program, through a fresh settings object per call,
    // so an edit made while the program runs is seen by the next call.
    // key is "Group/Key".
    // The service base URLs (Login/ServUrl, Login/DcLogUrl, Login/OpenAuthUrl)
    // are https or nothing: any other value is logged once and read as an
    // empty text, so no request can go out in the clear.
    static QVariant getCfgValue(const QString &strKey, const QVariant &defValue = QVariant());
    // Written through the safe-write helper (never through a link).
    static void setCfgValue(const QString &strKey, const QVariant &value);
    static bool isBaseUrlKey(const QString &strKey);
    static bool isHttpsUrl(const QString &strUrl);

    // Removes the folder tree and the folder itself. False only for an empty
    // path; entries that cannot be removed are left in place.
    static bool deleDir(const QString &strDir);
    // Copies every file below strSrcDir into strDstDir with the same layout,
    // replacing existing files. True when the source folder does not exist.
    static bool copyFileInDir(const QString &strSrcDir, const QString &strDstDir);
    static bool ifHasFie(const QString &strDir, const QString &strFileName);     // anywhere below
    static bool imdIfHasFie(const QString &strDir, const QString &strFileName);  // directly inside
    static void mkDirIfNone(const QString &strDir);

    // Dotted versions "2.1.5" and their integer form 20105.
    static int getMaxVerSegCnt(const QStringList &lstVer);
    static int getMaxVerSegCnt(const QVector<versionInfo> &vecVer);  // over the ver texts
    static int verStrToInt(const QString &strVer, int nSegCnt);
    // 1: string older, 2: string newer, 3: equal, 4: not comparable.
    static int compVerIntAndStr(int nVer, const QString &strVer);

    static QPixmap getMaskPixmap(const QPixmap &pixmap, int nRadius);   // 2r x 2r, cut round
    static QPixmap getRoundPixmap(const QPixmap &pixmap, int nRadius);  // rounded corners
    static QString getSizeStr(int nKb);                                 // "1.50MB", "1.00GB"
    static QString getMacAddr();

    // Decrypts the first AES-128 block of a base64 text; empty when either
    // argument is empty or the text holds less than one block.
    static QByteArray aesDecrypt(const QString &strCipherBase64, const QString &strKey);

    // Text of the first direct child of the root element named strName.
    static QString getXmlNodeText(const QString &strName, const QString &strFilePath);

private:
    static void refuseBaseUrl(const QString &strKey, const QString &strValue);
};
