#pragma once
// Monitor's flat helpers: program folder and paths, files and folders, INI
// files, text and time conversions, programs and the shell, screens and
// dialogs, network identity, and one decryption routine.
//
// Paths are built with "/"; "\" in a path handed in is read as "/". Helpers
// over facilities that Linux does not have (the registry, NetBIOS, GDI
// objects) give the failure value of their kind.

#include <QPoint>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QFileDialog;
class QWidget;
class QRect;
class QPoint;

// Program folder and paths.
std::string GetModuleDir();                 // the program folder, ending in "/"
std::string GetModulePath();                // the program file
const char *GetProgramDataDir();            // shared data folder, ending in "/"
const char *GetTempDir();                   // temporary folder, ending in "/"
void *GetSelfModuleHandle();                // handle of the module holding the code; 0 on failure
std::string GetFileDir(const char *szPath);
std::string GetFileNamePart(const char *szPath);
std::string GetFileName(const char *szPath, bool bWithExt);
std::string GetFileExt(const char *szPath);
bool IsAbsolutePath(const char *szPath);
std::string NormalizeInputPath(const char *szPath);

// Files and folders.
bool IsFileExist(const char *szPath, bool bFileOnly);
bool CreateMultiDir(const char *szPath);
bool IsDirectory(const char *szPath);
bool HasDirEntries(const char *szDir);
uint32_t FileSize32(const char *szPath);
int64_t FileSize64(const char *szPath);
int CopyFileByBlocks(const char *szDest, const char *szSrc);
bool DeleteDirTree(const char *szDir);
bool CopyDirContents(const char *szSrcDir, const char *szDestDir);
bool CopyDirContents(const std::string &strSrcDir, const std::string &strDestDir);
bool CopyFilesSilent(const char *szTarget, const char *szSources);
bool RecycleFiles(const char *szList);
bool HasFreeDiskSpace(const char *szPath, int nMegaBytes);
std::string GetMyDocumentsDir();
const char *GetIllegalNameChars();
bool HasIllegalNameChars(const char *szText);
bool IsMediaFileHeader(const unsigned char *pBuf, int nLen);

// INI files beside the program.
void WriteIniString(const char *szSection, const char *szKey, const char *szValue, const char *szFile);
int ReadIniInt(const char *szSection, const char *szKey, int nDefault, const char *szFile);
std::string ReadIniString(const char *szSection, const char *szKey, const char *szDefault, const char *szFile);

// Text and numbers.
void SplitString(const char *szText, std::vector<std::string> &vecOut, char cSep);
void SplitToInts(const char *szText, std::vector<int> &vecOut, char cSep);
int ReplaceAll(std::string &strText, const std::string &strWhat, const std::string &strWith);
void ParseFlatJson(const char *szText, std::map<std::string, std::string> &mapOut);
bool ContainsAnyChar(const char *szText, const char *szChars);
bool IsAllDigits(const char *szText);
std::string &TrimSpaces(std::string &strText);
std::string WrapLines(const std::string &strText, int nWidth);
std::string IntToString(int nValue);
int CountChars(const char *szText);
void SpeedText(std::string &strOut, int nExponent);
bool IsBitSet(uint32_t uValue, int nBit);
void DebugPrintf(const char *szFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Time texts (local time).
int64_t ParseIsoTime(const char *szText);
std::string FormatIsoTime(int64_t tTime);
std::string FormatLocalTime(const char *szFormat, int64_t tTime);
int64_t GetNowMs();
int64_t GetNowSec();
int64_t ParseDateTime(const char *szText);
std::string FormatDateTime(int64_t tTime);
std::string FormatShortDateTime(int64_t tTime);
std::string FormatClockTime(int64_t tTime);
std::string FormatTimeT(int64_t tTime);
void FormatIsoTimeT(int64_t tTime, std::string &strOut);
int HmsToSeconds(const char *szHours, const char *szMinutes, const char *szSeconds);
int SecondsSinceMidnight();

// Registry, programs and the shell.
long ReadRegDefault(void *hRootKey, const char *szSubKey, std::string &strOut);
bool ReadRegString(const char *szSubKey, const char *szValueName, std::string &strOut);
std::string GetShellOpenExe(const char *szClass);
bool IsRegKeyPresent(const char *szKeyPath);
bool IsPlayerProtocolRegistered();
std::string FindInstalledPlayer();
int RunWithFile(const char *szFile, const char *szProgram);
int OpenMediaFile(const char *szPath, const char *szPlayer, int nKind);
int OpenInExplorer(const char *szPath);
long FindProcessId(const char *szExeName);

// Drawing objects, screens and dialogs.
void *MakeSolidBrush(uint32_t uColor);
void *MakeUiFont(int nHeight);
void *MakeSolidPen(uint32_t uColor, int nWidth);
bool GetMonitorRect(QRect *pRect, const QPoint *pPoint);
void GetWorkAreaRect(QRect *pRect, const QPoint *pPoint);
void KeepRectOnScreen(QWidget *pWnd, QRect *pRect, bool bFollowCursor);
// Runs a file or folder dialog modally, first widened so that every column of
// Qt's own dialog shows whole (a desktop's own dialog sizes itself).
int ExecFileDialog(QFileDialog &dlg);
std::string ShowFileDialog(QWidget *pOwner, const char *szInitialName,
                           const std::map<std::string, std::string> &mapFilters, bool bSave);
bool BrowseForFolder(QWidget *pOwner, std::string &strOut);
bool BrowseForFolderOrFile(QWidget *pOwner, std::string &strOut);
bool MakeSecurityAttributes(void *pAttributes);

// Network identity.
void GetNetbiosMac(int nAdapter, char *szOut);
int GetNetbiosMacList(char *szOut);
int GetParityInform_IP(char *szOut, const char *szServerAddr);
std::vector<std::string> GetAdapterMacList();
void GetLocalIpAndMac(std::string &strAddr, std::string &strMac);

// One AES-128 block of base64 text, deciphered with the key text.
std::string AesBase64Decrypt(const std::string &strText, const std::string &strKey);
