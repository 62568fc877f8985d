// A stand-in for the program's main() without windows: it runs the real start routine and, in place of the
// login window, reports "running" and waits until its stdin closes. The first argument is the run environment.
#include "app/AppMessageBox.h"
#include "app/vornConfig.h"
#include "app/vornNotify.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (argc > 1)
        theConfig.m_strRunEnv = argv[1];
    SetMessageBoxHandler([](std::string_view strText) {
        printf("box:%.*s\n", static_cast<int>(strText.size()), strText.data());
        fflush(stdout);
    });
    theApp.InitInstance([] {
        printf("running\n");
        fflush(stdout);
        char c;
        while (read(0, &c, 1) > 0) {
        }
    });
    return 0;
}
