// The settings' rules at configure time: `settings-judge NAME=VALUE...`
// judges each value by the programs' own rules (settings.cpp), so that the
// build's checks and the programs' are one table. Exit status 0 when every
// value is good; 1 after one line on standard error for the first refused
// one ("NAME 'VALUE' is refused: REASON"); 2 for an argument that is no
// NAME=VALUE.
#include "settings.h"

#include <stdio.h>
#include <string.h>

#include <string>

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const char *eq = strchr(argv[i], '=');
        if (!eq) {
            fprintf(stderr, "settings-judge: '%s' is no NAME=VALUE\n", argv[i]);
            return 2;
        }
        std::string name(argv[i], (size_t)(eq - argv[i]));
        const char *reason = settings_refused(name.c_str(), eq + 1);
        if (reason) {
            fprintf(stderr, "%s '%s' is refused: %s\n", name.c_str(), eq + 1, reason);
            return 1;
        }
    }
    return 0;
}
