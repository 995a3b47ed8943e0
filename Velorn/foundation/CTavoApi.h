#pragma once
// The main program's one entry into the streaming SDK (Tavolink).
//
// The SDK is loaded on the first call of any of its functions, by its full
// path (program folder + "/tavo/" + kTavolinkFileName), and each function is
// resolved on its first call. When the library or a function cannot be
// loaded, the member returns -1 (texts come back empty) and the failure is
// logged once. Members check the arguments the SDK needs and return -1
// without touching the SDK when one is missing.
#include "../../sdk/Tavolink/Tavolink.h"

#include <QString>

#include <string>

class CTavoApi
{
public:
    static CTavoApi *GetInstance();

    // Where the SDK is loaded from; only takes effect before the first SDK call.
    void SetLibraryPath(const QString &strPath);
    QString GetLibraryPath() const;

    // Used by the main program.
    int Init(const char *szAppKey);
    int SetAccessToken(const char *szAccessToken);
    int FiniLib();
    // The key (validate code) must be shorter than 32 characters. On success
    // *ppOutData is the SDK's buffer: release it with Data_Free.
    int DecryptPicture(const char *szAccessToken, const char *szPicUrl, const char *szDevSerial,
                       const char *szSafeKey, char **ppOutData, int *pOutLen);
    int GetLastErrorCode();
    std::string GetLastErrorDesc();

    // Thin forwarders of the other SDK functions.
    std::string Mid_Login();
    int Mid_Device_Add(const char *szDevInfo);
    int Mid_Device_Oper(const char *szDevSerial, const char *szOperation);
    std::string AllocSession(TavoMsgCallBack fMsg, void *pUser, int nTransparent, int iTimeout);
    std::string AllocSessionEx(TavoMsgCallBack fMsg, void *pUser);
    int FreeSession(const char *szSessionId);
    int SetDataCallBack(const char *szSessionId, TavoDataCallBack fData, void *pUser);
    int SetVideoLevel(const char *szDevSerial, int iChannelNo, int iVideoLevel);
    int StartRealPlay(const char *szCameraId, void *hPlayWnd, const char *szSessionId, const char *szAccessToken,
                      int iVideoLevel, int iEncrypted, const char *szSafeKey, int iStreamType);
    int StopRealPlay(const char *szSessionId, int iChannelNo);
    int StartRealPlayEx(const char *szSessionId, void *hPlayWnd, const char *szDevSerial, int iChannelNo,
                        int iVideoLevel);
    int StopRealPlayEx(const char *szSessionId);
    int StartPlayBack(const char *szCameraId, void *hPlayWnd, const char *szSessionId, const char *szAccessToken,
                      int iChannelNo, const char *szSafeKey, const char *szStartTime, const char *szStopTime,
                      int iSpeed);
    int StartPlayBackEx(const char *szSessionId, void *hPlayWnd, const char *szDevSerial, int iChannelNo,
                        const char *szSafeKey, const char *szStartTime, const char *szStopTime);
    int PlayBackResume(const char *szSessionId);
    int PlayBackPause(const char *szSessionId);
    int StopPlayBackEx(const char *szSessionId);
    int StartSearch(const char *szCameraId, const char *szSessionId, const char *szAccessToken,
                    const char *szStartTime, const char *szStopTime, int iSearchType);
    // nSearchFunc 1 or 2: Tavo_StartSearchExtend with it as the search type;
    // 3: Tavo_StartSearchEx; anything else: -1.
    int StartSearchEx(const char *szSessionId, const char *szDevSerial, int iChannelNo, const char *szStartTime,
                      const char *szStopTime, int nSearchFunc);
    int StartDownloadCloudFile(const char *szSessionId, const char *szDevSerial, int iChannelNo,
                               const char *szStartTime, const char *szStopTime, const char *szFileName);
    int StopDownloadCloudFile(const char *szSessionId);
    int GetOSDTime(const char *szSessionId, long long *pOsdTimeMs);
    int OpenSound(const char *szSessionId);
    int CloseSound(const char *szSessionId);
    // The volume (0..65535), or -1.
    int GetVolume(const char *szSessionId);
    int SetVolume(const char *szSessionId, int nVolume);
    int StartVoiceTalk(const char *szSessionId, const char *szCameraId, const char *szAccessToken);
    int StartVoiceTalkEx(const char *szSessionId, const char *szDevSerial, int iChannelNo);
    int StopVoiceTalk(const char *szSessionId);
    int CapturePicture(const char *szSessionId, const char *szFileName);
    int PTZCtrl(const char *szCameraId, const char *szAccessToken, const char *szCommand, int iAction, int iSpeed,
                int iPresetIndex, int iChannelNo);
    int PTZCtrlEx(const char *szDevSerial, const char *szAccessToken, int iChannelNo, int iCommand, int iAction,
                  int iSpeed);
    int DevDefence(const char *szCameraId, const char *szAccessToken, const char *szDefenceType, int iStatus,
                   int iActor, int iChannelNo, int iReserved);
    int DevDefenceByDev(const char *szDevSerial, const char *szAccessToken, const char *szDefenceType,
                        int iChannelNo, int iStatus, int iActor, int iReserved1, int iReserved2);
    int DefenceDeviceBySerial(const char *szDevSerial, const char *szAccessToken, int nDefence);
    int Data_GetDeviceInfo(const char *szAccessToken, const char *szDevSerial, char **ppBuf, int *pLen);
    int Data_GetDevDetailInfo(const char *szAccessToken, const char *szDevSerial, int nUpdate, char **ppBuf,
                              int *pLen);
    int Data_GetAlarmList(const char *szAccessToken, const char *szCameraId, const char *szStartTime,
                          const char *szEndTime, int iAlarmType, int iStatus, int iPageStart, int iPageSize,
                          char **ppBuf, int *pLen);
    int Data_SetAlarmRead(const char *szAccessToken, const char *szAlarmId);
    int Data_DeleteDevice(const char *szAccessToken, const char *szDevSerial);
    int Data_Free(void *pData);
    int Alarm_SetMsgCallBack(TavoAlarmMsgCallBack fMsg, TavoAlarmStatusCallBack fStatus, void *pUser);
    int Alarm_SetTransparentCallBack(TavoTransparentCallBack fTransparent, void *pUser);
    int Alarm_StartRecv(const char *szAccessToken);
    int Alarm_StopRecv();
    int UpdateCameraInfoToLocal(const char *szCameraId, const char *szAccessToken, int *pIsEncrypt);
    int GetCameraInfo(const char *szCameraId, const char *szAccessToken, char **ppBuf, int *pLen);
    int GetSingleDeviceInfo(const char *szAccessToken, const char *szDevSerial, char **ppBuf, int *pLen);
    int AddDevice(const char *szAccessToken, const char *szDevSerial, const char *szValidateCode);
    int GetAuthSmsOfKvService(const char *szAccessToken);
    int OpenKvService(const char *szAccessToken, const char *szSmsCode);

    // Reserved entries of the interface: nothing calls them, they never reach
    // the SDK and each returns -1 (the ones with pointer arguments check them
    // first, to the same end).
    int Reserved1(int nArg);
    int Reserved2(const char *szArg1, const char *szArg2, const char *szArg3, const char *szArg4);
    int Reserved3(const char *szArg1, const char *szArg2);
    int Reserved4(const char *szArg1, const char *szArg2, const char *szArg3, const char *szArg4);
    int Reserved5(const char *szArg1, int nArg2, int nArg3);

    // Sets the initialised flag when it is not set yet and returns it; nothing
    // else reads or writes the flag and its two neighbours.
    bool MarkInited();

    // The SDK's file name inside the program folder's tavo/.
    static const char *const kTavolinkFileName;

private:
    CTavoApi();
    CTavoApi(const CTavoApi &) = delete;
    CTavoApi &operator=(const CTavoApi &) = delete;

    int m_nReserved1 = 0;
    bool m_bInited = false;
    int m_nReserved2 = 0;
};
