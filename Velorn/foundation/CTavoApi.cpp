/*
 * Wraps the streaming SDK's shared library behind the CTavoApi singleton: each member checks its
 * text pointers, resolves its SDK function through TavoLibrary and forwards the call. TavoLibrary
 * holds the path, the QLibrary and whether a load was tried. The first member call that gets past
 * its checks makes the single load attempt, so SetLibraryPath only matters if it comes before that
 * call. Each function pointer is cached in a static of its member, so a missing library or symbol
 * makes that member return its failure value on every later call. Members that receive
 * SDK-allocated session ids copy them into std::string and hand the buffer back through Data_Free.
 */
#include "CTavoApi.h"
#include "VelornLog.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>

#include <cstring>

// Only the file name is given here. With no path set, the library is looked for in the tavo folder
// beside the executable, for example <appdir>/tavo/libTavolink.so.
const char *const CTavoApi::kTavolinkFileName = "libTavolink.so";

namespace {

// The SDK library, loaded once on the first SDK call and never unloaded.
class TavoLibrary
{
public:
    // A function-local static, built on first use and shared by every member and thread; the mutex
    // guards all of its state.
    static TavoLibrary &Instance()
    {
        static TavoLibrary library;
        return library;
    }

    void SetPath(const QString &strPath)
    {
        QMutexLocker lock(&m_mutex);
        // Ignored once a load has been tried, because the QLibrary file name is fixed by then. An
        // empty path here falls back to the default in EffectivePath.
        if (!m_bTried)
            m_strPath = strPath;
    }

    QString Path()
    {
        QMutexLocker lock(&m_mutex);
        // Reports the path that is or will be used, so it is valid before any load as well as
        // after it.
        return EffectivePath();
    }

    QFunctionPointer Resolve(const char *szName)
    {
        QMutexLocker lock(&m_mutex);
        // Only the first Resolve loads. A failed load still sets m_bTried and is never retried, so
        // every later Resolve returns null without touching the disk.
        if (!m_bTried) {
            m_bTried = true;
            m_library.setFileName(EffectivePath());
            m_bLoaded = m_library.load();
            if (!m_bLoaded)
                VLOG(5, "load streaming SDK failed, path:%s, error:%s", qUtf8Printable(m_library.fileName()),
                     qUtf8Printable(m_library.errorString()));
        }
        if (!m_bLoaded)
            return nullptr;
        // A missing symbol is logged when asked for. Each TAVO_BIND call site asks only once, so
        // each member logs it at most once.
        QFunctionPointer pfn = m_library.resolve(szName);
        if (!pfn)
            VLOG(5, "streaming SDK function %s not found in %s", szName, qUtf8Printable(m_library.fileName()));
        return pfn;
    }

private:
    QString EffectivePath() const
    {
        // A set path wins; otherwise the default is appDir + "/tavo/" + file name. The caller
        // already holds m_mutex.
        if (!m_strPath.isEmpty())
            return m_strPath;
        return QCoreApplication::applicationDirPath() + QStringLiteral("/tavo/")
               + QString::fromLatin1(CTavoApi::kTavolinkFileName);
    }

    QMutex m_mutex;
    QString m_strPath;
    QLibrary m_library;
    // m_bTried records that a load was attempted and m_bLoaded that it succeeded. Both change only
    // in the first Resolve.
    bool m_bTried = false;
    bool m_bLoaded = false;
};

// The longest validate code the SDK accepts, in characters.
const size_t kMaxSafeKeyLen = 31;

} // namespace

// Binds pfn to the SDK function fn, resolved once on the first call; returns
// failValue from the member when it cannot be had.
#define TAVO_BIND(pfn, fn, failValue)                                                                \
    static const auto pfn = reinterpret_cast<decltype(&::fn)>(TavoLibrary::Instance().Resolve(#fn)); \
    if (!pfn)                                                                                         \
    return failValue

CTavoApi::CTavoApi() = default;

// The function-local static makes the first creation race-free across threads. The object is never
// deleted.
CTavoApi *CTavoApi::GetInstance()
{
    // Lives until the process ends.
    static CTavoApi *s_pInstance = new CTavoApi;
    return s_pInstance;
}

void CTavoApi::SetLibraryPath(const QString &strPath)
{
    // Has no effect after the first SDK call that passed its argument checks, since TavoLibrary
    // keeps the path it loaded from.
    TavoLibrary::Instance().SetPath(strPath);
}

QString CTavoApi::GetLibraryPath() const
{
    return TavoLibrary::Instance().Path();
}

int CTavoApi::Init(const char *szAppKey)
{
    // A null app key returns -1 before the library is loaded at all.
    if (!szAppKey)
        return -1;
    // Resolved by hand rather than with TAVO_BIND, so a library without Tavo_SetConfigInfo still
    // goes on to Tavo_Init. When the function exists, the three settings are applied before
    // Tavo_Init, in this order.
    static const auto pfnSetConfig =
        reinterpret_cast<decltype(&::Tavo_SetConfigInfo)>(TavoLibrary::Instance().Resolve("Tavo_SetConfigInfo"));
    if (pfnSetConfig) {
        pfnSetConfig(4, 3);
        pfnSetConfig(2, 1);
        pfnSetConfig(3, 1);
    }
    // TAVO_BIND declares a static pointer, so Tavo_Init is looked up once. If that lookup fails,
    // Init returns -1 on this and every later call.
    TAVO_BIND(pfn, Tavo_Init, -1);
    return pfn(szAppKey);
}

int CTavoApi::SetAccessToken(const char *szAccessToken)
{
    TAVO_BIND(pfn, Tavo_SetAccessToken, -1);
    return pfn(szAccessToken);
}

int CTavoApi::FiniLib()
{
    TAVO_BIND(pfn, Tavo_FiniLib, -1);
    return pfn();
}

int CTavoApi::DecryptPicture(const char *szAccessToken, const char *szPicUrl, const char *szDevSerial,
                             const char *szSafeKey, char **ppOutData, int *pOutLen)
{
    if (!szAccessToken || !szPicUrl || !szDevSerial || !szSafeKey)
        return -1;
    // strnlen reads at most 32 characters, so a long key is never scanned further. A 31-character
    // key passes; a 40-character one stops the count at 32 and returns -1.
    if (strnlen(szSafeKey, kMaxSafeKeyLen + 1) > kMaxSafeKeyLen)
        return -1;
    TAVO_BIND(pfn, Tavo_DecryptPicture, -1);
    return pfn(szAccessToken, szPicUrl, szDevSerial, szSafeKey, ppOutData, pOutLen);
}

int CTavoApi::GetLastErrorCode()
{
    TAVO_BIND(pfn, Tavo_GetLastErrorCode, -1);
    return pfn();
}

std::string CTavoApi::GetLastErrorDesc()
{
    TAVO_BIND(pfn, Tavo_GetLastErrorDesc, std::string());
    const char *szDesc = pfn();
    // A null description from the SDK becomes an empty string rather than a std::string built from
    // null.
    return szDesc ? std::string(szDesc) : std::string();
}

std::string CTavoApi::Mid_Login()
{
    TAVO_BIND(pfn, Tavo_Mid_Login, std::string());
    char *pText = nullptr;
    int nLen = 0;
    // The SDK's return code is not kept; the result depends only on whether pText was set.
    pfn(&pText, &nLen);
    // The SDK keeps this buffer.
    return pText ? std::string(pText) : std::string();
}

int CTavoApi::Mid_Device_Add(const char *szDevInfo)
{
    if (!szDevInfo)
        return -1;
    TAVO_BIND(pfn, Tavo_Mid_Device_Add, -1);
    return pfn(szDevInfo);
}

int CTavoApi::Mid_Device_Oper(const char *szDevSerial, const char *szOperation)
{
    if (!szDevSerial || !szOperation)
        return -1;
    TAVO_BIND(pfn, Tavo_Mid_Device_Oper, -1);
    return pfn(szDevSerial, szOperation);
}

std::string CTavoApi::AllocSession(TavoMsgCallBack fMsg, void *pUser, int nTransparent, int iTimeout)
{
    TAVO_BIND(pfn, Tavo_AllocSession, std::string());
    char *pSessionId = nullptr;
    int nLen = 0;
    // The int is passed as a bool, so any non-zero nTransparent switches the option on.
    pfn(fMsg, pUser, &pSessionId, &nLen, nTransparent != 0, iTimeout);
    // An empty string is the failure result, both for a missing function and for a call that
    // produced no id.
    if (!pSessionId)
        return std::string();
    // The id is copied before Data_Free hands the SDK's buffer back, so the returned string owns
    // its own text.
    std::string strSessionId(pSessionId);
    Data_Free(pSessionId);
    return strSessionId;
}

std::string CTavoApi::AllocSessionEx(TavoMsgCallBack fMsg, void *pUser)
{
    TAVO_BIND(pfn, Tavo_AllocSessionEx, std::string());
    char *pSessionId = nullptr;
    int nLen = 0;
    pfn(fMsg, pUser, &pSessionId, &nLen);
    if (!pSessionId)
        return std::string();
    // Same copy-then-free order as AllocSession; an empty string again means no session id came
    // back.
    std::string strSessionId(pSessionId);
    Data_Free(pSessionId);
    return strSessionId;
}

int CTavoApi::FreeSession(const char *szSessionId)
{
    if (!szSessionId)
        return -1;
    TAVO_BIND(pfn, Tavo_FreeSession, -1);
    return pfn(szSessionId);
}

int CTavoApi::SetDataCallBack(const char *szSessionId, TavoDataCallBack fData, void *pUser)
{
    if (!szSessionId)
        return -1;
    TAVO_BIND(pfn, Tavo_SetDataCallBack, -1);
    return pfn(szSessionId, fData, pUser);
}

int CTavoApi::SetVideoLevel(const char *szDevSerial, int iChannelNo, int iVideoLevel)
{
    if (!szDevSerial)
        return -1;
    TAVO_BIND(pfn, Tavo_SetVideoLevel, -1);
    return pfn(szDevSerial, iChannelNo, iVideoLevel);
}

int CTavoApi::StartRealPlay(const char *szCameraId, void *hPlayWnd, const char *szSessionId,
                            const char *szAccessToken, int iVideoLevel, int iEncrypted, const char *szSafeKey,
                            int iStreamType)
{
    // Only the text arguments must be non-null; hPlayWnd is passed through unchecked.
    if (!szCameraId || !szSessionId || !szAccessToken || !szSafeKey)
        return -1;
    TAVO_BIND(pfn, Tavo_StartRealPlay, -1);
    return pfn(szCameraId, hPlayWnd, szSessionId, szAccessToken, iVideoLevel, iEncrypted, szSafeKey, iStreamType);
}

int CTavoApi::StopRealPlay(const char *szSessionId, int iChannelNo)
{
    if (!szSessionId)
        return -1;
    TAVO_BIND(pfn, Tavo_StopRealPlay, -1);
    return pfn(szSessionId, iChannelNo);
}

int CTavoApi::StartRealPlayEx(const char *szSessionId, void *hPlayWnd, const char *szDevSerial, int iChannelNo,
                              int iVideoLevel)
{
    if (!szSessionId || !szDevSerial)
        return -1;
    TAVO_BIND(pfn, Tavo_StartRealPlayEx, -1);
    return pfn(szSessionId, hPlayWnd, szDevSerial, iChannelNo, iVideoLevel);
}

int CTavoApi::StopRealPlayEx(const char *szSessionId)
{
    if (!szSessionId)
        return -1;
    TAVO_BIND(pfn, Tavo_StopRealPlayEx, -1);
    return pfn(szSessionId);
}

int CTavoApi::StartPlayBack(const char *szCameraId, void *hPlayWnd, const char *szSessionId,
                            const char *szAccessToken, int iChannelNo, const char *szSafeKey,
                            const char *szStartTime, const char *szStopTime, int iSpeed)
{
    if (!szCameraId || !szSessionId || !szAccessToken || !szSafeKey || !szStartTime || !szStopTime)
        return -1;
    TAVO_BIND(pfn, Tavo_StartPlayBack, -1);
    return pfn(szCameraId, hPlayWnd, szSessionId, szAccessToken, iChannelNo, szSafeKey, szStartTime, szStopTime,
               iSpeed);
}

int CTavoApi::StartPlayBackEx(const char *szSessionId, void *hPlayWnd, const char *szDevSerial, int iChannelNo,
                              const char *szSafeKey, const char *szStartTime, const char *szStopTime)
{
    if (!szSessionId || !szDevSerial || !szSafeKey || !szStartTime || !szStopTime)
        return -1;
    TAVO_BIND(pfn, Tavo_StartPlayBackEx, -1);
    return pfn(szSessionId, hPlayWnd, szDevSerial, iChannelNo, szSafeKey, szStartTime, szStopTime);
}

int CTavoApi::PlayBackResume(const char *szSessionId)
{
    if (!szSessionId)
        return -1;
    TAVO_BIND(pfn, Tavo_PlayBackResume, -1);
    return pfn(szSessionId);
}

int CTavoApi::PlayBackPause(const char *szSessionId)
{
    if (!szSessionId)
        return -1;
    TAVO_BIND(pfn, Tavo_PlayBackPause, -1);
    return pfn(szSessionId);
}

int CTavoApi::StopPlayBackEx(const char *szSessionId)
{
    if (!szSessionId)
        return -1;
    TAVO_BIND(pfn, Tavo_StopPlayBackEx, -1);
    return pfn(szSessionId);
}

int CTavoApi::StartSearch(const char *szCameraId, const char *szSessionId, const char *szAccessToken,
                          const char *szStartTime, const char *szStopTime, int iSearchType)
{
    if (!szCameraId || !szSessionId || !szAccessToken || !szStartTime || !szStopTime)
        return -1;
    TAVO_BIND(pfn, Tavo_StartSearch, -1);
    return pfn(szCameraId, szSessionId, szAccessToken, szStartTime, szStopTime, iSearchType);
}

int CTavoApi::StartSearchEx(const char *szSessionId, const char *szDevSerial, int iChannelNo,
                            const char *szStartTime, const char *szStopTime, int nSearchFunc)
{
    if (!szSessionId || !szDevSerial || !szStartTime || !szStopTime)
        return -1;
    // nSearchFunc picks the SDK entry. Values 1 and 2 go to Tavo_StartSearchExtend, which receives
    // the value; 3 goes to Tavo_StartSearchEx without it. For example, 2 runs the extended search
    // with function 2.
    if (nSearchFunc == 1 || nSearchFunc == 2) {
        // Each branch has its own static pointer, so each function is resolved only when its
        // branch first runs.
        TAVO_BIND(pfnExtend, Tavo_StartSearchExtend, -1);
        return pfnExtend(szSessionId, szDevSerial, iChannelNo, szStartTime, szStopTime, nSearchFunc);
    }
    if (nSearchFunc == 3) {
        TAVO_BIND(pfnEx, Tavo_StartSearchEx, -1);
        return pfnEx(szSessionId, szDevSerial, iChannelNo, szStartTime, szStopTime);
    }
    // Any other nSearchFunc, such as 0 or 4, returns -1 without loading the library.
    return -1;
}

int CTavoApi::StartDownloadCloudFile(const char *szSessionId, const char *szDevSerial, int iChannelNo,
                                     const char *szStartTime, const char *szStopTime, const char *szFileName)
{
    if (!szSessionId || !szDevSerial || !szStartTime || !szStopTime || !szFileName)
        return -1;
    TAVO_BIND(pfn, Tavo_StartDownloadCloudFile, -1);
    return pfn(szSessionId, szDevSerial, iChannelNo, szStartTime, szStopTime, szFileName);
}

int CTavoApi::StopDownloadCloudFile(const char *szSessionId)
{
    if (!szSessionId)
        return -1;
    TAVO_BIND(pfn, Tavo_StopDownloadCloudFile, -1);
    return pfn(szSessionId);
}

int CTavoApi::GetOSDTime(const char *szSessionId, long long *pOsdTimeMs)
{
    if (!szSessionId)
        return -1;
    TAVO_BIND(pfn, Tavo_GetOSDTime, -1);
    return pfn(szSessionId, pOsdTimeMs);
}

int CTavoApi::OpenSound(const char *szSessionId)
{
    if (!szSessionId)
        return -1;
    TAVO_BIND(pfn, Tavo_OpenSound, -1);
    return pfn(szSessionId);
}

int CTavoApi::CloseSound(const char *szSessionId)
{
    if (!szSessionId)
        return -1;
    TAVO_BIND(pfn, Tavo_CloseSound, -1);
    return pfn(szSessionId);
}

int CTavoApi::GetVolume(const char *szSessionId)
{
    if (!szSessionId)
        return -1;
    TAVO_BIND(pfn, Tavo_GetVolume, -1);
    // The result is cut to 16 bits, so a value that reaches the caller from the SDK is always in
    // 0..65535. A -1 comes only from a null session id or a missing function.
    const unsigned short uVolume = static_cast<unsigned short>(pfn(szSessionId));
    return uVolume;
}

int CTavoApi::SetVolume(const char *szSessionId, int nVolume)
{
    if (!szSessionId)
        return -1;
    TAVO_BIND(pfn, Tavo_SetVolume, -1);
    // nVolume is truncated to 16 bits: 70000 reaches the SDK as 4464, and -1 as 65535.
    return pfn(szSessionId, static_cast<unsigned short>(nVolume));
}

int CTavoApi::StartVoiceTalk(const char *szSessionId, const char *szCameraId, const char *szAccessToken)
{
    if (!szSessionId || !szCameraId || !szAccessToken)
        return -1;
    TAVO_BIND(pfn, Tavo_StartVoiceTalk, -1);
    return pfn(szSessionId, szCameraId, szAccessToken);
}

int CTavoApi::StartVoiceTalkEx(const char *szSessionId, const char *szDevSerial, int iChannelNo)
{
    if (!szSessionId || !szDevSerial)
        return -1;
    TAVO_BIND(pfn, Tavo_StartVoiceTalkEx, -1);
    return pfn(szSessionId, szDevSerial, iChannelNo);
}

int CTavoApi::StopVoiceTalk(const char *szSessionId)
{
    if (!szSessionId)
        return -1;
    TAVO_BIND(pfn, Tavo_StopVoiceTalk, -1);
    return pfn(szSessionId);
}

int CTavoApi::CapturePicture(const char *szSessionId, const char *szFileName)
{
    if (!szSessionId || !szFileName)
        return -1;
    TAVO_BIND(pfn, Tavo_CapturePicture, -1);
    return pfn(szSessionId, szFileName);
}

int CTavoApi::PTZCtrl(const char *szCameraId, const char *szAccessToken, const char *szCommand, int iAction,
                      int iSpeed, int iPresetIndex, int iChannelNo)
{
    if (!szCameraId || !szAccessToken || !szCommand)
        return -1;
    TAVO_BIND(pfn, Tavo_PTZCtrl, -1);
    return pfn(szCameraId, szAccessToken, szCommand, iAction, iSpeed, iPresetIndex, iChannelNo);
}

int CTavoApi::PTZCtrlEx(const char *szDevSerial, const char *szAccessToken, int iChannelNo, int iCommand,
                        int iAction, int iSpeed)
{
    if (!szDevSerial || !szAccessToken)
        return -1;
    TAVO_BIND(pfn, Tavo_PTZCtrlEx, -1);
    return pfn(szDevSerial, szAccessToken, iChannelNo, iCommand, iAction, iSpeed);
}

int CTavoApi::DevDefence(const char *szCameraId, const char *szAccessToken, const char *szDefenceType,
                         int iStatus, int iActor, int iChannelNo, int iReserved)
{
    if (!szCameraId || !szAccessToken || !szDefenceType)
        return -1;
    TAVO_BIND(pfn, Tavo_DevDefence, -1);
    return pfn(szCameraId, szAccessToken, szDefenceType, iStatus, iActor, iChannelNo, iReserved);
}

int CTavoApi::DevDefenceByDev(const char *szDevSerial, const char *szAccessToken, const char *szDefenceType,
                              int iChannelNo, int iStatus, int iActor, int iReserved1, int iReserved2)
{
    if (!szDevSerial || !szAccessToken || !szDefenceType)
        return -1;
    TAVO_BIND(pfn, Tavo_DevDefenceByDev, -1);
    return pfn(szDevSerial, szAccessToken, szDefenceType, iChannelNo, iStatus, iActor, iReserved1, iReserved2);
}

int CTavoApi::DefenceDeviceBySerial(const char *szDevSerial, const char *szAccessToken, int nDefence)
{
    if (!szDevSerial || !szAccessToken)
        return -1;
    TAVO_BIND(pfn, Tavo_DefenceDeviceBySerial, -1);
    // Any non-zero nDefence is sent to the SDK as true.
    return pfn(szDevSerial, szAccessToken, nDefence != 0);
}

int CTavoApi::Data_GetDeviceInfo(const char *szAccessToken, const char *szDevSerial, char **ppBuf, int *pLen)
{
    // Only the token is checked; szDevSerial is passed to the SDK as given, null included.
    if (!szAccessToken)
        return -1;
    TAVO_BIND(pfn, Tavo_Data_GetDeviceInfo, -1);
    return pfn(szAccessToken, szDevSerial, ppBuf, pLen);
}

int CTavoApi::Data_GetDevDetailInfo(const char *szAccessToken, const char *szDevSerial, int nUpdate,
                                    char **ppBuf, int *pLen)
{
    if (!szAccessToken)
        return -1;
    TAVO_BIND(pfn, Tavo_Data_GetDevDetailInfo, -1);
    // nUpdate is sent as a bool, so any non-zero value counts as true.
    return pfn(szAccessToken, szDevSerial, nUpdate != 0, ppBuf, pLen);
}

int CTavoApi::Data_GetAlarmList(const char *szAccessToken, const char *szCameraId, const char *szStartTime,
                                const char *szEndTime, int iAlarmType, int iStatus, int iPageStart, int iPageSize,
                                char **ppBuf, int *pLen)
{
    if (!szAccessToken || !szCameraId || !szStartTime || !szEndTime)
        return -1;
    TAVO_BIND(pfn, Tavo_Data_GetAlarmList, -1);
    return pfn(szAccessToken, szCameraId, szStartTime, szEndTime, iAlarmType, iStatus, iPageStart, iPageSize,
               ppBuf, pLen);
}

int CTavoApi::Data_SetAlarmRead(const char *szAccessToken, const char *szAlarmId)
{
    if (!szAccessToken || !szAlarmId)
        return -1;
    TAVO_BIND(pfn, Tavo_Data_SetAlarmRead, -1);
    return pfn(szAccessToken, szAlarmId);
}

int CTavoApi::Data_DeleteDevice(const char *szAccessToken, const char *szDevSerial)
{
    if (!szAccessToken || !szDevSerial)
        return -1;
    TAVO_BIND(pfn, Tavo_Data_DeleteDevice, -1);
    return pfn(szAccessToken, szDevSerial);
}

int CTavoApi::Data_Free(void *pData)
{
    // No null check here: the pointer goes to the SDK unchanged. AllocSession and AllocSessionEx
    // return their id buffers through this call.
    TAVO_BIND(pfn, Tavo_Data_Free, -1);
    return pfn(pData);
}

int CTavoApi::Alarm_SetMsgCallBack(TavoAlarmMsgCallBack fMsg, TavoAlarmStatusCallBack fStatus, void *pUser)
{
    TAVO_BIND(pfn, Tavo_Alarm_SetMsgCallBack, -1);
    return pfn(fMsg, fStatus, pUser);
}

int CTavoApi::Alarm_SetTransparentCallBack(TavoTransparentCallBack fTransparent, void *pUser)
{
    TAVO_BIND(pfn, Tavo_Alarm_SetTransparentCallBack, -1);
    return pfn(fTransparent, pUser);
}

int CTavoApi::Alarm_StartRecv(const char *szAccessToken)
{
    if (!szAccessToken)
        return -1;
    TAVO_BIND(pfn, Tavo_Alarm_StartRecv, -1);
    return pfn(szAccessToken);
}

int CTavoApi::Alarm_StopRecv()
{
    TAVO_BIND(pfn, Tavo_Alarm_StopRecv, -1);
    return pfn();
}

int CTavoApi::UpdateCameraInfoToLocal(const char *szCameraId, const char *szAccessToken, int *pIsEncrypt)
{
    if (!szCameraId || !szAccessToken)
        return -1;
    TAVO_BIND(pfn, Tavo_UpdateCameraInfoToLocal, -1);
    return pfn(szCameraId, szAccessToken, pIsEncrypt);
}

int CTavoApi::GetCameraInfo(const char *szCameraId, const char *szAccessToken, char **ppBuf, int *pLen)
{
    if (!szCameraId || !szAccessToken)
        return -1;
    TAVO_BIND(pfn, Tavo_GetCameraInfo, -1);
    return pfn(szCameraId, szAccessToken, ppBuf, pLen);
}

int CTavoApi::GetSingleDeviceInfo(const char *szAccessToken, const char *szDevSerial, char **ppBuf, int *pLen)
{
    if (!szAccessToken || !szDevSerial)
        return -1;
    TAVO_BIND(pfn, Tavo_GetSingleDeviceInfo, -1);
    return pfn(szAccessToken, szDevSerial, ppBuf, pLen);
}

int CTavoApi::AddDevice(const char *szAccessToken, const char *szDevSerial, const char *szValidateCode)
{
    // szValidateCode is not checked and may reach the SDK as null.
    if (!szAccessToken || !szDevSerial)
        return -1;
    TAVO_BIND(pfn, Tavo_AddDevice, -1);
    return pfn(szAccessToken, szDevSerial, szValidateCode);
}

int CTavoApi::GetAuthSmsOfKvService(const char *szAccessToken)
{
    if (!szAccessToken)
        return -1;
    TAVO_BIND(pfn, Tavo_GetAuthSmsOfKvService, -1);
    return pfn(szAccessToken);
}

int CTavoApi::OpenKvService(const char *szAccessToken, const char *szSmsCode)
{
    if (!szAccessToken || !szSmsCode)
        return -1;
    TAVO_BIND(pfn, Tavo_OpenKvService, -1);
    return pfn(szAccessToken, szSmsCode);
}

// ---------------------------------------------------------------------------
// Reserved entries

int CTavoApi::Reserved1(int nArg)
{
    // The reserved entries never touch the library and return -1 for every input.
    Q_UNUSED(nArg)
    return -1;
}

int CTavoApi::Reserved2(const char *szArg1, const char *szArg2, const char *szArg3, const char *szArg4)
{
    if (!szArg1 || !szArg2 || !szArg3 || !szArg4)
        return -1;
    return -1;
}

int CTavoApi::Reserved3(const char *szArg1, const char *szArg2)
{
    if (!szArg1 || !szArg2)
        return -1;
    return -1;
}

int CTavoApi::Reserved4(const char *szArg1, const char *szArg2, const char *szArg3, const char *szArg4)
{
    if (!szArg1 || !szArg2 || !szArg3 || !szArg4)
        return -1;
    return -1;
}

int CTavoApi::Reserved5(const char *szArg1, int nArg2, int nArg3)
{
    Q_UNUSED(szArg1)
    Q_UNUSED(nArg2)
    Q_UNUSED(nArg3)
    return -1;
}

bool CTavoApi::MarkInited()
{
    // The flag only ever moves from false to true here, so every call returns true.
    if (!m_bInited)
        m_bInited = true;
    return m_bInited;
}
