// Process-level calls: last error, environment, module names, ticks, ending.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Win32Runtime.h"
#include "Win32Text.h"
#include "windows.h"

// The process environment, walked directly so that names can be matched without regard to case.
extern char **environ;

namespace {

// Each thread keeps its own last error, as on Windows; it is 0 until a call sets it.
thread_local DWORD t_lastError = 0;

// The name under which the variable already exists, ignoring case as
// Windows does; the given name when it does not exist yet.
QByteArray environmentName(const QByteArray &name)
{
    for (char **e = environ; e && *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        if (!eq)
            continue;
        const QByteArray existing(*e, int(eq - *e));
        if (existing.compare(name, Qt::CaseInsensitive) == 0)
            return existing;
    }
    // With no existing match, any spelling of PATH is created as "PATH", so "Path" becomes "PATH"
    // and case-sensitive lookups of PATH still see it. Other new names keep their given case.
    if (name.compare("PATH", Qt::CaseInsensitive) == 0)
        return QByteArrayLiteral("PATH");
    return name;
}

BOOL setEnvironment(const QString &name, const QString *value)
{
    const QByteArray key = name.toLocal8Bit();
    // An empty name, or one containing '=', cannot form a NAME=value entry.
    if (key.isEmpty() || key.contains('=')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Setting and deleting go to the existing spelling, so "path" updates an existing "PATH"
    // rather than adding a second variable.
    const QByteArray real = environmentName(key);
    // A null value means delete; deleting a variable that is not set fails with
    // ERROR_ENVVAR_NOT_FOUND.
    if (!value) {
        if (!qEnvironmentVariableIsSet(real.constData())) {
            SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return FALSE;
        }
        ::unsetenv(real.constData());
        return TRUE;
    }
    if (::setenv(real.constData(), value->toLocal8Bit().constData(), 1) != 0) {
        // Every setenv failure is reported as out of memory.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

std::string programPath()
{
    char buf[PATH_MAX];
    // readlink does not NUL-terminate, so n serves as the length; one byte is kept spare. A
    // failure or empty result gives an empty string.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The file of the loaded object whose base address is the handle.
std::string moduleFile(HMODULE module)
{
    // A null handle names the program itself, as on Windows.
    if (!module)
        return programPath();
    struct Search {
        uintptr_t base;
        std::string name;
        bool found;
    } search{reinterpret_cast<uintptr_t>(module), std::string(), false};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            Search *s = static_cast<Search *>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                // Only the first loadable segment of each object is checked: its address minus its
                // file offset is where the object's mapping begins. With dlpi_addr 0x7f0000000000,
                // p_vaddr 0 and p_offset 0, that is 0x7f0000000000.
                if (info->dlpi_phdr[i].p_type == PT_LOAD) {
                    const uintptr_t start = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
                    if (start - info->dlpi_phdr[i].p_offset == s->base || info->dlpi_addr == s->base) {
                        s->name = info->dlpi_name ? info->dlpi_name : "";
                        s->found = true;
                        return 1;
                    }
                    break;
                }
            }
            return 0;
        },
        &search);
    if (!search.found)
        return std::string();
    // The main program is listed with an empty name, so its path comes from /proc/self/exe.
    return search.name.empty() ? programPath() : search.name;
}

}

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD dwErrCode)
{
    t_lastError = dwErrCode;
}

BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue)
{
    // The value is converted even when lpValue is null; only whether lpValue is null decides
    // between setting and deleting.
    const QString value = win32text::fromWide(lpValue);
    return setEnvironment(win32text::fromWide(lpName), lpValue ? &value : nullptr);
}

BOOL SetEnvironmentVariableW(const char16_t *lpName, const char16_t *lpValue)
{
    const QString value = win32text::fromUtf16(lpValue);
    return setEnvironment(win32text::fromUtf16(lpName), lpValue ? &value : nullptr);
}

BOOL SetEnvironmentVariableW(const unsigned short *lpName, const unsigned short *lpValue)
{
    const QString value = win32text::fromUtf16(lpValue);
    return setEnvironment(win32text::fromUtf16(lpName), lpValue ? &value : nullptr);
}

BOOL SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue)
{
    const QString value = win32text::fromUtf8(lpValue);
    return setEnvironment(win32text::fromUtf8(lpName), lpValue ? &value : nullptr);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    const std::string path = moduleFile(hModule);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    // This is checked after the lookup, so an unknown module reports ERROR_MOD_NOT_FOUND even
    // without a buffer.
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The NUL needs a slot too. A 12-character path with nSize 12 copies 11 characters plus the
    // NUL, and returns 12 with ERROR_INSUFFICIENT_BUFFER.
    if (path.size() >= nSize) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return DWORD(path.size());
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    const std::string path = moduleFile(hModule);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The path is read as UTF-8, and the buffer size and the returned count are in wchar_t units,
    // not bytes.
    const std::wstring wide = QString::fromUtf8(path.c_str()).toStdWString();
    if (wide.size() >= nSize) {
        std::wmemcpy(lpFilename, wide.data(), nSize - 1);
        lpFilename[nSize - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::wmemcpy(lpFilename, wide.c_str(), wide.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return DWORD(wide.size());
}

DWORD GetModuleFileName(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    return GetModuleFileNameA(hModule, lpFilename, nSize);
}

DWORD GetModuleFileName(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    return GetModuleFileNameW(hModule, lpFilename, nSize);
}

BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE *phModule)
{
    if (!phModule) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    // With this flag, lpModuleName is an address inside the module, and the module is the loaded
    // object that dladdr finds containing it.
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info;
        if (!lpModuleName || !::dladdr(lpModuleName, &info) || !info.dli_fbase) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        *phModule = static_cast<HMODULE>(info.dli_fbase);
        return TRUE;
    }
    if (!lpModuleName) {
        Dl_info info;
        // dladdr on this function must succeed before the program base is looked up. The base
        // itself comes from the first object dl_iterate_phdr lists, whose callback returns 1 to
        // stop there.
        if (::dladdr(reinterpret_cast<void *>(&GetModuleHandleExA), &info) && info.dli_fbase) {
            // The program's own base: the first object dl_iterate_phdr lists.
            struct First {
                uintptr_t base = 0;
            } first;
            dl_iterate_phdr(
                [](dl_phdr_info *i, size_t, void *data) {
                    First *f = static_cast<First *>(data);
                    for (int k = 0; k < i->dlpi_phnum; ++k) {
                        if (i->dlpi_phdr[k].p_type == PT_LOAD) {
                            f->base = i->dlpi_addr + i->dlpi_phdr[k].p_vaddr - i->dlpi_phdr[k].p_offset;
                            break;
                        }
                    }
                    return 1;
                },
                &first);
            *phModule = reinterpret_cast<HMODULE>(first.base);
            return first.base ? TRUE : FALSE;
        }
        return FALSE;
    }
    // RTLD_NOLOAD only finds a module that is already loaded and never loads one. dlclose drops
    // the reference this dlopen took, after dlinfo has read the link map.
    void *handle = ::dlopen(lpModuleName, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    link_map *map = nullptr;
    ::dlinfo(handle, RTLD_DI_LINKMAP, &map);
    ::dlclose(handle);
    if (!map) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    Dl_info info;
    // l_ld points into the module's dynamic section, so dladdr on it yields the module's base.
    if (map->l_ld && ::dladdr(map->l_ld, &info) && info.dli_fbase) {
        *phModule = static_cast<HMODULE>(info.dli_fbase);
        return TRUE;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName)
{
    HMODULE module = nullptr;
    // The result is ignored; module stays null when the lookup fails.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, lpModuleName, &module);
    return module;
}

ULONGLONG GetTickCount64()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds from the monotonic clock: 12 s and 345678901 ns give 12345.
    return ULONGLONG(ts.tv_sec) * 1000u + ULONGLONG(ts.tv_nsec / 1000000);
}

DWORD GetTickCount()
{
    // Truncated to 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days.
    return DWORD(GetTickCount64());
}

void Sleep(DWORD dwMilliseconds)
{
    timespec ts;
    ts.tv_sec = time_t(dwMilliseconds / 1000);
    ts.tv_nsec = long(dwMilliseconds % 1000) * 1000000L;
    // nanosleep writes the time left back into ts, so after a signal the loop sleeps only the
    // remainder. 1500 ms is 1 s plus 500000000 ns.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

HANDLE GetCurrentProcess()
{
    // The pseudo handle -1 stands for the calling process, the only one TerminateProcess accepts.
    return reinterpret_cast<HANDLE>(intptr_t(-1));
}

DWORD GetCurrentProcessId()
{
    return DWORD(::getpid());
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode)
{
    if (hProcess != GetCurrentProcess()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // No exit handlers run: the message port and the windows it published go
    // first, as at a normal exit.
    win32rt::removeOwnEntries();
    ::_exit(int(uExitCode));
}

DWORD GetFileAttributesA(LPCSTR lpFileName)
{
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    const QByteArray path = QFile::encodeName(Win32InputPath(QString::fromUtf8(lpFileName)));
    struct stat st;
    if (::stat(path.constData(), &st) != 0) {
        // Only ENOENT maps to file not found; every other stat failure, such as a missing
        // directory on the way, reports path not found.
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    // stat follows symbolic links, and anything other than a directory reports
    // FILE_ATTRIBUTE_NORMAL.
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    return FILE_ATTRIBUTE_NORMAL;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName)
{
    const QByteArray path = win32text::utf8(lpFileName);
    // A null name stays null, so the A call reports ERROR_INVALID_PARAMETER.
    return GetFileAttributesA(lpFileName ? path.constData() : nullptr);
}

DWORD GetFileAttributes(LPCSTR lpFileName)
{
    return GetFileAttributesA(lpFileName);
}

DWORD GetFileAttributes(LPCWSTR lpFileName)
{
    return GetFileAttributesW(lpFileName);
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES)
{
    if (!lpPathName || !*lpPathName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    const QByteArray path = QFile::encodeName(Win32InputPath(QString::fromUtf8(lpPathName)));
    // The security attributes are ignored; the directory gets 0777 less the umask.
    if (::mkdir(path.constData(), 0777) != 0) {
        // EEXIST and EACCES keep their meaning; every other mkdir failure reports path not found.
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS
                                     : errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES sa)
{
    const QByteArray path = win32text::utf8(lpPathName);
    // A null name stays null, so the A call reports ERROR_PATH_NOT_FOUND.
    return CreateDirectoryA(lpPathName ? path.constData() : nullptr, sa);
}

BOOL CreateDirectory(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES sa)
{
    return CreateDirectoryA(lpPathName, sa);
}

BOOL CreateDirectory(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES sa)
{
    return CreateDirectoryW(lpPathName, sa);
}
