// A console that chooses Korean as soon as its window is up and answers the question itself; it runs
// as the console's own main does, with the console (the first argument) as the program that takes
// its place. Built under the console's name, so that it has the console's data folder,
// lock and socket; the language files are the console's.

#include "app/CommandIds.h"
#include "app/MainApp.h"
#include "app/MainFrm.h"
#include "settings/AppPaths.h"

#include <QFileInfo>
#include <QTimer>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const QString console = QString::fromLocal8Bit(argv[1]);
    std::vector<char *> args{argv[0]};
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    int count = int(args.size());
    AppPaths::SetLanguageFolder(QFileInfo(console).absolutePath() + QStringLiteral("/language/manager/"));
    return RunConsole(count, args.data(), [](CMainApp &app) {
        CMainFrm *frame = app.mainFrame();
        frame->SetLanguageConfirm([](const QString &, const QString &) { return true; });
        QTimer::singleShot(200, frame, [frame] {
            const int korean = int(frame->languageNames().indexOf(QStringLiteral("Korean")));
            if (korean >= 0)
                frame->OnCommand(Cmd::LanguageFirst + korean);
        });
    }, console);
}
