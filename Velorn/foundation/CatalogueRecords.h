#pragma once
// What the cloud lists for the signed-in member: workbench applications,
// enterprises of the account, banners and downloadable versions. Plain values,
// passed by copy, also through signals and QVariant.

#include <QMetaType>
#include <QString>
#include <QVector>

struct versionInfo
{
    QString ver;
    QString updateContent;
    QString packageUrl;
    int appId = -1;          // 0 is the main program
    int isForceUpdate = 0;   // 1: mandatory
    int fileSize = 0;        // kilobytes
    int isFullPackage = 0;   // 0 incremental, 1 full
};

struct AppInfo
{
    int categoryId = -1;
    QString categoryName;
    int appId = -1;
    QString appName;
    QString agentId;
    QString appKey;
    QString appLogo;
    int appType = -1;
    int devType = -1;
    QString routeUrl;
    int msgCount = -1;
    QString mainProcessName;
    QString ver;
    QString appBrief;
    QString supportClientType;   // "4" desktop, "2" mobile, "1" web, comma separated
    QString downLoadUrl;
    QVector<versionInfo> vecIncVerInfo;
    QVector<versionInfo> vecFullVerInfo;
};

struct CorpInfo
{
    int companyId = 0;
    int isDefaultEnv = 0;
    QString corpId;
    QString businessEntity;
    QString phone;
    int auditStatus = 0;
    int userType = 0;
    QString logoUrl;
};

struct BannerInfo
{
    int id = 0;
    QString bannerName;
    QString bannerBrief;
    QString logoUrl;
    QString redirectUrl;
};

Q_DECLARE_METATYPE(versionInfo)
Q_DECLARE_METATYPE(AppInfo)
Q_DECLARE_METATYPE(CorpInfo)
Q_DECLARE_METATYPE(BannerInfo)
