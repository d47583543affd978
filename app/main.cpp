#include "app/MainApp.h"

int main(int argc, char **argv)
{
    CMainApp app(argc, argv);
    if (!app.InitInstance())
        return 0; // another copy runs: it has been brought forward
    return app.exec();
}
