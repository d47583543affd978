// A second console for the shared-list tests, in its own process and data folder: connects, opens a
// server list through the list operations, adds one tab and saves, as an operator at another desk.
// Usage: shared_list_peer HOST CODE SERVERPATH TABNAME. Exit code 0 when the upload succeeded.

#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "sites/SiteData.h"
#include "storage/InetServ.h"
#include "storage/ListDocument.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <cstdio>

namespace {
class CPeerWindow : public QObject
{
    Q_OBJECT
public:
    int loaded = -1;
public slots:
    void OnInetFileMessage(int code, qint64)
    {
        if (code == CInetFile::kMessageEnded)
            loaded = LoadList();
    }
};

class CPeerHooks : public CListDocumentHooks
{
public:
    CPeerWindow *window = nullptr;
    QObject *DownloadNotifyWindow() override { return window; }
    void ShowListPath(const QString &) override {}
    void ClearListPath() override {}
    void StartShutdownTimer() override {}
    void StopShutdownTimer() override {}
    void SetSyncTimer(int) override {}
    void ShowError(const QString &key, const QString &, const QString &) override
    {
        std::fprintf(stderr, "error %s\n", qPrintable(key));
    }
};
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return 1;
    AppPaths::CreateFolderPath(AppPaths::TempFolder());
    LoadSettings();
    LoadLanguage();
    CPeerWindow window;
    CPeerHooks hooks;
    hooks.window = &window;
    SetListDocumentHooks(&hooks);
    TheInetServ().SetTimeout(20000);

    if (!TheInetServ().ConnectServer(args[1], args[2]))
        return 2;
    if (OpenList(args[3]) != 1)
        return 3;
    const QDeadlineTimer deadline(30000);
    while (window.loaded < 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    if (window.loaded != 1)
        return 4;
    const QString before = TheData().fileStamp;
    if (TheData().AddModel(args[4]) < 0 || SaveList() != 1)
        return 5;
    return TheData().fileStamp != before ? 0 : 6;
}

#include "shared_list_peer.moc"
