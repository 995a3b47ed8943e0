/*
 * Implements the SDK's C interface: each entry point first records its name and arguments through
 * TraceCall, then either acts or reports that it is unsupported. Only initialisation,
 * configuration, token setting, teardown, error queries, picture decryption and freeing returned
 * data do work. Settings live in one mutex-guarded SdkState, while the last error code and text
 * are per thread and overwritten by every call that sets them. Calls that check bInited need
 * Tavo_Init first; Tavo_FiniLib resets all settings.
 */
#include "Tavolink.h"
#include "TavoPicture.h"
#include "TavoTrace.h"

#include <QString>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

using namespace tavo;

namespace {

// Settings shared by all threads; every read and write of these fields in this file happens with
// mutex held.
struct SdkState
{
    std::mutex mutex;
    bool bInited = false;
    std::string strAppKey;
    std::string strAccessToken;
    std::map<int, int> mapConfig;
};

SdkState &State()
{
    // A function-local static is built on first use, and C++11 makes that initialisation
    // thread-safe.
    static SdkState state;
    return state;
}

// Last error of the calling thread, as errno is.
thread_local int t_nLastError = TAVO_OK;
thread_local std::string t_strLastError;

// Records the code and text for the calling thread only, and returns nCode so a caller can end
// with return SetError(...).
int SetError(int nCode, const std::string &strDesc)
{
    t_nLastError = nCode;
    t_strLastError = strDesc;
    return nCode;
}

int Succeed()
{
    // Success also clears the description, so error text from an earlier call is not reported
    // after a good one.
    return SetError(TAVO_OK, std::string());
}

int NotSupported(const char *szFunction)
{
    // Example: NotSupported("Tavo_FreeSession") stores TAVO_ERR_NOT_SUPPORTED with the text
    // "Tavo_FreeSession: not supported on this platform" and returns that code.
    return SetError(TAVO_ERR_NOT_SUPPORTED, std::string(szFunction) + ": not supported on this platform");
}

bool Empty(const char *sz)
{
    // A null pointer and an empty string are both treated as a missing argument.
    return !sz || !*sz;
}

// Resets whichever out-pointers the caller passed, leaving *pp null and *pLen zero; null
// out-pointers are skipped.
template <typename T>
void ClearOut(T **pp, int *pLen)
{
    if (pp)
        *pp = nullptr;
    if (pLen)
        *pLen = 0;
}

} // namespace

extern "C" {

// Stores the key and marks the SDK ready; a null or empty key fails with TAVO_ERR_INVALID_PARAM
// and leaves earlier state untouched.
int Tavo_Init(const char *szAppKey)
{
    // Tracing comes before validation, so rejected calls appear in the trace too.
    TraceCall("Tavo_Init", {TraceText(szAppKey)});
    if (Empty(szAppKey))
        return SetError(TAVO_ERR_INVALID_PARAM, "Tavo_Init: no application key");
    SdkState &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Initialising again (another enterprise) replaces the key and the token.
    state.strAppKey = szAppKey;
    state.strAccessToken.clear();
    state.bInited = true;
    return Succeed();
}

// Any item number is accepted and a repeated item overwrites its earlier value; bInited is not
// checked, so this works before Tavo_Init.
int Tavo_SetConfigInfo(int iItem, int iValue)
{
    TraceCall("Tavo_SetConfigInfo", {TraceNum(iItem), TraceNum(iValue)});
    SdkState &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.mapConfig[iItem] = iValue;
    return Succeed();
}

// The token reaches the trace only as length and digest. Empty input is rejected before the lock
// is taken, and a call before Tavo_Init fails with TAVO_ERR_NOT_INITIALISED.
int Tavo_SetAccessToken(const char *szAccessToken)
{
    TraceCall("Tavo_SetAccessToken", {TraceSecret(szAccessToken)});
    if (Empty(szAccessToken))
        return SetError(TAVO_ERR_INVALID_PARAM, "Tavo_SetAccessToken: no access token");
    SdkState &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.bInited)
        return SetError(TAVO_ERR_NOT_INITIALISED, "Tavo_SetAccessToken: SDK not initialised");
    state.strAccessToken = szAccessToken;
    return Succeed();
}

// Clears every stored setting, config values included; a second call finds nothing to clear and
// still succeeds.
int Tavo_FiniLib(void)
{
    TraceCall("Tavo_FiniLib", {});
    SdkState &state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.bInited = false;
    state.strAppKey.clear();
    state.strAccessToken.clear();
    state.mapConfig.clear();
    return Succeed();
}

// Sets no error itself, so it reports the result of this thread's previous call that set one.
int Tavo_GetLastErrorCode(void)
{
    TraceCall("Tavo_GetLastErrorCode", {});
    return t_nLastError;
}

const char *Tavo_GetLastErrorDesc(void)
{
    TraceCall("Tavo_GetLastErrorDesc", {});
    // The pointer refers to thread-local storage: it is good only on this thread, and only until
    // that thread's next call that sets an error replaces the string.
    return t_strLastError.c_str();
}

// Downloads szPicUrl, decrypts it with szSafeKey as the validate code, and hands back a malloc'd
// copy that the caller releases with Tavo_Data_Free.
int Tavo_DecryptPicture(const char *szAccessToken, const char *szPicUrl, const char *szDevSerial,
                        const char *szSafeKey, char **ppOutData, int *pOutLen)
{
    TraceCall("Tavo_DecryptPicture", {TraceSecret(szAccessToken), TraceText(szPicUrl), TraceText(szDevSerial),
                                      TraceSecret(szSafeKey), TracePtr(ppOutData), TracePtr(pOutLen)});
    // Clearing before validation means every failure path leaves the out-params null and zero.
    ClearOut(ppOutData, pOutLen);
    // All four strings must be non-empty and both out-pointers present.
    if (Empty(szAccessToken) || Empty(szPicUrl) || Empty(szDevSerial) || Empty(szSafeKey) || !ppOutData
        || !pOutLen)
        return SetError(TAVO_ERR_INVALID_PARAM, "Tavo_DecryptPicture: missing argument");
    {
        // The lock is held only for the bInited check, in its own scope, so the network fetch
        // below does not block other SDK calls.
        SdkState &state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.bInited)
            return SetError(TAVO_ERR_NOT_INITIALISED, "Tavo_DecryptPicture: SDK not initialised");
    }

    std::string strError;
    QByteArray encrypted;
    // FetchPicture blocks this thread until the transfer finishes or times out.
    int nRet = FetchPicture(QString::fromUtf8(szPicUrl), &encrypted, &strError);
    // The helper's text gets this function's name in front, e.g. "Tavo_DecryptPicture: picture
    // server answered HTTP 404".
    if (nRet != TAVO_OK)
        return SetError(nRet, "Tavo_DecryptPicture: " + strError);
    QByteArray plain;
    // The key material is the bytes of szSafeKey up to its terminating zero.
    nRet = DecryptPictureData(encrypted, QByteArray(szSafeKey), &plain, &strError);
    if (nRet != TAVO_OK)
        return SetError(nRet, "Tavo_DecryptPicture: " + strError);

    // At least one byte is requested so that an empty picture still yields a pointer the caller
    // can free, with *pOutLen set to 0, instead of a null that would read as out of memory.
    char *pData = static_cast<char *>(std::malloc(plain.size() > 0 ? plain.size() : 1));
    if (!pData)
        return SetError(TAVO_ERR_NO_MEMORY, "Tavo_DecryptPicture: out of memory");
    std::memcpy(pData, plain.constData(), plain.size());
    *ppOutData = pData;
    *pOutLen = plain.size();
    return Succeed();
}

// free of a null pointer does nothing, so passing null succeeds.
int Tavo_Data_Free(void *pData)
{
    TraceCall("Tavo_Data_Free", {TracePtr(pData)});
    std::free(pData);
    return Succeed();
}

int Tavo_Mid_Login(char **ppText, int *pLen)
{
    TraceCall("Tavo_Mid_Login", {TracePtr(ppText), TracePtr(pLen)});
    // Like every call here with a buffer and length out-param, this clears them before reporting
    // that it is unsupported.
    ClearOut(ppText, pLen);
    return NotSupported("Tavo_Mid_Login");
}

int Tavo_Mid_Device_Add(const char *szDevInfo)
{
    TraceCall("Tavo_Mid_Device_Add", {TraceText(szDevInfo)});
    return NotSupported("Tavo_Mid_Device_Add");
}

int Tavo_Mid_Device_Oper(const char *szDevSerial, const char *szOperation)
{
    TraceCall("Tavo_Mid_Device_Oper", {TraceText(szDevSerial), TraceText(szOperation)});
    return NotSupported("Tavo_Mid_Device_Oper");
}

int Tavo_AllocSession(TavoMsgCallBack fMsg, void *pUser, char **ppSessionId, int *pLen, bool bTransparent,
                      int iTimeout)
{
    // Function pointers are cast to void* only for TracePtr, which records whether they are null;
    // bTransparent is traced as a number, so true appears as 1.
    TraceCall("Tavo_AllocSession", {TracePtr(reinterpret_cast<void *>(fMsg)), TracePtr(pUser),
                                    TracePtr(ppSessionId), TracePtr(pLen), TraceNum(bTransparent),
                                    TraceNum(iTimeout)});
    ClearOut(ppSessionId, pLen);
    return NotSupported("Tavo_AllocSession");
}

int Tavo_AllocSessionEx(TavoMsgCallBack fMsg, void *pUser, char **ppSessionId, int *pLen)
{
    TraceCall("Tavo_AllocSessionEx", {TracePtr(reinterpret_cast<void *>(fMsg)), TracePtr(pUser),
                                      TracePtr(ppSessionId), TracePtr(pLen)});
    ClearOut(ppSessionId, pLen);
    return NotSupported("Tavo_AllocSessionEx");
}

int Tavo_FreeSession(const char *szSessionId)
{
    TraceCall("Tavo_FreeSession", {TraceText(szSessionId)});
    return NotSupported("Tavo_FreeSession");
}

int Tavo_SetDataCallBack(const char *szSessionId, TavoDataCallBack fData, void *pUser)
{
    TraceCall("Tavo_SetDataCallBack",
              {TraceText(szSessionId), TracePtr(reinterpret_cast<void *>(fData)), TracePtr(pUser)});
    return NotSupported("Tavo_SetDataCallBack");
}

int Tavo_SetVideoLevel(const char *szDevSerial, int iChannelNo, int iVideoLevel)
{
    TraceCall("Tavo_SetVideoLevel", {TraceText(szDevSerial), TraceNum(iChannelNo), TraceNum(iVideoLevel)});
    return NotSupported("Tavo_SetVideoLevel");
}

int Tavo_StartRealPlay(const char *szCameraId, void *hPlayWnd, const char *szSessionId,
                       const char *szAccessToken, int iVideoLevel, int iEncrypted, const char *szSafeKey,
                       int iStreamType)
{
    // The access token and safe key go through TraceSecret, so only their length and digest reach
    // the trace file.
    TraceCall("Tavo_StartRealPlay", {TraceText(szCameraId), TracePtr(hPlayWnd), TraceText(szSessionId),
                                     TraceSecret(szAccessToken), TraceNum(iVideoLevel), TraceNum(iEncrypted),
                                     TraceSecret(szSafeKey), TraceNum(iStreamType)});
    return NotSupported("Tavo_StartRealPlay");
}

int Tavo_StopRealPlay(const char *szSessionId, int iChannelNo)
{
    TraceCall("Tavo_StopRealPlay", {TraceText(szSessionId), TraceNum(iChannelNo)});
    return NotSupported("Tavo_StopRealPlay");
}

int Tavo_StartRealPlayEx(const char *szSessionId, void *hPlayWnd, const char *szDevSerial, int iChannelNo,
                         int iVideoLevel)
{
    TraceCall("Tavo_StartRealPlayEx", {TraceText(szSessionId), TracePtr(hPlayWnd), TraceText(szDevSerial),
                                       TraceNum(iChannelNo), TraceNum(iVideoLevel)});
    return NotSupported("Tavo_StartRealPlayEx");
}

int Tavo_StopRealPlayEx(const char *szSessionId)
{
    TraceCall("Tavo_StopRealPlayEx", {TraceText(szSessionId)});
    return NotSupported("Tavo_StopRealPlayEx");
}

int Tavo_StartPlayBack(const char *szCameraId, void *hPlayWnd, const char *szSessionId,
                       const char *szAccessToken, int iChannelNo, const char *szSafeKey,
                       const char *szStartTime, const char *szStopTime, int iSpeed)
{
    // Start and stop times are traced as quoted text exactly as passed.
    TraceCall("Tavo_StartPlayBack", {TraceText(szCameraId), TracePtr(hPlayWnd), TraceText(szSessionId),
                                     TraceSecret(szAccessToken), TraceNum(iChannelNo), TraceSecret(szSafeKey),
                                     TraceText(szStartTime), TraceText(szStopTime), TraceNum(iSpeed)});
    return NotSupported("Tavo_StartPlayBack");
}

int Tavo_StartPlayBackEx(const char *szSessionId, void *hPlayWnd, const char *szDevSerial, int iChannelNo,
                         const char *szSafeKey, const char *szStartTime, const char *szStopTime)
{
    TraceCall("Tavo_StartPlayBackEx", {TraceText(szSessionId), TracePtr(hPlayWnd), TraceText(szDevSerial),
                                       TraceNum(iChannelNo), TraceSecret(szSafeKey), TraceText(szStartTime),
                                       TraceText(szStopTime)});
    return NotSupported("Tavo_StartPlayBackEx");
}

int Tavo_PlayBackResume(const char *szSessionId)
{
    TraceCall("Tavo_PlayBackResume", {TraceText(szSessionId)});
    return NotSupported("Tavo_PlayBackResume");
}

int Tavo_PlayBackPause(const char *szSessionId)
{
    TraceCall("Tavo_PlayBackPause", {TraceText(szSessionId)});
    return NotSupported("Tavo_PlayBackPause");
}

int Tavo_StopPlayBackEx(const char *szSessionId)
{
    TraceCall("Tavo_StopPlayBackEx", {TraceText(szSessionId)});
    return NotSupported("Tavo_StopPlayBackEx");
}

int Tavo_StartSearch(const char *szCameraId, const char *szSessionId, const char *szAccessToken,
                     const char *szStartTime, const char *szStopTime, int iSearchType)
{
    TraceCall("Tavo_StartSearch", {TraceText(szCameraId), TraceText(szSessionId), TraceSecret(szAccessToken),
                                   TraceText(szStartTime), TraceText(szStopTime), TraceNum(iSearchType)});
    return NotSupported("Tavo_StartSearch");
}

int Tavo_StartSearchEx(const char *szSessionId, const char *szDevSerial, int iChannelNo,
                       const char *szStartTime, const char *szStopTime)
{
    TraceCall("Tavo_StartSearchEx", {TraceText(szSessionId), TraceText(szDevSerial), TraceNum(iChannelNo),
                                     TraceText(szStartTime), TraceText(szStopTime)});
    return NotSupported("Tavo_StartSearchEx");
}

int Tavo_StartSearchExtend(const char *szSessionId, const char *szDevSerial, int iChannelNo,
                           const char *szStartTime, const char *szStopTime, int iSearchType)
{
    TraceCall("Tavo_StartSearchExtend", {TraceText(szSessionId), TraceText(szDevSerial), TraceNum(iChannelNo),
                                         TraceText(szStartTime), TraceText(szStopTime), TraceNum(iSearchType)});
    return NotSupported("Tavo_StartSearchExtend");
}

int Tavo_StartDownloadCloudFile(const char *szSessionId, const char *szDevSerial, int iChannelNo,
                                const char *szStartTime, const char *szStopTime, const char *szFileName)
{
    TraceCall("Tavo_StartDownloadCloudFile", {TraceText(szSessionId), TraceText(szDevSerial),
                                              TraceNum(iChannelNo), TraceText(szStartTime),
                                              TraceText(szStopTime), TraceText(szFileName)});
    return NotSupported("Tavo_StartDownloadCloudFile");
}

int Tavo_StopDownloadCloudFile(const char *szSessionId)
{
    TraceCall("Tavo_StopDownloadCloudFile", {TraceText(szSessionId)});
    return NotSupported("Tavo_StopDownloadCloudFile");
}

int Tavo_GetOSDTime(const char *szSessionId, long long *pOsdTimeMs)
{
    // *pOsdTimeMs is not written, unlike the buffer out-params elsewhere.
    TraceCall("Tavo_GetOSDTime", {TraceText(szSessionId), TracePtr(pOsdTimeMs)});
    return NotSupported("Tavo_GetOSDTime");
}

int Tavo_OpenSound(const char *szSessionId)
{
    TraceCall("Tavo_OpenSound", {TraceText(szSessionId)});
    return NotSupported("Tavo_OpenSound");
}

int Tavo_CloseSound(const char *szSessionId)
{
    TraceCall("Tavo_CloseSound", {TraceText(szSessionId)});
    return NotSupported("Tavo_CloseSound");
}

int Tavo_GetVolume(const char *szSessionId)
{
    TraceCall("Tavo_GetVolume", {TraceText(szSessionId)});
    // Unlike the other calls, this returns -1 rather than the error code; Tavo_GetLastErrorCode
    // still gives TAVO_ERR_NOT_SUPPORTED.
    NotSupported("Tavo_GetVolume");
    return -1;
}

int Tavo_SetVolume(const char *szSessionId, unsigned short uVolume)
{
    // uVolume widens to long long for TraceNum.
    TraceCall("Tavo_SetVolume", {TraceText(szSessionId), TraceNum(uVolume)});
    return NotSupported("Tavo_SetVolume");
}

int Tavo_StartVoiceTalk(const char *szSessionId, const char *szCameraId, const char *szAccessToken)
{
    TraceCall("Tavo_StartVoiceTalk", {TraceText(szSessionId), TraceText(szCameraId), TraceSecret(szAccessToken)});
    return NotSupported("Tavo_StartVoiceTalk");
}

int Tavo_StartVoiceTalkEx(const char *szSessionId, const char *szDevSerial, int iChannelNo)
{
    TraceCall("Tavo_StartVoiceTalkEx", {TraceText(szSessionId), TraceText(szDevSerial), TraceNum(iChannelNo)});
    return NotSupported("Tavo_StartVoiceTalkEx");
}

int Tavo_StopVoiceTalk(const char *szSessionId)
{
    TraceCall("Tavo_StopVoiceTalk", {TraceText(szSessionId)});
    return NotSupported("Tavo_StopVoiceTalk");
}

int Tavo_CapturePicture(const char *szSessionId, const char *szFileName)
{
    TraceCall("Tavo_CapturePicture", {TraceText(szSessionId), TraceText(szFileName)});
    return NotSupported("Tavo_CapturePicture");
}

int Tavo_PTZCtrl(const char *szCameraId, const char *szAccessToken, const char *szCommand, int iAction,
                 int iSpeed, int iPresetIndex, int iChannelNo)
{
    TraceCall("Tavo_PTZCtrl", {TraceText(szCameraId), TraceSecret(szAccessToken), TraceText(szCommand),
                               TraceNum(iAction), TraceNum(iSpeed), TraceNum(iPresetIndex), TraceNum(iChannelNo)});
    return NotSupported("Tavo_PTZCtrl");
}

int Tavo_PTZCtrlEx(const char *szDevSerial, const char *szAccessToken, int iChannelNo, int iCommand,
                   int iAction, int iSpeed)
{
    TraceCall("Tavo_PTZCtrlEx", {TraceText(szDevSerial), TraceSecret(szAccessToken), TraceNum(iChannelNo),
                                 TraceNum(iCommand), TraceNum(iAction), TraceNum(iSpeed)});
    return NotSupported("Tavo_PTZCtrlEx");
}

int Tavo_DevDefence(const char *szCameraId, const char *szAccessToken, const char *szDefenceType, int iStatus,
                    int iActor, int iChannelNo, int iReserved)
{
    TraceCall("Tavo_DevDefence", {TraceText(szCameraId), TraceSecret(szAccessToken), TraceText(szDefenceType),
                                  TraceNum(iStatus), TraceNum(iActor), TraceNum(iChannelNo), TraceNum(iReserved)});
    return NotSupported("Tavo_DevDefence");
}

int Tavo_DevDefenceByDev(const char *szDevSerial, const char *szAccessToken, const char *szDefenceType,
                         int iChannelNo, int iStatus, int iActor, int iReserved1, int iReserved2)
{
    // Reserved arguments are traced as plain numbers like the others.
    TraceCall("Tavo_DevDefenceByDev", {TraceText(szDevSerial), TraceSecret(szAccessToken),
                                       TraceText(szDefenceType), TraceNum(iChannelNo), TraceNum(iStatus),
                                       TraceNum(iActor), TraceNum(iReserved1), TraceNum(iReserved2)});
    return NotSupported("Tavo_DevDefenceByDev");
}

int Tavo_DefenceDeviceBySerial(const char *szDevSerial, const char *szAccessToken, bool bDefence)
{
    TraceCall("Tavo_DefenceDeviceBySerial",
              {TraceText(szDevSerial), TraceSecret(szAccessToken), TraceNum(bDefence)});
    return NotSupported("Tavo_DefenceDeviceBySerial");
}

int Tavo_Data_GetDeviceInfo(const char *szAccessToken, const char *szDevSerial, char **ppBuf, int *pLen)
{
    TraceCall("Tavo_Data_GetDeviceInfo",
              {TraceSecret(szAccessToken), TraceText(szDevSerial), TracePtr(ppBuf), TracePtr(pLen)});
    // After this, *ppBuf is null and *pLen is 0, whatever the caller held there before.
    ClearOut(ppBuf, pLen);
    return NotSupported("Tavo_Data_GetDeviceInfo");
}

int Tavo_Data_GetDevDetailInfo(const char *szAccessToken, const char *szDevSerial, bool bUpdate, char **ppBuf,
                               int *pLen)
{
    TraceCall("Tavo_Data_GetDevDetailInfo", {TraceSecret(szAccessToken), TraceText(szDevSerial),
                                             TraceNum(bUpdate), TracePtr(ppBuf), TracePtr(pLen)});
    ClearOut(ppBuf, pLen);
    return NotSupported("Tavo_Data_GetDevDetailInfo");
}

int Tavo_Data_GetAlarmList(const char *szAccessToken, const char *szCameraId, const char *szStartTime,
                           const char *szEndTime, int iAlarmType, int iStatus, int iPageStart, int iPageSize,
                           char **ppBuf, int *pLen)
{
    // Paging values are traced but not checked.
    TraceCall("Tavo_Data_GetAlarmList", {TraceSecret(szAccessToken), TraceText(szCameraId),
                                         TraceText(szStartTime), TraceText(szEndTime), TraceNum(iAlarmType),
                                         TraceNum(iStatus), TraceNum(iPageStart), TraceNum(iPageSize),
                                         TracePtr(ppBuf), TracePtr(pLen)});
    ClearOut(ppBuf, pLen);
    return NotSupported("Tavo_Data_GetAlarmList");
}

int Tavo_Data_SetAlarmRead(const char *szAccessToken, const char *szAlarmId)
{
    TraceCall("Tavo_Data_SetAlarmRead", {TraceSecret(szAccessToken), TraceText(szAlarmId)});
    return NotSupported("Tavo_Data_SetAlarmRead");
}

int Tavo_Data_DeleteDevice(const char *szAccessToken, const char *szDevSerial)
{
    TraceCall("Tavo_Data_DeleteDevice", {TraceSecret(szAccessToken), TraceText(szDevSerial)});
    return NotSupported("Tavo_Data_DeleteDevice");
}

int Tavo_Alarm_SetMsgCallBack(TavoAlarmMsgCallBack fMsg, TavoAlarmStatusCallBack fStatus, void *pUser)
{
    TraceCall("Tavo_Alarm_SetMsgCallBack", {TracePtr(reinterpret_cast<void *>(fMsg)),
                                            TracePtr(reinterpret_cast<void *>(fStatus)), TracePtr(pUser)});
    return NotSupported("Tavo_Alarm_SetMsgCallBack");
}

int Tavo_Alarm_SetTransparentCallBack(TavoTransparentCallBack fTransparent, void *pUser)
{
    TraceCall("Tavo_Alarm_SetTransparentCallBack",
              {TracePtr(reinterpret_cast<void *>(fTransparent)), TracePtr(pUser)});
    return NotSupported("Tavo_Alarm_SetTransparentCallBack");
}

int Tavo_Alarm_StartRecv(const char *szAccessToken)
{
    TraceCall("Tavo_Alarm_StartRecv", {TraceSecret(szAccessToken)});
    return NotSupported("Tavo_Alarm_StartRecv");
}

int Tavo_Alarm_StopRecv(void)
{
    TraceCall("Tavo_Alarm_StopRecv", {});
    return NotSupported("Tavo_Alarm_StopRecv");
}

int Tavo_UpdateCameraInfoToLocal(const char *szCameraId, const char *szAccessToken, int *pIsEncrypt)
{
    // *pIsEncrypt is not written.
    TraceCall("Tavo_UpdateCameraInfoToLocal",
              {TraceText(szCameraId), TraceSecret(szAccessToken), TracePtr(pIsEncrypt)});
    return NotSupported("Tavo_UpdateCameraInfoToLocal");
}

int Tavo_GetCameraInfo(const char *szCameraId, const char *szAccessToken, char **ppBuf, int *pLen)
{
    TraceCall("Tavo_GetCameraInfo",
              {TraceText(szCameraId), TraceSecret(szAccessToken), TracePtr(ppBuf), TracePtr(pLen)});
    ClearOut(ppBuf, pLen);
    return NotSupported("Tavo_GetCameraInfo");
}

int Tavo_GetSingleDeviceInfo(const char *szAccessToken, const char *szDevSerial, char **ppBuf, int *pLen)
{
    TraceCall("Tavo_GetSingleDeviceInfo",
              {TraceSecret(szAccessToken), TraceText(szDevSerial), TracePtr(ppBuf), TracePtr(pLen)});
    ClearOut(ppBuf, pLen);
    return NotSupported("Tavo_GetSingleDeviceInfo");
}

int Tavo_AddDevice(const char *szAccessToken, const char *szDevSerial, const char *szValidateCode)
{
    // The validate code is traced as a secret, like the access token.
    TraceCall("Tavo_AddDevice", {TraceSecret(szAccessToken), TraceText(szDevSerial), TraceSecret(szValidateCode)});
    return NotSupported("Tavo_AddDevice");
}

int Tavo_GetAuthSmsOfKvService(const char *szAccessToken)
{
    TraceCall("Tavo_GetAuthSmsOfKvService", {TraceSecret(szAccessToken)});
    return NotSupported("Tavo_GetAuthSmsOfKvService");
}

int Tavo_OpenKvService(const char *szAccessToken, const char *szSmsCode)
{
    // The SMS code is also traced only as length and digest.
    TraceCall("Tavo_OpenKvService", {TraceSecret(szAccessToken), TraceSecret(szSmsCode)});
    return NotSupported("Tavo_OpenKvService");
}

} // extern "C"
