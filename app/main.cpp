#include "app/MainApp.h"

int main(int argc, char **argv)
{
    CMainApp app(argc, argv);
    if (!app.InitInstance())
        return app.startExitCode(); // 0: another copy runs and has been brought forward
    return app.exec();
}
