// Stands in for a program the self-replacement program waits for and starts
// again: with "wait" it stays until ended (with "wait undumpable", as a process
// that is not dumpable, whose /proc files belong to root); without, it notes
// its start in the file named by FAKE_PROGRAM_MARKER and ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "wait") == 0) {
        if (argc > 2 && std::strcmp(argv[2], "undumpable") == 0)
            prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        sleep(120);
        return 0;
    }
    if (const char *pszMarker = std::getenv("FAKE_PROGRAM_MARKER")) {
        if (FILE *f = std::fopen(pszMarker, "a")) {
            std::fprintf(f, "started\n");
            std::fclose(f);
        }
    }
    return 0;
}
