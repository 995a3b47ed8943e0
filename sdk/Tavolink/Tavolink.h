#pragma once
// Streaming and cloud SDK of the programs: a shared library in the program
// folder's tavo/, loaded at run time by CTavoApi.
//
// What it does here: initialisation, configuration, the access token,
// finalisation, the last error (per thread) and alarm-picture decryption
// (fetched over verified HTTPS, AES-128-CBC with PKCS#7, key = MD5 of the
// device's validate code, IV = the first 16 bytes of the file). Everything
// that streams, plays, talks or queries devices answers TAVO_ERR_NOT_SUPPORTED.
//
// Buffers the SDK hands out (pictures, session ids, data replies) are released
// with Tavo_Data_Free.
//
// Call trace: when the environment variable TAVOLINK_TRACE names a file, every
// call appends one line "Tavo_Name<TAB>arg<TAB>arg..." to it: numbers as
// decimal, texts in double quotes, a null pointer as "null", other pointers as
// "ptr", and secrets (tokens, validate codes) as "secret(len=N,sha256=XXXXXXXX)"
// with the first 8 hex digits of their SHA-256.

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TAVOLINK_BUILD)
#define TAVO_API __attribute__((visibility("default")))
#else
#define TAVO_API
#endif

// Status codes (0 is success).
#define TAVO_OK 0
#define TAVO_ERR_NOT_INITIALISED 100001
#define TAVO_ERR_INVALID_PARAM 100002
#define TAVO_ERR_NOT_SUPPORTED 100003
#define TAVO_ERR_NETWORK 100004
#define TAVO_ERR_HTTP_STATUS 100005
#define TAVO_ERR_DECRYPT 100006
#define TAVO_ERR_NO_MEMORY 100007

typedef void (*TavoMsgCallBack)(const char *szSessionId, unsigned int iMsgType, unsigned int iErrorCode,
                                const char *szMessageInfo, void *pUser);
typedef void (*TavoDataCallBack)(int iDataType, char *pData, int iLen, void *pUser);
typedef void (*TavoAlarmMsgCallBack)(const char *szCameraId, const char *szContent,
                                     const char *szAlarmTime, void *pUser);
typedef void (*TavoAlarmStatusCallBack)(int iStatus, void *pUser);
typedef void (*TavoTransparentCallBack)(const char *szData, int iLen, void *pUser);

// Library and session
TAVO_API int Tavo_Init(const char *szAppKey);
TAVO_API int Tavo_SetConfigInfo(int iItem, int iValue);
TAVO_API int Tavo_SetAccessToken(const char *szAccessToken);
TAVO_API int Tavo_FiniLib(void);
TAVO_API int Tavo_GetLastErrorCode(void);
TAVO_API const char *Tavo_GetLastErrorDesc(void);
TAVO_API int Tavo_Mid_Login(char **ppText, int *pLen);
TAVO_API int Tavo_Mid_Device_Add(const char *szDevInfo);
TAVO_API int Tavo_Mid_Device_Oper(const char *szDevSerial, const char *szOperation);
TAVO_API int Tavo_AllocSession(TavoMsgCallBack fMsg, void *pUser, char **ppSessionId, int *pLen,
                               bool bTransparent, int iTimeout);
TAVO_API int Tavo_AllocSessionEx(TavoMsgCallBack fMsg, void *pUser, char **ppSessionId, int *pLen);
TAVO_API int Tavo_FreeSession(const char *szSessionId);
TAVO_API int Tavo_SetDataCallBack(const char *szSessionId, TavoDataCallBack fData, void *pUser);

// Live view and playback
TAVO_API int Tavo_SetVideoLevel(const char *szDevSerial, int iChannelNo, int iVideoLevel);
TAVO_API int Tavo_StartRealPlay(const char *szCameraId, void *hPlayWnd, const char *szSessionId,
                                const char *szAccessToken, int iVideoLevel, int iEncrypted,
                                const char *szSafeKey, int iStreamType);
TAVO_API int Tavo_StopRealPlay(const char *szSessionId, int iChannelNo);
TAVO_API int Tavo_StartRealPlayEx(const char *szSessionId, void *hPlayWnd, const char *szDevSerial,
                                  int iChannelNo, int iVideoLevel);
TAVO_API int Tavo_StopRealPlayEx(const char *szSessionId);
TAVO_API int Tavo_StartPlayBack(const char *szCameraId, void *hPlayWnd, const char *szSessionId,
                                const char *szAccessToken, int iChannelNo, const char *szSafeKey,
                                const char *szStartTime, const char *szStopTime, int iSpeed);
TAVO_API int Tavo_StartPlayBackEx(const char *szSessionId, void *hPlayWnd, const char *szDevSerial,
                                  int iChannelNo, const char *szSafeKey, const char *szStartTime,
                                  const char *szStopTime);
TAVO_API int Tavo_PlayBackResume(const char *szSessionId);
TAVO_API int Tavo_PlayBackPause(const char *szSessionId);
TAVO_API int Tavo_StopPlayBackEx(const char *szSessionId);
TAVO_API int Tavo_StartSearch(const char *szCameraId, const char *szSessionId, const char *szAccessToken,
                              const char *szStartTime, const char *szStopTime, int iSearchType);
TAVO_API int Tavo_StartSearchEx(const char *szSessionId, const char *szDevSerial, int iChannelNo,
                                const char *szStartTime, const char *szStopTime);
TAVO_API int Tavo_StartSearchExtend(const char *szSessionId, const char *szDevSerial, int iChannelNo,
                                    const char *szStartTime, const char *szStopTime, int iSearchType);
TAVO_API int Tavo_StartDownloadCloudFile(const char *szSessionId, const char *szDevSerial, int iChannelNo,
                                         const char *szStartTime, const char *szStopTime,
                                         const char *szFileName);
TAVO_API int Tavo_StopDownloadCloudFile(const char *szSessionId);
TAVO_API int Tavo_GetOSDTime(const char *szSessionId, long long *pOsdTimeMs);

// Sound and talk
TAVO_API int Tavo_OpenSound(const char *szSessionId);
TAVO_API int Tavo_CloseSound(const char *szSessionId);
TAVO_API int Tavo_GetVolume(const char *szSessionId);
TAVO_API int Tavo_SetVolume(const char *szSessionId, unsigned short uVolume);
TAVO_API int Tavo_StartVoiceTalk(const char *szSessionId, const char *szCameraId, const char *szAccessToken);
TAVO_API int Tavo_StartVoiceTalkEx(const char *szSessionId, const char *szDevSerial, int iChannelNo);
TAVO_API int Tavo_StopVoiceTalk(const char *szSessionId);
TAVO_API int Tavo_CapturePicture(const char *szSessionId, const char *szFileName);

// Pan-tilt-zoom and defence
TAVO_API int Tavo_PTZCtrl(const char *szCameraId, const char *szAccessToken, const char *szCommand,
                          int iAction, int iSpeed, int iPresetIndex, int iChannelNo);
TAVO_API int Tavo_PTZCtrlEx(const char *szDevSerial, const char *szAccessToken, int iChannelNo,
                            int iCommand, int iAction, int iSpeed);
TAVO_API int Tavo_DevDefence(const char *szCameraId, const char *szAccessToken, const char *szDefenceType,
                             int iStatus, int iActor, int iChannelNo, int iReserved);
TAVO_API int Tavo_DevDefenceByDev(const char *szDevSerial, const char *szAccessToken,
                                  const char *szDefenceType, int iChannelNo, int iStatus, int iActor,
                                  int iReserved1, int iReserved2);
TAVO_API int Tavo_DefenceDeviceBySerial(const char *szDevSerial, const char *szAccessToken, bool bDefence);

// Data queries (replies are JSON texts released with Tavo_Data_Free)
TAVO_API int Tavo_Data_GetDeviceInfo(const char *szAccessToken, const char *szDevSerial, char **ppBuf,
                                     int *pLen);
TAVO_API int Tavo_Data_GetDevDetailInfo(const char *szAccessToken, const char *szDevSerial, bool bUpdate,
                                        char **ppBuf, int *pLen);
TAVO_API int Tavo_Data_GetAlarmList(const char *szAccessToken, const char *szCameraId,
                                    const char *szStartTime, const char *szEndTime, int iAlarmType,
                                    int iStatus, int iPageStart, int iPageSize, char **ppBuf, int *pLen);
TAVO_API int Tavo_Data_SetAlarmRead(const char *szAccessToken, const char *szAlarmId);
TAVO_API int Tavo_Data_DeleteDevice(const char *szAccessToken, const char *szDevSerial);
TAVO_API int Tavo_Data_Free(void *pData);
TAVO_API int Tavo_DecryptPicture(const char *szAccessToken, const char *szPicUrl, const char *szDevSerial,
                                 const char *szSafeKey, char **ppOutData, int *pOutLen);

// Alarms
TAVO_API int Tavo_Alarm_SetMsgCallBack(TavoAlarmMsgCallBack fMsg, TavoAlarmStatusCallBack fStatus,
                                       void *pUser);
TAVO_API int Tavo_Alarm_SetTransparentCallBack(TavoTransparentCallBack fTransparent, void *pUser);
TAVO_API int Tavo_Alarm_StartRecv(const char *szAccessToken);
TAVO_API int Tavo_Alarm_StopRecv(void);

// Devices and services
TAVO_API int Tavo_UpdateCameraInfoToLocal(const char *szCameraId, const char *szAccessToken, int *pIsEncrypt);
TAVO_API int Tavo_GetCameraInfo(const char *szCameraId, const char *szAccessToken, char **ppBuf, int *pLen);
TAVO_API int Tavo_GetSingleDeviceInfo(const char *szAccessToken, const char *szDevSerial, char **ppBuf,
                                      int *pLen);
TAVO_API int Tavo_AddDevice(const char *szAccessToken, const char *szDevSerial, const char *szValidateCode);
TAVO_API int Tavo_GetAuthSmsOfKvService(const char *szAccessToken);
TAVO_API int Tavo_OpenKvService(const char *szAccessToken, const char *szSmsCode);

#ifdef __cplusplus
}
#endif
