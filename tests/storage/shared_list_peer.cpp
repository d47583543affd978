// A second console for the shared-list tests, in its own process and data folder: connects, opens a
// server list through the list operations and makes edits, as an operator at another desk.
// Usage: shared_list_peer HOST CODE SERVERPATH EDIT...
//   EDIT: addTab:NAME, addSite:TAB/GROUP/SITE@ADDR, setAddr:TAB/GROUP/SITE@ADDR, removeSite:TAB/GROUP/SITE
// Exit code 0 when every edit was saved on the server.

#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "sites/SiteData.h"
#include "storage/InetServ.h"
#include "storage/ListDocument.h"
#include "storage/ListEditor.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <cstdio>

namespace {
// Receives the download's messages. It stays at -1 until the end message comes, then holds what
// LoadList returned, which main polls for.
class CPeerWindow : public QObject
{
    Q_OBJECT
public:
    int loaded = -1;
public slots:
    void OnInetFileMessage(int code, qint64)
    {
        // Progress messages are ignored; only the end message loads the downloaded list.
        if (code == CInetFile::kMessageEnded)
            loaded = LoadList();
    }
};

// Only two hooks do anything: download messages go to the window, and errors go to stderr by their
// key. The path, timer and shutdown hooks do nothing, since this process shows nothing.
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

// Exit codes: 1 for too few arguments or an edit it cannot parse, 2 when it cannot connect, 3 when
// OpenList does not return 1, 4 when the list is not loaded within 30 s, 5 when an edit is not
// saved.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return 1;
    AppPaths::CreateFolderPath(AppPaths::TempFolder());
    LoadSettings();
    LoadLanguage();
    CPeerWindow window;
    CPeerHooks hooks;
    hooks.window = &window;
    // Installed before OpenList, so the download it starts reports to this window.
    SetListDocumentHooks(&hooks);
    TheInetServ().SetTimeout(20000);

    if (!TheInetServ().ConnectServer(args[1], args[2]))
        return 2;
    if (OpenList(args[3]) != 1)
        return 3;
    const QDeadlineTimer deadline(30000);
    // Runs the event loop so the posted end message reaches the window, for at most 30 s.
    while (window.loaded < 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    if (window.loaded != 1)
        return 4;
    for (const QString &item : args.mid(4)) {
        const QString kind = item.section(u':', 0, 0);
        // Everything after the first colon, so an address that holds colons stays whole. For
        // example, "setAddr:T/G/S@h:1" gives the path T, G, S and the address "h:1".
        const QString what = item.section(u':', 1);
        const QStringList path = what.section(u'@', 0, 0).split(u'/');
        ListEdit edit;
        if (kind == QLatin1String("addTab")) {
            // The whole text after the colon is the tab name, with any slash or at sign in it.
            edit = ListEdit::addTab(what);
        } else if (path.size() == 3 && kind == QLatin1String("addSite")) {
            SiteRecord site;
            site.name = path[2];
            site.addr = what.section(u'@', 1);
            edit = ListEdit::addSite(path[0], path[1], site);
        } else if (path.size() == 3 && kind == QLatin1String("setAddr")) {
            edit = ListEdit::setSite(path[0], path[1], path[2]);
            edit.addr = what.section(u'@', 1);
        } else if (path.size() == 3 && kind == QLatin1String("removeSite")) {
            edit = ListEdit::removeSite(path[0], path[1], path[2]);
        } else {
            return 1;
        }
        EditOutcome outcome;
        // The outcome is read as soon as Submit returns, so only a result handed to the callback
        // before then can count as saved.
        TheListEditor().Submit(edit, EditOrigin::Script, [&outcome](const EditOutcome &o) { outcome = o; });
        if (outcome.code != EditOutcome::Code::Saved) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(item), qPrintable(outcome.message));
            return 5;
        }
    }
    return 0;
}

#include "shared_list_peer.moc"
