// log [-p PRIORITY] [-t TAG] MESSAGE...: writes one record to the log.
#include <android/log.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    int prio = ANDROID_LOG_INFO;
    const char* tag = "log";
    int opt;
    while ((opt = getopt(argc, argv, "p:t:")) != -1) {
        switch (opt) {
            case 'p': {
                // The order follows the Android priorities, which rise by one from verbose, so a
                // position is an offset: "e" is at 4, and 2 + 4 = 6 is ANDROID_LOG_ERROR.
                static const char kLetters[] = "vdiwef";
                const char* p = strchr(kLetters, tolower(static_cast<unsigned char>(optarg[0])));
                // strchr also finds the ending zero, so an empty argument gives a non-null p and
                // needs its own test; a second character is refused too.
                if (p == nullptr || optarg[0] == '\0' || optarg[1] != '\0') {
                    fprintf(stderr, "log: unknown priority '%s'\n", optarg);
                    return 1;
                }
                prio = ANDROID_LOG_VERBOSE + static_cast<int>(p - kLetters);
                break;
            }
            case 't': tag = optarg; break;
            default: fprintf(stderr, "usage: log [-p v|d|i|w|e|f] [-t TAG] MESSAGE\n"); return 1;
        }
    }
    if (optind >= argc) {
        fprintf(stderr, "usage: log [-p v|d|i|w|e|f] [-t TAG] MESSAGE\n");
        return 1;
    }
    std::string msg;
    // The shell has already split the message into words, so they are joined again with single
    // blanks.
    for (int i = optind; i < argc; i++) {
        if (i > optind) msg += ' ';
        msg += argv[i];
    }
    __android_log_write(prio, tag, msg.c_str());
    return 0;
}
