// Stand-in for the Windows taskkill program: ends the current user's
// processes by exact image name (/im NAME) or by process id (/pid N).
// /f ends them at once (SIGKILL), otherwise they are asked to end (SIGTERM).
// Never runs a shell; names other than [A-Za-z0-9._-]+ are refused.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "ProcessTable.h"
#include "ToolOptions.h"

namespace {

int usage(const std::string &bad)
{
    std::printf("ERROR: Invalid argument/option - '%s'.\nType \"TASKKILL /?\" for usage.\n", bad.c_str());
    return 1;
}

}

int main(int argc, char **argv)
{
    std::vector<std::string> images;
    std::vector<std::string> pids;
    bool force = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (OptionIs(arg, "im") && i + 1 < argc) {
            images.push_back(argv[++i]);
        } else if (OptionIs(arg, "pid") && i + 1 < argc) {
            pids.push_back(argv[++i]);
        } else if (OptionIs(arg, "f")) {
            force = true;
        } else if (OptionIs(arg, "t")) {
            // The tree option: children are not followed here.
        } else if (OptionIs(arg, "?")) {
            std::printf("TASKKILL [/F] [/T] { [/PID processid | /IM imagename] }\n");
            return 0;
        } else {
            return usage(arg);
        }
    }
    if (images.empty() && pids.empty())
        return usage("");
    for (const std::string &name : images) {
        if (!IsSafeImageName(name)) {
            std::printf("ERROR: The image name \"%s\" is not valid.\n", name.c_str());
            return 1;
        }
    }

    const int sig = force ? SIGKILL : SIGTERM;
    QList<ProcessEntry> processes = ProcessTable::ofThisUser();
    // Kernel threads have no program and no command line.
    processes.erase(std::remove_if(processes.begin(), processes.end(),
                                   [](const ProcessEntry &p) { return p.imageName().isEmpty(); }),
                    processes.end());
    int status = 0;
    auto end = [&](const ProcessEntry &p, const std::string &image) {
        // The very process listed: one that took over its id since is left alone.
        if (!OwnProcess::hold(p).signal(sig)) {
            std::printf("ERROR: The process with PID %d could not be terminated.\n", int(p.pid));
            status = 1;
        } else if (force) {
            std::printf("SUCCESS: The process \"%s\" with PID %d has been terminated.\n", image.c_str(), int(p.pid));
        } else {
            std::printf("SUCCESS: Sent termination signal to the process \"%s\" with PID %d.\n", image.c_str(),
                        int(p.pid));
        }
    };
    for (const std::string &name : images) {
        bool found = false;
        for (const ProcessEntry &p : processes) {
            if (ImageMatches(p, name)) {
                found = true;
                end(p, name);
            }
        }
        if (!found) {
            std::printf("ERROR: The process \"%s\" not found.\n", name.c_str());
            status = 128;
        }
    }
    for (const std::string &text : pids) {
        pid_t pid = 0;
        const ProcessEntry *match = nullptr;
        if (ParsePid(text, &pid)) {
            for (const ProcessEntry &p : processes) {
                if (p.pid == pid)
                    match = &p;
            }
        }
        if (!match) {
            std::printf("ERROR: The process \"%s\" not found.\n", text.c_str());
            status = 128;
            continue;
        }
        end(*match, match->imageName().toStdString());
    }
    std::fflush(stdout);
    return status;
}
