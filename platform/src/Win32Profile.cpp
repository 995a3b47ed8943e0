// WritePrivateProfileString: edits one line of an INI file and keeps the rest
// of the file as it was (comments, order, other sections).

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QString>
#include <QStringList>

#include "SafeWrite.h"
#include "Win32Text.h"
#include "windows.h"

namespace {

// The name is the text between the leading '[' and the first ']', trimmed, so "  [ Main ] ;x"
// yields "Main"; anything after that ']' is ignored.
bool isSectionLine(const QString &line, QString *name)
{
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')) || !t.contains(QLatin1Char(']')))
        return false;
    *name = t.mid(1, t.indexOf(QLatin1Char(']')) - 1).trimmed();
    return true;
}

bool isKeyLine(const QString &line, const QString &key)
{
    // eq > 0 means a line that starts with '=' is never a key line; the key is trimmed and
    // compared case-insensitively, so " Size = 3" matches "size".
    const int eq = line.indexOf(QLatin1Char('='));
    return eq > 0 && line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0;
}

// A null key deletes the whole section and a null value deletes the key; otherwise the key is set
// or added. A file that cannot be read counts as empty.
BOOL writeProfile(const QString *section, const QString *key, const QString *value, const QString *file)
{
    if (!section || !file || file->isEmpty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const QString path = Win32InputPath(*file);
    QStringList lines;
    // New files get CRLF; an existing file keeps LF only when it has LF but no CRLF anywhere.
    QString eol = QStringLiteral("\r\n");
    {
        QFile in(path);
        if (in.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromUtf8(in.readAll());
            if (!text.contains(QLatin1String("\r\n")) && text.contains(QLatin1Char('\n')))
                eol = QStringLiteral("\n");
            lines = text.split(QRegExp(QStringLiteral("\r?\n")));
            // Drops the empty piece after the final newline so that rewriting adds no blank line.
            if (!lines.isEmpty() && lines.last().isEmpty())
                lines.removeLast();
        }
    }

    int sectionStart = -1;
    // Only the first section with the name is edited; later sections of the same name are left
    // alone.
    int sectionEnd = lines.size();
    for (int i = 0; i < lines.size(); ++i) {
        QString name;
        if (!isSectionLine(lines.at(i), &name))
            continue;
        // The section ends at the next header after the one found, or at the end of the file.
        if (sectionStart >= 0) {
            sectionEnd = i;
            break;
        }
        if (name.compare(*section, Qt::CaseInsensitive) == 0)
            sectionStart = i;
    }

    if (!key) {
        // Removes the header and every line up to the next header, comments included.
        if (sectionStart >= 0)
            lines.erase(lines.begin() + sectionStart, lines.begin() + sectionEnd);
    } else if (sectionStart < 0) {
        // Deleting from a section that does not exist succeeds without writing the file.
        if (!value)
            return TRUE;
        lines << QLatin1Char('[') + *section + QLatin1Char(']') << *key + QLatin1Char('=') + *value;
    } else {
        int keyLine = -1;
        for (int i = sectionStart + 1; i < sectionEnd; ++i) {
            if (isKeyLine(lines.at(i), *key)) {
                keyLine = i;
                break;
            }
        }
        if (!value) {
            if (keyLine >= 0)
                lines.removeAt(keyLine);
        } else if (keyLine >= 0) {
            lines[keyLine] = *key + QLatin1Char('=') + *value;
        } else {
            // After the last non-empty line of the section.
            int at = sectionEnd;
            while (at > sectionStart + 1 && lines.at(at - 1).trimmed().isEmpty())
                --at;
            lines.insert(at, *key + QLatin1Char('=') + *value);
        }
    }

    // The parent folder is made first, so a write to a new path in a missing folder can still
    // succeed.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray text;
    for (const QString &line : lines)
        text += (line + eol).toUtf8();
    // Every write failure is reported as ERROR_ACCESS_DENIED, whatever the cause.
    if (!SafeWriteFile(path, text)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

template <typename Text, typename Conv>
BOOL writeProfileWith(Text app, Text key, Text value, Text file, Conv conv)
{
    const QString a = conv(app), k = conv(key), v = conv(value), f = conv(file);
    // Whether each pointer is null decides whether writeProfile sees it as absent, which is not
    // the same as empty text.
    return writeProfile(app ? &a : nullptr, key ? &k : nullptr, value ? &v : nullptr, file ? &f : nullptr);
}

}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName)
{
    return writeProfileWith(lpAppName, lpKeyName, lpString, lpFileName,
                            [](LPCSTR s) { return win32text::fromUtf8(s); });
}

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName)
{
    return writeProfileWith(lpAppName, lpKeyName, lpString, lpFileName,
                            [](LPCWSTR s) { return win32text::fromWide(s); });
}

BOOL WritePrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName)
{
    return WritePrivateProfileStringA(lpAppName, lpKeyName, lpString, lpFileName);
}

BOOL WritePrivateProfileString(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName)
{
    return WritePrivateProfileStringW(lpAppName, lpKeyName, lpString, lpFileName);
}
