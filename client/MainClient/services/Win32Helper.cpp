/*
 * Gives Windows-style helpers Linux and Qt bodies: paths and files, INI access, string splitting,
 * time conversion, process lookup, screen geometry, file dialogs, local addresses and a one-block
 * AES decryption. Most path arguments first pass through NormalizeInputPath, so backslash and
 * slash separators are both accepted. Text crosses between std::string and QString in the local
 * 8-bit encoding through Q and S. Registry, drawing-object and NetBIOS calls have no counterpart
 * here and return empty or failing results.
 */
#include "Win32Helper.h"
#include "MonitorLog.h"
#include "ProcessTable.h"
#include "SafeWrite.h"

#include <windows.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStyle>
#include <QTreeView>
#include <QUrl>
#include <QWidget>

#include <openssl/evp.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Converts from the local 8-bit encoding; S goes the other way, and every path handed to Qt passes
// through this pair.
QString Q(const std::string &s)
{
    return QString::fromLocal8Bit(s.c_str());
}

std::string S(const QString &s)
{
    return s.toLocal8Bit().toStdString();
}

// stat follows links, so a link to a missing target counts as absent; an empty path is never
// looked up.
bool PathExists(const std::string &p)
{
    struct stat st;
    return !p.empty() && stat(p.c_str(), &st) == 0;
}

// localtime_r fills the caller's struct instead of a shared one; false when the time cannot be
// converted.
bool LocalTime(int64_t t, struct tm &out)
{
    time_t tt = time_t(t);
    return localtime_r(&tt, &out) != nullptr;
}

std::string Strftime(const char *fmt, int64_t t)
{
    struct tm tmv;
    if (!LocalTime(t, tmv))
        return std::string();
    char buf[128];
    // strftime returns 0 when the result does not fit 128 bytes, which yields an empty string.
    size_t n = strftime(buf, sizeof buf, fmt, &tmv);
    return std::string(buf, n);
}

int64_t MakeLocal(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    tmv.tm_year = y - 1900;
    tmv.tm_mon = mo - 1;
    tmv.tm_mday = d;
    tmv.tm_hour = h;
    tmv.tm_min = mi;
    tmv.tm_sec = s;
    // Fields are taken as local standard time, and mktime normalises fields out of range, such as
    // month 13 becoming January of the next year.
    tmv.tm_isdst = 0;
    return int64_t(mktime(&tmv));
}

// Copies depth first, hidden and system entries included, and stops at the first failure with
// earlier copies left in place; a link to a folder goes to SafeCopyFile instead of being entered.
bool CopyTree(const QString &src, const QString &dst)
{
    QFileInfo fi(src);
    if (fi.isDir() && !fi.isSymLink()) {
        if (!QDir().mkpath(dst))
            return false;
        const QStringList names = QDir(src).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                      | QDir::NoDotAndDotDot);
        for (const QString &n : names)
            if (!CopyTree(src + "/" + n, dst + "/" + n))
                return false;
        return true;
    }
    return SafeCopyFile(src, dst);
}

// Reads texts that each end in NUL, with an empty text (a second NUL) ending the list: "a\0b\0\0"
// gives {"a", "b"}, each normalised.
std::vector<std::string> SplitNulList(const char *szList)
{
    std::vector<std::string> out;
    if (!szList)
        return out;
    for (const char *p = szList; *p; p += strlen(p) + 1)
        out.push_back(NormalizeInputPath(p));
    return out;
}

} // namespace

std::string NormalizeInputPath(const char *szPath)
{
    std::string s(szPath ? szPath : "");
    // Only separators change: "C:\x\y" becomes "C:/x/y"; null gives an empty string.
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

std::string GetModulePath()
{
    char buf[4096];
    // readlink appends no terminator, so the returned count sets the length; paths longer than
    // 4095 bytes are cut.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    return std::string(buf, size_t(n));
}

std::string GetModuleDir()
{
    std::string path = GetModulePath();
    size_t pos = path.rfind('/');
    // Keeps the trailing '/': "/opt/app/bin" gives "/opt/app/"; a path without '/' comes back
    // whole.
    return pos == std::string::npos ? path : path.substr(0, pos + 1);
}

const char *GetProgramDataDir()
{
    static char s_buf[1024];
    // Filled on the first call and returned from then on; the text always ends with '/', so the
    // buffer is never empty again, and it is cut at 1023 bytes.
    if (!s_buf[0]) {
        std::string dir = S(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) + "/";
        snprintf(s_buf, sizeof s_buf, "%s", dir.c_str());
    }
    return s_buf;
}

const char *GetTempDir()
{
    static char s_buf[1024];
    // Same caching as GetProgramDataDir, for Qt's temporary folder.
    if (!s_buf[0]) {
        std::string dir = S(QDir::tempPath()) + "/";
        snprintf(s_buf, sizeof s_buf, "%s", dir.c_str());
    }
    return s_buf;
}

void *GetSelfModuleHandle()
{
    Dl_info info;
    // dladdr on this function's own address finds the loaded object that contains it; its load
    // base is returned, or null when unknown.
    if (!dladdr(reinterpret_cast<void *>(&GetSelfModuleHandle), &info) || !info.dli_fbase)
        return nullptr;
    return info.dli_fbase;
}

std::string GetFileDir(const char *szPath)
{
    if (!szPath)
        return std::string();
    std::string p(szPath);
    size_t pos = p.find_last_of("\\/");
    // Either separator counts and is itself dropped: "/a/b/c.txt" gives "/a/b"; no separator gives
    // an empty string.
    return pos == std::string::npos ? std::string() : p.substr(0, pos);
}

std::string GetFileNamePart(const char *szPath)
{
    if (!szPath)
        return std::string();
    std::string p(szPath);
    size_t pos = p.find_last_of("\\/");
    // Without a separator the whole text is the name.
    return pos == std::string::npos ? p : p.substr(pos + 1);
}

std::string GetFileName(const char *szPath, bool bWithExt)
{
    if (!szPath || !*szPath)
        return std::string();
    std::string name = GetFileNamePart(szPath);
    if (!bWithExt) {
        // Only the last dot goes: "b.tar.gz" becomes "b.tar".
        size_t dot = name.rfind('.');
        if (dot != std::string::npos)
            name.erase(dot);
    }
    return name;
}

std::string GetFileExt(const char *szPath)
{
    if (!szPath)
        return std::string();
    std::string p(szPath);
    // The last dot of the whole text is used: "x/y.txt" gives "txt", and no dot gives an empty
    // string.
    size_t dot = p.rfind('.');
    return dot == std::string::npos ? std::string() : p.substr(dot + 1);
}

bool IsAbsolutePath(const char *szPath)
{
    if (!szPath || !*szPath)
        return false;
    return QDir::isAbsolutePath(Q(NormalizeInputPath(szPath)));
}

bool IsFileExist(const char *szPath, bool bFileOnly)
{
    if (!szPath)
        return false;
    struct stat st;
    if (stat(NormalizeInputPath(szPath).c_str(), &st) != 0)
        return false;
    // With bFileOnly only a directory is refused; anything else that exists passes.
    return !bFileOnly || !S_ISDIR(st.st_mode);
}

bool CreateMultiDir(const char *szPath)
{
    if (!szPath)
        return false;
    const std::string wanted = NormalizeInputPath(szPath);
    std::string copy = wanted;
    // A last component that holds a dot is taken for a file name and left out: for "a/b/c.txt" the
    // folders "a" and "a/b" are made.
    size_t dot = copy.rfind('.');
    size_t sep = copy.rfind('/');
    // A text without '/' gets one appended so the loop below makes it as a folder: "logs" becomes
    // "logs/".
    if (sep == std::string::npos) {
        copy += '/';
        sep = copy.size() - 1;
    }
    if (dot != std::string::npos && dot > sep)
        copy.erase(sep);
    for (size_t i = 0; i < copy.size(); ++i) {
        if (copy[i] != '/')
            continue;
        // The root of an absolute path is not a folder to create.
        if (i == 0)
            continue;
        std::string part = copy.substr(0, i);
        // Parts that already exist are skipped; once mkdir fails, the rest of the path is not
        // attempted.
        if (!PathExists(part) && mkdir(part.c_str(), 0777) != 0) {
            copy.erase(i);
            break;
        }
    }
    if (!copy.empty() && !PathExists(copy))
        mkdir(copy.c_str(), 0777);
    // The result reports the path as given, so for a file path it is true only when that file
    // exists.
    return PathExists(wanted);
}

bool IsDirectory(const char *szPath)
{
    if (!szPath)
        return false;
    struct stat st;
    return stat(NormalizeInputPath(szPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasDirEntries(const char *szDir)
{
    // Paths over 500 bytes are refused before opening.
    if (!szDir || strlen(szDir) > 500)
        return false;
    DIR *d = opendir(NormalizeInputPath(szDir).c_str());
    if (!d)
        return false;
    closedir(d);
    return true;
}

uint32_t FileSize32(const char *szPath)
{
    int64_t n = FileSize64(szPath);
    return n > 0 ? uint32_t(n) : 0;
}

int64_t FileSize64(const char *szPath)
{
    if (!szPath)
        return 0;
    struct stat st;
    // Directories, devices and missing paths all give 0.
    if (stat(NormalizeInputPath(szPath).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return int64_t(st.st_size);
}

// 1 copied, -1 source not readable, 0 the destination could not be written
// (also when it is a link or another user's file).
int CopyFileByBlocks(const char *szDest, const char *szSrc)
{
    if (!szSrc || !szDest)
        return -1;
    const std::string src = NormalizeInputPath(szSrc);
    FILE *in = fopen(src.c_str(), "rb");
    // Opening the source first tells an unreadable source (-1) apart from a failed copy (0); the
    // handle is closed at once.
    if (!in)
        return -1;
    fclose(in);
    return SafeCopyFile(Q(src), Q(NormalizeInputPath(szDest))) ? 1 : 0;
}

bool DeleteDirTree(const char *szDir)
{
    if (!szDir || !*szDir)
        return false;
    QDir dir(Q(NormalizeInputPath(szDir)));
    // A missing folder gives false without removing anything; otherwise the tree is removed by its
    // absolute path.
    if (!dir.exists())
        return false;
    return SafeRemoveTree(dir.absolutePath());
}

bool CopyDirContents(const char *szSrcDir, const char *szDestDir)
{
    if (!szSrcDir || !szDestDir)
        return false;
    return CopyDirContents(std::string(szSrcDir), std::string(szDestDir));
}

bool CopyDirContents(const std::string &strSrcDir, const std::string &strDestDir)
{
    std::string src = NormalizeInputPath(strSrcDir.c_str());
    std::string dst = NormalizeInputPath(strDestDir.c_str());
    // Either path over 260 bytes is refused before anything is copied.
    if (src.size() > 260 || dst.size() > 260)
        return false;
    DIR *d = opendir(src.c_str());
    if (!d)
        return false;
    // Names are collected first so the listing is closed before any copying begins.
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        names.push_back(e->d_name);
    }
    closedir(d);
    if (!src.empty() && src.back() != '/')
        src += '/';
    for (const std::string &n : names) {
        std::string one = src + n;
        // The added NUL and the string's own terminator end a one-item list for CopyFilesSilent;
        // the first failing entry stops the loop, leaving earlier copies in place.
        one += '\0';
        if (!CopyFilesSilent(dst.c_str(), one.c_str()))
            return false;
    }
    return true;
}

bool CopyFilesSilent(const char *szTarget, const char *szSources)
{
    if (!szTarget || !szSources)
        return false;
    const std::string target = NormalizeInputPath(szTarget);
    const std::vector<std::string> sources = SplitNulList(szSources);
    if (sources.empty())
        return false;
    // Several sources, or a target that is an existing folder, put each source inside the target
    // under its own name; a single source otherwise becomes the target path itself.
    const bool intoFolder = sources.size() > 1 || IsDirectory(target.c_str());
    if (intoFolder && !QDir().mkpath(Q(target)))
        return false;
    for (const std::string &s : sources) {
        // A missing source stops the loop with false, and sources before it stay copied.
        if (!PathExists(s))
            return false;
        QString dst = intoFolder ? Q(target) + "/" + QFileInfo(Q(s)).fileName() : Q(target);
        if (!CopyTree(Q(s), dst))
            return false;
    }
    return true;
}

bool RecycleFiles(const char *szList)
{
    const std::vector<std::string> items = SplitNulList(szList);
    if (items.empty())
        return false;
    bool ok = true;
    // Every item is tried even after one fails; the result is false if any could not be moved to
    // the trash.
    for (const std::string &s : items) {
        QFile f(Q(s));
        if (!f.moveToTrash())
            ok = false;
    }
    return ok;
}

bool HasFreeDiskSpace(const char *szPath, int nMegaBytes)
{
    if (!szPath || !*szPath)
        return false;
    QString path = Q(NormalizeInputPath(szPath));
    // The nearest existing folder stands for the volume of a path yet to be made.
    QFileInfo fi(path);
    // Climbs one level at a time until a path exists; at the root absoluteFilePath equals
    // absolutePath and the loop ends.
    while (!fi.exists() && fi.absoluteFilePath() != fi.absolutePath())
        fi.setFile(fi.absolutePath());
    QStorageInfo info(fi.absoluteFilePath());
    if (!info.isValid())
        return false;
    // Whole mebibytes are compared: 1.5 MiB free counts as 1, so a request for 2 fails.
    return info.bytesAvailable() / 1024 / 1024 >= nMegaBytes;
}

std::string GetMyDocumentsDir()
{
    return S(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

const char *GetIllegalNameChars()
{
    return "\\/:*?\"<|'%>";
}

bool HasIllegalNameChars(const char *szText)
{
    if (!szText)
        return false;
    return strpbrk(szText, GetIllegalNameChars()) != nullptr;
}

bool IsMediaFileHeader(const unsigned char *pBuf, int nLen)
{
    if (!pBuf || nLen < 4)
        return false;
    // Only the first four bytes are compared, against each of the four signatures.
    static const char *kHeads[] = {"BRMI", "IMRB", "IMV4", "IMR4"};
    for (const char *h : kHeads)
        if (memcmp(pBuf, h, 4) == 0)
            return true;
    return false;
}

void WriteIniString(const char *szSection, const char *szKey, const char *szValue, const char *szFile)
{
    if (!szSection || !szKey || !szFile)
        return;
    // The platform's INI writer replaces the file atomically and never through a link.
    const std::string strPath = GetModuleDir() + NormalizeInputPath(szFile);
    // The file name is taken relative to the program's folder, which GetModuleDir returns with its
    // '/'; a null value is written as empty text.
    if (!WritePrivateProfileStringA(szSection, szKey, szValue ? szValue : "", strPath.c_str()))
        MLOG(5, "%s [%s] %s could not be written", strPath.c_str(), szSection, szKey);
}

int ReadIniInt(const char *szSection, const char *szKey, int nDefault, const char *szFile)
{
    if (!szSection || !szKey || !szFile)
        return nDefault;
    QSettings ini(Q(GetModuleDir() + NormalizeInputPath(szFile)), QSettings::IniFormat);
    QVariant v = ini.value(QString::fromLocal8Bit(szSection) + "/" + QString::fromLocal8Bit(szKey));
    if (!v.isValid())
        return nDefault;
    bool ok = false;
    // The value is trimmed and must be a whole number: "12abc" or an empty entry gives nDefault.
    int n = v.toString().trimmed().toInt(&ok);
    return ok ? n : nDefault;
}

std::string ReadIniString(const char *szSection, const char *szKey, const char *szDefault, const char *szFile)
{
    std::string def = szDefault ? szDefault : "";
    if (!szSection || !szKey || !szFile)
        return def;
    QSettings ini(Q(GetModuleDir() + NormalizeInputPath(szFile)), QSettings::IniFormat);
    QVariant v = ini.value(QString::fromLocal8Bit(szSection) + "/" + QString::fromLocal8Bit(szKey));
    if (!v.isValid())
        return def;
    // At most 1023 bytes are returned.
    return S(v.toString()).substr(0, 1023);
}

void SplitString(const char *szText, std::vector<std::string> &vecOut, char cSep)
{
    if (!szText || !*szText)
        return;
    std::string text(szText);
    // A trailing separator is added so the last piece is emitted; empty pieces are skipped and
    // results are appended without clearing vecOut: "1,,2" gives {"1", "2"}.
    if (text.back() != cSep)
        text += cSep;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == cSep) {
            if (i > start)
                vecOut.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
}

void SplitToInts(const char *szText, std::vector<int> &vecOut, char cSep)
{
    std::vector<std::string> parts;
    SplitString(szText, parts, cSep);
    for (const std::string &p : parts)
        vecOut.push_back(atoi(p.c_str()));
}

int ReplaceAll(std::string &strText, const std::string &strWhat, const std::string &strWith)
{
    if (strWhat.empty())
        return -1;
    size_t pos = 0;
    while ((pos = strText.find(strWhat, pos)) != std::string::npos) {
        strText.replace(pos, strWhat.size(), strWith);
        // Searching resumes after the inserted text, so a replacement that holds strWhat is not
        // replaced again: "a" to "aa" in "aa" gives "aaaa".
        pos += strWith.size();
    }
    return -1;
}

void ParseFlatJson(const char *szText, std::map<std::string, std::string> &mapOut)
{
    if (!szText)
        return;
    std::string text(szText);
    // Braces are removed only as the first and the last character; then every quote goes, so
    // values cannot hold quotes.
    if (!text.empty() && text[0] == '{')
        text.erase(0, 1);
    size_t close = text.find('}');
    if (close != std::string::npos && close == text.size() - 1)
        text.erase(close);
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    std::vector<std::string> pieces;
    SplitString(text.c_str(), pieces, ',');
    for (const std::string &piece : pieces) {
        std::vector<std::string> kv;
        SplitString(piece.c_str(), kv, ':');
        // Only pieces that split into exactly two parts are kept: {"a":"1","t":"12:30"} yields a=1
        // and drops t, whose value holds a colon.
        if (kv.size() == 2)
            mapOut[kv[0]] = kv[1];
    }
}

bool ContainsAnyChar(const char *szText, const char *szChars)
{
    if (!szText || !szChars)
        return false;
    return strpbrk(szText, szChars) != nullptr;
}

bool IsAllDigits(const char *szText)
{
    if (!szText || !*szText)
        return false;
    for (const char *p = szText; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

std::string &TrimSpaces(std::string &strText)
{
    // Only the space character is trimmed; tabs and line ends stay.
    size_t b = strText.find_first_not_of(' ');
    if (b == std::string::npos) {
        strText.clear();
        return strText;
    }
    size_t e = strText.find_last_not_of(' ');
    strText = strText.substr(b, e - b + 1);
    return strText;
}

std::string WrapLines(const std::string &strText, int nWidth)
{
    if (nWidth <= 0 || strText.empty() || strText.size() <= size_t(nWidth))
        return strText;
    // An odd width is raised to the next even one and lines are cut by byte count, not at word
    // breaks: width 5 on "abcdefghij" gives "abcdef\r\nghij".
    size_t n = size_t(nWidth + (nWidth & 1));
    std::string out;
    std::string rest = strText;
    while (rest.size() > n) {
        out += rest.substr(0, n) + "\r\n";
        rest.erase(0, n);
    }
    return out + rest;
}

std::string IntToString(int nValue)
{
    return std::to_string(nValue);
}

int CountChars(const char *szText)
{
    if (!szText)
        return 0;
    // Counts the UTF-16 units of the decoded text, so a multi-byte local character counts once.
    return QString::fromLocal8Bit(szText).size();
}

void SpeedText(std::string &strOut, int nExponent)
{
    char buf[8];
    // The exponent is limited to 20 either way: -2 gives "1/4" and 3 gives "8X".
    if (nExponent < 0)
        snprintf(buf, sizeof buf, "1/%d", 1 << std::min(-nExponent, 20));
    else
        snprintf(buf, sizeof buf, "%dX", 1 << std::min(nExponent, 20));
    strOut = buf;
}

bool IsBitSet(uint32_t uValue, int nBit)
{
    // Bits outside 0..31 report false, since shifting a 32-bit value by 32 or more is undefined.
    return nBit >= 0 && nBit < 32 && ((uValue >> nBit) & 1u);
}

void DebugPrintf(const char *szFormat, ...)
{
    if (!szFormat)
        return;
    va_list ap;
    va_start(ap, szFormat);
    va_list ap2;
    // The measuring pass consumes ap, so the writing pass needs its own copy of the arguments.
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, szFormat, ap);
    va_end(ap);
    if (n > 0) {
        std::string buf(size_t(n) + 1, '\0');
        vsnprintf(&buf[0], buf.size(), szFormat, ap2);
        buf.resize(size_t(n));
        fputs(buf.c_str(), stderr);
    }
    va_end(ap2);
}

int64_t ParseIsoTime(const char *szText)
{
    if (!szText || !*szText)
        return 0;
    int y, mo, d, h, mi, s, ms;
    // At least six fields must match; the milliseconds are read but unused, and the fields are
    // converted as local time.
    if (sscanf(szText, "%d-%d-%dT%d:%d:%d.%dZ", &y, &mo, &d, &h, &mi, &s, &ms) < 6)
        return 0;
    return MakeLocal(y, mo, d, h, mi, s);
}

std::string FormatIsoTime(int64_t tTime)
{
    // The local clock time is printed with a fixed ".000" and a "Z" suffix.
    return Strftime("%Y-%m-%dT%H:%M:%S.000Z", tTime);
}

std::string FormatLocalTime(const char *szFormat, int64_t tTime)
{
    struct tm tmv;
    if (!szFormat || !LocalTime(tTime, tmv))
        return std::string();
    char buf[128];
    // szFormat must consume six ints: year, month, day, hour, minute and second, in that order.
    snprintf(buf, sizeof buf, szFormat, tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min,
             tmv.tm_sec);
    return buf;
}

int64_t GetNowMs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Wall-clock time, which jumps when the system clock is set.
    return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

int64_t GetNowSec()
{
    return int64_t(time(nullptr));
}

int64_t ParseDateTime(const char *szText)
{
    int y = 1970, mo = 1, d = 1, h = 0, mi = 0, s = 0;
    // Absent fields keep their defaults, so a text with only a year gives the first day of that
    // year at midnight; a text with no leading number gives 0.
    if (!szText || sscanf(szText, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) < 1)
        return 0;
    return MakeLocal(y, mo, d, h, mi, s);
}

std::string FormatDateTime(int64_t tTime)
{
    return Strftime("%Y-%m-%d %H:%M:%S", tTime);
}

std::string FormatShortDateTime(int64_t tTime)
{
    return Strftime("%m-%d %H:%M:%S", tTime);
}

std::string FormatClockTime(int64_t tTime)
{
    return Strftime("%H:%M:%S", tTime);
}

std::string FormatTimeT(int64_t tTime)
{
    struct tm tmv;
    if (!LocalTime(tTime, tmv))
        return std::string();
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
             tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return buf;
}

void FormatIsoTimeT(int64_t tTime, std::string &strOut)
{
    struct tm tmv;
    // Times at or before the epoch leave strOut untouched.
    if (tTime <= 0 || !LocalTime(tTime, tmv))
        return;
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%03dZ", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
             tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    strOut = buf;
}

int HmsToSeconds(const char *szHours, const char *szMinutes, const char *szSeconds)
{
    auto n = [](const char *s) { return s ? atoi(s) : 0; };
    // A null part counts as 0: "1", "2", "3" give 3723.
    return n(szHours) * 3600 + n(szMinutes) * 60 + n(szSeconds);
}

int SecondsSinceMidnight()
{
    struct tm tmv;
    if (!LocalTime(int64_t(time(nullptr)), tmv))
        return 0;
    return tmv.tm_hour * 3600 + tmv.tm_min * 60 + tmv.tm_sec;
}

// The registry does not exist here: the lookups fail the way a missing key does.
long ReadRegDefault(void *, const char *, std::string &strOut)
{
    strOut.clear();
    // Mirrors the platform's not-found code, so callers treat every lookup as a missing key.
    return 2; // ERROR_FILE_NOT_FOUND
}

bool ReadRegString(const char *, const char *szValueName, std::string &strOut)
{
    if (!szValueName || !*szValueName)
        return false;
    strOut.clear();
    return false;
}

std::string GetShellOpenExe(const char *)
{
    return std::string();
}

bool IsRegKeyPresent(const char *)
{
    return true;
}

bool IsPlayerProtocolRegistered()
{
    return IsRegKeyPresent("HKEY_CLASSES_ROOT\\BRELDL\\shell\\open\\command");
}

std::string FindInstalledPlayer()
{
    DebugPrintf("media player not found\n");
    return std::string();
}

int RunWithFile(const char *szFile, const char *szProgram)
{
    if (!szFile)
        return 0;
    // A null program reports 1 and starts nothing; OpenMediaFile's kind 0 takes this path.
    if (!szProgram)
        return 1;
    std::string file = NormalizeInputPath(szFile);
    // A leading '.' is replaced by the working folder: "./clip.mp4" becomes the working folder
    // followed by "/clip.mp4".
    if (!file.empty() && file[0] == '.')
        file = S(QDir::currentPath()) + file.substr(1);
    const QString program = Q(NormalizeInputPath(szProgram));
    if (program.isEmpty())
        return 0;
    // The file is the program's only argument; 1 when the detached start reports success.
    return Win32StartDetached(program, QStringList{Q(file)}) ? 1 : 0;
}

int OpenMediaFile(const char *szPath, const char *szPlayer, int nKind)
{
    if (!szPath)
        return -1;
    std::string lower(szPath);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(tolower(c)); });
    // Any ".mp4" in the path, in any letter case, selects the player route; with no player given
    // FindInstalledPlayer supplies one.
    if (lower.find(".mp4") != std::string::npos) {
        std::string player = szPlayer ? szPlayer : "";
        if (player.empty())
            player = FindInstalledPlayer();
        return RunWithFile(szPath, player.c_str());
    }
    if (nKind == 1)
        return RunWithFile(szPath, "mspaint.exe");
    if (nKind == 0)
        return RunWithFile(szPath, nullptr);
    // Outside the ".mp4" case any kind other than 0 and 1 gives -1.
    return -1;
}

int OpenInExplorer(const char *szPath)
{
    if (!szPath || !IsFileExist(szPath, false)) {
        DebugPrintf("%s\n", szPath ? szPath : "");
        return 0;
    }
    std::string folder = NormalizeInputPath(szPath);
    // For a file its folder is opened: "/a.txt" leaves "", which becomes "/".
    if (!IsDirectory(folder.c_str())) {
        size_t pos = folder.rfind('/');
        if (pos == std::string::npos) {
            DebugPrintf("%s\n", szPath);
            return 0;
        }
        folder.erase(pos);
        if (folder.empty())
            folder = "/";
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder)))) {
        DebugPrintf("%s\n", szPath);
        return 0;
    }
    return 1;
}

long FindProcessId(const char *szExeName)
{
    if (!szExeName || !*szExeName)
        return 0;
    // Only this user's processes, as the system programs see them.
    const QString wanted = QString::fromLocal8Bit(szExeName);
    // The first entry whose name matches without regard to case wins; 0 when none matches.
    for (const ProcessEntry &entry : ProcessTable::ofThisUser()) {
        const QString name = entry.imageName();
        if (!name.isEmpty() && name.compare(wanted, Qt::CaseInsensitive) == 0)
            return long(entry.pid);
    }
    return 0;
}

// Drawing objects of the Windows graphics interface have no counterpart.
void *MakeSolidBrush(uint32_t)
{
    return nullptr;
}

void *MakeUiFont(int)
{
    return nullptr;
}

void *MakeSolidPen(uint32_t, int)
{
    return nullptr;
}

namespace {
QScreen *ScreenNear(const QPoint *pPoint)
{
    // Screens exist only in a GUI application; under a plain QCoreApplication the result is null.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    QPoint pt = pPoint ? *pPoint : QCursor::pos();
    QScreen *s = QGuiApplication::screenAt(pt);
    // A point off every screen falls back to the primary one.
    return s ? s : QGuiApplication::primaryScreen();
}
} // namespace

bool GetMonitorRect(QRect *pRect, const QPoint *pPoint)
{
    QScreen *s = ScreenNear(pPoint);
    if (!s || !pRect)
        return false;
    *pRect = s->geometry();
    return true;
}

void GetWorkAreaRect(QRect *pRect, const QPoint *pPoint)
{
    QScreen *s = ScreenNear(pPoint);
    // With no screen the rectangle is left as it was; KeepRectOnScreen relies on its default null
    // QRect to stop.
    if (s && pRect)
        *pRect = s->availableGeometry();
}

void KeepRectOnScreen(QWidget *pWnd, QRect *pRect, bool bFollowCursor)
{
    if (!pWnd || !pRect)
        return;
    QRect rc = pWnd->frameGeometry();
    *pRect = rc;
    QPoint cur = QCursor::pos();
    QRect w;
    GetWorkAreaRect(&w, &cur);
    if (w.isNull())
        return;
    // Edges as Windows counts them: right and bottom lie one past the area.
    int wl = w.left(), wt = w.top(), wr = w.left() + w.width(), wb = w.top() + w.height();
    int rl = rc.left(), rt = rc.top(), rr = rc.left() + rc.width(), rb = rc.top() + rc.height();
    // Each value is the room on that side, negative where the window sticks out: with the area
    // 0..1920 and the window at 1800 and 300 wide, r = 1920 - 2100 = -180, so it moves 180 left to
    // 1620.
    int l = rl - wl, t = rt - wt, r = wr - rr, b = wb - rb;
    // A window larger than the area along an axis stays where it is on both axes.
    if ((l < 0 && r < 0) || (t < 0 && b < 0))
        return;
    // The overlap grows by the cursor's distance to that edge: with the cursor at x 1900, r
    // becomes -180 - 20 = -200 and the window moves 200 left.
    if (bFollowCursor) {
        if (l < 0)
            l -= cur.x() - wl;
        else if (r < 0)
            r -= wr - cur.x();
    }
    if (l < 0)
        rc.translate(-l, 0);
    else if (r < 0)
        rc.translate(r, 0);
    if (t < 0)
        rc.translate(0, -t);
    else if (b < 0)
        rc.translate(0, b);
    *pRect = rc;
}

namespace {

// Qt's own dialog opens at its size hint (603 x 421 with Chinese texts), where
// its list shows the name column at its width of 26 "w" and cuts the type and
// date columns off behind a horizontal scroll bar. When the dialog shows
// (its parts laid out, the window not yet on the screen), the columns after
// the name get the width of their header and their contents (the date column
// that of any time), and the dialog is widened by what the list's visible
// columns need beyond the list's width, a vertical scroll bar included,
// within the screen's available width.
class CFileDialogFit : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override
    {
        if (pEvent->type() == QEvent::Show)
            Fit(static_cast<QWidget *>(pWatched));
        // The event is never consumed, so the dialog's own show handling still runs.
        return false;
    }

private:
    // Qt sizes the date column for "10/29/81 02:02PM" in Latin letters; its
    // Chinese header and a time in the system locale's short form can be
    // wider. Any digit of a time may be the font's widest one.
    static int DateWidth(const QTreeView *pList)
    {
        const QFontMetrics fm(pList->font());
        QChar cWidest = QLatin1Char('0');
        // Finds the digit with the largest advance, starting from '0'.
        for (char c = '1'; c <= '9'; ++c) {
            if (fm.horizontalAdvance(QLatin1Char(c)) > fm.horizontalAdvance(cWidest))
                cWidest = QLatin1Char(c);
        }
        int nText = 0;
        // One time before and one after noon, so either day-period word of a 12-hour form is
        // measured; the date has a two-digit day and month, and every digit is then replaced by
        // the widest.
        for (const QTime &time : {QTime(11, 58, 58), QTime(23, 58, 58)}) {
            QString strWhen = QLocale::system().toString(QDateTime(QDate(2028, 12, 28), time), QLocale::ShortFormat);
            for (QChar &c : strWhen) {
                if (c.isDigit())
                    c = cWidest;
            }
            nText = qMax(nText, fm.horizontalAdvance(strWhen));
        }
        const int nMargin = pList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, pList) + 1;
        // Adds the focus-frame margin plus one pixel on each side of the text.
        return nText + 2 * nMargin;
    }

    static void Fit(QWidget *pDlg)
    {
        // Only Qt's own widget dialog has this child; with a native dialog nothing is changed.
        QTreeView *pList = pDlg->findChild<QTreeView *>(QStringLiteral("treeView"));
        if (!pList)
            return;
        QHeaderView *pHeader = pList->header();
        const int nDateColumn = 3;
        int nColumns = 0;
        for (int i = 0; i < pHeader->count(); ++i) {
            if (pHeader->isSectionHidden(i))
                continue;
            // The name column is measured but never resized, as only i > 0 is widened; hidden
            // columns add nothing.
            int nNeed = qMax(pHeader->sectionSizeHint(i), static_cast<const QAbstractItemView *>(pList)->sizeHintForColumn(i));
            if (i == nDateColumn)
                nNeed = qMax(nNeed, DateWidth(pList));
            if (i > 0 && pHeader->sectionSize(i) < nNeed)
                pHeader->resizeSection(i, nNeed);
            nColumns += pHeader->sectionSize(i);
        }
        // The room for columns is the list's inner width less a vertical scroll bar.
        const int nRoom = pList->contentsRect().width()
            - pList->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, pList);
        if (nColumns <= nRoom)
            return;
        // The dialog grows by the shortfall, e.g. 603 + 700 - 560 = 743, and the cap never shrinks
        // a dialog already wider than the screen.
        int nWidth = pDlg->width() + nColumns - nRoom;
        if (QScreen *pScreen = pDlg->screen())
            nWidth = qMin(nWidth, qMax(pScreen->availableGeometry().width(), pDlg->width()));
        pDlg->resize(nWidth, pDlg->height());
    }
};

} // namespace

int ExecFileDialog(QFileDialog &dlg)
{
    // The filter lives on this stack frame, so it is removed before returning.
    CFileDialogFit fit;
    dlg.installEventFilter(&fit);
    const int nResult = dlg.exec();
    dlg.removeEventFilter(&fit);
    return nResult;
}

std::string ShowFileDialog(QWidget *pOwner, const char *szInitialName,
                           const std::map<std::string, std::string> &mapFilters, bool bSave)
{
    QStringList filters;
    QString filterText;
    for (const auto &f : mapFilters) {
        // Filters follow the map's key order, so "Picture" with "jpg" gives "Picture(*.jpg)"; once
        // the joined text would pass 511 characters, the rest are dropped.
        QString one = QString::fromLocal8Bit(f.first.c_str()) + "(*." + QString::fromLocal8Bit(f.second.c_str()) + ")";
        if (filterText.size() + one.size() + 2 > 511)
            break;
        filters << one;
        filterText = filters.join(";;");
    }
    QString initial = QString::fromLocal8Bit(szInitialName ? szInitialName : "").left(511);
    // The first filter is preselected; an empty map preselects none.
    QString selected = filters.value(0);
    QFileDialog dlg(pOwner, QString(), initial, filterText);
    dlg.setAcceptMode(bSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(bSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!selected.isEmpty())
        dlg.selectNameFilter(selected);
    if (ExecFileDialog(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::string();
    QString chosen = dlg.selectedFiles().first();
    selected = dlg.selectedNameFilter();
    if (bSave) {
        // The filter's index matches its map position because filters were built in map order and
        // only the tail was dropped; "a.png" under "jpg" becomes "a.png.jpg", while "a.JPG" is
        // kept.
        int i = filters.indexOf(selected);
        if (i >= 0) {
            auto it = mapFilters.begin();
            std::advance(it, i);
            QString ext = QString::fromLocal8Bit(it->second.c_str());
            QString have = QFileInfo(chosen).suffix();
            if (have.compare(ext, Qt::CaseInsensitive) != 0)
                chosen += "." + ext;
        }
    }
    return S(chosen);
}

bool BrowseForFolder(QWidget *pOwner, std::string &strOut)
{
    QFileDialog dlg(pOwner);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    if (ExecFileDialog(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return false;
    strOut = S(dlg.selectedFiles().first());
    return true;
}

bool BrowseForFolderOrFile(QWidget *pOwner, std::string &strOut)
{
    QFileDialog dlg(pOwner);
    dlg.setFileMode(QFileDialog::AnyFile);
    // Qt's widget dialog is used instead of the platform's, which also lets the column fitting
    // above apply.
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    if (ExecFileDialog(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return false;
    strOut = S(dlg.selectedFiles().first());
    return true;
}

// Objects shared between processes take the calling user's defaults here;
// there is nothing to fill in.
bool MakeSecurityAttributes(void *pAttributes)
{
    return pAttributes != nullptr;
}

// NetBIOS does not exist here: the buffers stay empty.
void GetNetbiosMac(int, char *)
{
}

int GetNetbiosMacList(char *szOut)
{
    if (szOut)
        szOut[0] = '\0';
    // Reports no adapters.
    return 0;
}

int GetParityInform_IP(char *szOut, const char *szServerAddr)
{
    if (!szOut)
        return 0;
    std::string prefix = szServerAddr ? szServerAddr : "";
    size_t dot = prefix.find('.');
    // Only the first dotted part of the server address is kept, e.g. "10" for a server address
    // starting "10.".
    if (dot != std::string::npos)
        prefix.erase(dot);
    std::vector<std::string> addrs;
    for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback())
            continue;
        addrs.push_back(S(a.toString()));
    }
    if (addrs.empty())
        return 0;
    // Without an address sharing that first part, the last non-loopback IPv4 address is used; each
    // candidate is logged until a match.
    std::string chosen = addrs.back();
    for (const std::string &a : addrs) {
        MLOG(3, "Get ip: %s", a.c_str());
        if (a.substr(0, a.find('.')) == prefix) {
            chosen = a;
            break;
        }
    }
    // At most 15 characters plus the terminator are written, the size of a dotted IPv4 address.
    snprintf(szOut, 16, "%s", chosen.c_str());
    return 1;
}

std::vector<std::string> GetAdapterMacList()
{
    std::vector<std::string> out;
    for (const QNetworkInterface &ni : QNetworkInterface::allInterfaces()) {
        if (ni.flags() & QNetworkInterface::IsLoopBack)
            continue;
        QString hw = ni.hardwareAddress();
        if (hw.isEmpty())
            break;
        QStringList parts = hw.split(':');
        std::string mac;
        // Each address becomes six lower-case two-digit hex groups joined by ':', a missing or
        // unreadable group giving "00".
        for (int i = 0; i < 6; ++i) {
            bool ok = false;
            int v = parts.value(i).toInt(&ok, 16);
            char b[4];
            snprintf(b, sizeof b, "%02x", ok ? v : 0);
            if (i)
                mac += ':';
            mac += b;
        }
        out.push_back(mac);
    }
    return out;
}

void GetLocalIpAndMac(std::string &strAddr, std::string &strMac)
{
    char buf[64] = {0};
    // strAddr is read as the server address and replaced by the chosen local one, empty when none;
    // strMac keeps its value when no adapter is listed.
    GetParityInform_IP(buf, strAddr.c_str());
    strAddr = buf;
    std::vector<std::string> macs = GetAdapterMacList();
    if (!macs.empty())
        strMac = macs.front();
}

std::string AesBase64Decrypt(const std::string &strText, const std::string &strKey)
{
    if (strText.empty())
        return std::string();
    QByteArray data = QByteArray::fromBase64(QByteArray::fromStdString(strText));
    // Less than one block is not a cipher text.
    if (data.size() < 16)
        return std::string();
    unsigned char key[16] = {0};
    // The key is the first 16 bytes of strKey, zero-filled when shorter.
    memcpy(key, strKey.data(), std::min<size_t>(strKey.size(), 16));
    unsigned char plain[32] = {0};
    int n1 = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Exactly one 16-byte block is decrypted in ECB mode with padding off; anything after the
    // first block is ignored.
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr) == 1
        && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1
        && EVP_DecryptUpdate(ctx, plain, &n1, reinterpret_cast<const unsigned char *>(data.constData()), 16) == 1
        && n1 == 16;
    if (ctx)
        EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return std::string();
    // The text stops at the first zero byte, then at the first 0x08 byte or, when there is none,
    // the first 0x0A byte.
    std::string out(reinterpret_cast<const char *>(plain), strnlen(reinterpret_cast<const char *>(plain), 16));
    size_t cut = out.find('\x08');
    if (cut == std::string::npos)
        cut = out.find('\x0A');
    if (cut != std::string::npos)
        out.erase(cut);
    return out;
}
