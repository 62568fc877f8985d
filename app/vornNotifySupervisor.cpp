// The supervisor of the program (app/CrashSupervisor.h). Started by the program itself, never by users:
//   vornNotifySupervisor <absolute path of the program> [the program's arguments...]
#include "app/CrashSupervisor.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc < 2 || argv[1][0] != '/') {
        fputs("vornNotifySupervisor: started by vornNotify with the program's absolute path\n", stderr);
        return 2;
    }
    return SuperviseProgram(argv + 1);
}
