/*
 * Checks image names, option words and pid text for the taskkill and tasklist tools before any
 * process is looked up, and matches an entry against an image name by comparing file names through
 * QFileInfo.
 */
#include "ToolOptions.h"

#include <QFileInfo>

#include <cctype>
#include <cstdlib>

#include "ProcessTable.h"

bool ImageMatches(const ProcessEntry &entry, const std::string &name)
{
    const QString wanted = QString::fromStdString(name);
    return !wanted.isEmpty()
           && (QFileInfo(entry.program).fileName() == wanted || QFileInfo(entry.firstArgument).fileName() == wanted);
}

bool IsSafeImageName(const std::string &name)
{
    // Rejects "." and ".." and any character outside letters, digits, dot, underscore and hyphen,
    // so no slash, space or wildcard can pass.
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name) {
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    }
    return true;
}

bool OptionIs(const std::string &arg, const char *name)
{
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-'))
        return false;
    const std::string word = arg.substr(1);
    size_t i = 0;
    for (; name[i]; ++i) {
        if (i >= word.size() || std::tolower(static_cast<unsigned char>(word[i])) != name[i])
            return false;
    }
    return i == word.size();
}

bool ParsePid(const std::string &text, pid_t *pid)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (unsigned char c : text) {
        if (!std::isdigit(c))
            return false;
    }
    *pid = pid_t(std::strtol(text.c_str(), nullptr, 10));
    return *pid > 0;
}
