#include "app/MainApp.h"

int main(int argc, char **argv)
{
    int code = 0;
    QString program;
    QStringList arguments;
    bool restart = false;
    {
        CMainApp app(argc, argv);
        if (!app.InitInstance())
            return app.startExitCode(); // 0: another copy runs and has been brought forward
        code = app.exec();
        restart = app.restartRequested();
        program = QCoreApplication::applicationFilePath();
        arguments = CMainApp::RestartArguments(QCoreApplication::arguments());
    }
    // The application, its instance lock and its sockets are gone: the new run takes them over.
    if (restart && !RestartProgram(program, arguments))
        return 1;
    return code;
}
