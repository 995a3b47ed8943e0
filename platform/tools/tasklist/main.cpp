// Stand-in for the Windows tasklist program: lists the current user's
// processes in the Windows table form. Options: /NH (no header),
// /FI "imagename eq NAME" or /FI "pid eq N". Never runs a shell.

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <QFile>

#include "ProcessTable.h"
#include "ToolOptions.h"

namespace {

// Lists processes as rows of a fixed-width table. The options are read first, and each /FI text
// becomes a Filter holding a lowercased key and a value. A process is kept only if it passes every
// filter, and an imagename filter also replaces the printed image name with the filter's value.
// Memory comes from /proc/<pid>/statm and is printed in kilobytes with thousands separators.
struct Filter {
    std::string key;
    std::string value;
};

std::string lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool parseFilter(const std::string &text, Filter *f)
{
    std::istringstream in(text);
    std::string key, op, value, rest;
    // Exactly three words are required: "pid eq 42" passes, while "pid eq" and "pid eq 42 x" fail.
    if (!(in >> key >> op >> value) || (in >> rest))
        return false;
    f->key = lower(key);
    f->value = value;
    if (lower(op) != "eq")
        return false;
    if (f->key == "imagename")
        return IsSafeImageName(value);
    pid_t pid = 0;
    // Any key other than imagename or pid fails; a pid value must be a positive number of at most
    // nine digits.
    return f->key == "pid" && ParsePid(value, &pid);
}

long residentKb(qint64 pid)
{
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // simplified() drops the trailing newline, so the second field is the resident page count; a
    // missing field gives 0.
    const QList<QByteArray> pages = statm.readAll().simplified().split(' ');
    return pages.value(1).toLong() * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::string memory(long kb)
{
    std::string digits = std::to_string(kb);
    // Commas go in every three digits from the right: 1234567 gives "1,234,567 K", and numbers
    // below 1000 get none.
    for (int i = int(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(size_t(i), ",");
    return digits + " K";
}

}

int main(int argc, char **argv)
{
    bool header = true;
    std::vector<Filter> filters;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (OptionIs(arg, "nh")) {
            header = false;
        } else if (OptionIs(arg, "fi") && i + 1 < argc) {
            std::string text = argv[++i];
            // The filter split into words by a caller that did not quote it.
            if (text.find(' ') == std::string::npos && i + 2 < argc && argv[i + 1][0] != '/' && argv[i + 1][0] != '-') {
                text += std::string(" ") + argv[i + 1] + " " + argv[i + 2];
                i += 2;
            }
            Filter f;
            if (!parseFilter(text, &f)) {
                std::printf("ERROR: The search filter cannot be recognized.\n");
                return 1;
            }
            filters.push_back(f);
        } else if (OptionIs(arg, "fo") && i + 1 < argc) {
            ++i; // only the table form is written
        } else if (OptionIs(arg, "?")) {
            std::printf("TASKLIST [/FI filter] [/NH]\n");
            return 0;
        } else {
            std::printf("ERROR: Invalid argument/option - '%s'.\nType \"TASKLIST /?\" for usage.\n", arg.c_str());
            return 1;
        }
    }

    std::vector<std::pair<std::string, ProcessEntry>> rows;
    for (const ProcessEntry &p : ProcessTable::ofThisUser()) {
        std::string image = p.imageName().toStdString();
        if (image.empty())
            continue; // a kernel thread
        bool keep = true;
        for (const Filter &f : filters) {
            if (f.key == "imagename") {
                // With several imagename filters all must match, and the last of them names the
                // row.
                keep = keep && ImageMatches(p, f.value);
                if (keep)
                    image = f.value;
            } else {
                pid_t pid = 0;
                // The value was already checked in parseFilter; it is parsed again here for each
                // process.
                keep = keep && ParsePid(f.value, &pid) && pid == p.pid;
            }
        }
        if (keep)
            rows.emplace_back(image, p);
    }
    if (rows.empty()) {
        std::printf("INFO: No tasks are running which match the specified criteria.\n");
        return 0;
    }
    std::printf("\n");
    if (header) {
        std::printf("%-25s %8s %-16s %11s %12s\n", "Image Name", "PID", "Session Name", "Session#", "Mem Usage");
        std::printf("========================= ======== ================ =========== ============\n");
    }
    // The session name and number are fixed values; no session is read from the system.
    for (const auto &row : rows)
        std::printf("%-25s %8d %-16s %11d %12s\n", row.first.c_str(), int(row.second.pid), "Console", 1,
                    memory(residentKb(row.second.pid)).c_str());
    return 0;
}
