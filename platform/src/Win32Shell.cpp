// ShellExecute and the conventions helpers of Win32Port.h.

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include "Scribo.h"
#include "Win32Text.h"
#include "windows.h"

#ifndef VELORN_DIST_DIR
// Empty by default; Win32SystemProgram skips empty folders.
#define VELORN_DIST_DIR ""
#endif

namespace {

// ShellExecute status codes travel in the HINSTANCE; 42 is the success value used throughout,
// above 32 as ShellExecute's callers expect.
HINSTANCE shellResult(intptr_t code)
{
    return reinterpret_cast<HINSTANCE>(code);
}

// Inside the program folder, after every link is resolved.
bool insideProgramFolder(const QString &canonicalFile)
{
    // The appended '/' keeps "/opt/app2/x" from matching the folder "/opt/app"; when the folder
    // cannot be resolved, nothing is allowed.
    const QString dir = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    return !dir.isEmpty() && canonicalFile.startsWith(dir + QLatin1Char('/'));
}

// The program rules of ShellExecute's "open": only a program inside the
// program folder, its parameter text split as Windows does, no shell.
HINSTANCE startProgram(const QFileInfo &info, const QString &parameters, const QString &workDir,
                       const QProcessEnvironment &environment, int inheritedFd = -1, qint64 *pid = nullptr)
{
    // Resolved first, so a link inside the folder that points to a program outside it is refused.
    const QString canonical = info.canonicalFilePath();
    if (!insideProgramFolder(canonical)) {
        SCRIBO_LOG(5, "Win32", "ShellExecute refused %s: not inside the program folder", qPrintable(canonical));
        return shellResult(SE_ERR_ACCESSDENIED);
    }
    // The parameters become separate arguments and no shell reads them; a start failure returns
    // the same code as a refusal.
    if (!Win32StartDetached(canonical, Win32SplitCommandLine(parameters), workDir, environment, pid, inheritedFd)) {
        SCRIBO_LOG(5, "Win32", "ShellExecute could not start %s", qPrintable(canonical));
        return shellResult(SE_ERR_ACCESSDENIED);
    }
    return shellResult(42);
}

HINSTANCE shellExecute(const QString &operation, const QString &file, const QString &parameters,
                       const QString &directory)
{
    // An empty verb counts as "open".
    if (!operation.isEmpty() && operation.compare(QLatin1String("open"), Qt::CaseInsensitive) != 0) {
        SCRIBO_LOG(5, "Win32", "ShellExecute verb %s is not supported", qPrintable(operation));
        return shellResult(SE_ERR_NOASSOC);
    }
    QString target = file;
    const QUrl url(file);
    // A scheme of fewer than two characters (none, or a single letter) is taken as a path, not a
    // URL.
    const bool isLocalPath = file.startsWith(QLatin1Char('/')) || file.startsWith(QLatin1Char('\\')) ||
                             file.startsWith(QLatin1Char('.')) || url.scheme().size() < 2;
    // Other URLs, such as https ones, go to the desktop's handler; an invalid URL or a refused
    // open gives SE_ERR_NOASSOC.
    if (!isLocalPath && url.scheme() != QLatin1String("file")) {
        if (!url.isValid() || !QDesktopServices::openUrl(url))
            return shellResult(SE_ERR_NOASSOC);
        return shellResult(42);
    }
    if (!isLocalPath)
        target = url.toLocalFile();
    target = Win32InputPath(target);
    // A relative target is joined to the directory; without a directory, QFileInfo resolves it
    // against the current folder.
    if (!directory.isEmpty() && QDir::isRelativePath(target))
        target = Win32InputPath(directory) + QLatin1Char('/') + target;
    const QFileInfo info(target);
    if (!info.exists()) {
        SCRIBO_LOG(5, "Win32", "ShellExecute target %s does not exist", qPrintable(target));
        return shellResult(SE_ERR_FNF);
    }
    // Folders go to the desktop's handler and are never started.
    if (info.isDir())
        return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath())) ? shellResult(42)
                                                                                    : shellResult(SE_ERR_NOASSOC);
    // Documents are refused rather than opened with an associated application.
    if (!info.isExecutable()) {
        SCRIBO_LOG(5, "Win32", "ShellExecute target %s is not a program", qPrintable(target));
        return shellResult(SE_ERR_NOASSOC);
    }
    const QString workDir = directory.isEmpty() ? QString() : Win32InputPath(directory);
    // An empty environment makes Win32StartDetached pass this process's own environment on.
    return startProgram(info, parameters, workDir, QProcessEnvironment());
}

}

// Same folder rule as ShellExecute. With no working directory, the child stays in ours, and the
// result is compared with the success code.
bool Win32OpenProgram(const QString &program, const QString &parameters, const QProcessEnvironment &environment,
                      int inheritedFd, qint64 *pid)
{
    if (pid)
        *pid = 0;
    const QFileInfo info(Win32InputPath(program));
    if (!info.isFile() || !info.isExecutable()) {
        SCRIBO_LOG(5, "Win32", "%s is not a program", qPrintable(program));
        return false;
    }
    return startProgram(info, parameters, QString(), environment, inheritedFd, pid) == shellResult(42);
}

// Only backslashes change; a drive letter such as "C:" is left in place.
QString Win32InputPath(const QString &path)
{
    QString out = path;
    return out.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

std::string Win32InputPath(const std::string &path)
{
    std::string out = path;
    for (char &c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

// Follows the Windows runtime's argument rules: spaces and tabs split outside quotes, quotes
// group, and backslashes are literal unless a quote follows them.
QStringList Win32SplitCommandLine(const QString &commandLine)
{
    QStringList args;
    QString current;
    bool inQuotes = false;
    bool haveArg = false;
    const int n = commandLine.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = commandLine.at(i);
        if (c == QLatin1Char('\\')) {
            int slashes = 0;
            while (i < n && commandLine.at(i) == QLatin1Char('\\')) {
                ++slashes;
                ++i;
            }
            if (i < n && commandLine.at(i) == QLatin1Char('"')) {
                // 2n backslashes before a quote give n and the quote toggles quoting; 2n+1 give n
                // and a literal quote, so a\\\"b becomes a\"b.
                current += QString(slashes / 2, QLatin1Char('\\'));
                if (slashes % 2) {
                    current += QLatin1Char('"');
                } else {
                    inQuotes = !inQuotes;
                }
            } else {
                current += QString(slashes, QLatin1Char('\\'));
                // Steps back so that the loop's ++i lands on the character after the backslashes.
                --i;
            }
            haveArg = true;
        } else if (c == QLatin1Char('"')) {
            // "" inside quotes is a literal quote, as the Windows runtime reads it.
            if (inQuotes && i + 1 < n && commandLine.at(i + 1) == QLatin1Char('"')) {
                current += QLatin1Char('"');
                ++i;
            } else {
                inQuotes = !inQuotes;
            }
            // Marking an argument here makes `x "" y` give three arguments, the middle one empty.
            haveArg = true;
        } else if ((c == QLatin1Char(' ') || c == QLatin1Char('\t')) && !inQuotes) {
            // Runs of spaces add nothing, because haveArg is false after the first one.
            if (haveArg)
                args << current;
            current.clear();
            haveArg = false;
        } else {
            current += c;
            haveArg = true;
        }
    }
    if (haveArg)
        args << current;
    return args;
}

bool Win32IsSafeImageName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]+$"));
    // Only letters, digits, '.', '_' and '-', so no slashes; "." and ".." are rejected by name.
    return pattern.match(name).hasMatch() && name != QLatin1String(".") && name != QLatin1String("..");
}

bool Win32RedirectAllowed(const QUrl &from, const QUrl &to)
{
    const QString strTo = to.scheme().toLower();
    if (strTo != QLatin1String("https") && strTo != QLatin1String("http"))
        return false;
    // Only http or https targets; a redirect from https must stay https, while http may go to
    // either.
    return from.scheme().toLower() != QLatin1String("https") || strTo == QLatin1String("https");
}

QString Win32SystemProgram(const QString &name)
{
    // A name that fails the check is returned unchanged and never searched for.
    if (!Win32IsSafeImageName(name))
        return name;
    QStringList dirs;
    if (QCoreApplication::instance()) {
        QDir dir(QCoreApplication::applicationDirPath());
        // Searches the program's folder and up to three folders above it, stopping early at the
        // root; the environment folder and the built-in one come after.
        for (int up = 0; up < 4; ++up) {
            dirs << dir.absolutePath();
            if (!dir.cdUp())
                break;
        }
    }
    const QByteArray dist = qgetenv("VELORN_DIST_DIR");
    if (!dist.isEmpty())
        dirs << QString::fromLocal8Bit(dist);
    dirs << QStringLiteral(VELORN_DIST_DIR);
    for (const QString &dir : dirs) {
        if (dir.isEmpty())
            continue;
        const QFileInfo candidate(dir + QLatin1Char('/') + name);
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    // Not found: the bare name comes back, for a later search-path lookup.
    return name;
}

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory, INT)
{
    // A null file gives SE_ERR_FNF; the window and the show command are ignored.
    if (!lpFile)
        return shellResult(SE_ERR_FNF);
    return shellExecute(win32text::fromUtf8(lpOperation), win32text::fromUtf8(lpFile),
                        win32text::fromUtf8(lpParameters), win32text::fromUtf8(lpDirectory));
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory, INT)
{
    if (!lpFile)
        return shellResult(SE_ERR_FNF);
    return shellExecute(win32text::fromWide(lpOperation), win32text::fromWide(lpFile),
                        win32text::fromWide(lpParameters), win32text::fromWide(lpDirectory));
}

HINSTANCE ShellExecute(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                       INT nShowCmd)
{
    return ShellExecuteA(hwnd, lpOperation, lpFile, lpParameters, lpDirectory, nShowCmd);
}

HINSTANCE ShellExecute(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                       INT nShowCmd)
{
    return ShellExecuteW(hwnd, lpOperation, lpFile, lpParameters, lpDirectory, nShowCmd);
}
