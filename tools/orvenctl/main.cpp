// orvenctl: asks the running console of this user for site states and runs site commands through it.
// It never talks to a controller itself. Each subcommand turns its arguments into one request line;
// the console answers with JSON lines, the last one carrying the exit code.
// "export" is the exception: it reads the log folder itself, so it works with no console running.

#include "app/ControlSocket.h"
#include "records/LogExport.h"
#include "settings/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <optional>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace {

// The console's executable name: it names the data folder and so the socket.
const QString kConsoleName = QStringLiteral("OrvenManager");

const char kUsage[] =
    "usage: orvenctl status [--tab T] [--group G] [--site S]\n"
    "       orvenctl system|pc|projector on|off SCOPE [--wait SECONDS]\n"
    "       orvenctl screen|elevation up|down SCOPE [--wait SECONDS]\n"
    "       orvenctl reboot SCOPE [--wait SECONDS]\n"
    "       orvenctl export --from YYYY-MM-DD --to YYYY-MM-DD [--out FILE]\n"
    "       orvenctl tab add --name N | tab rename --tab T --name N | tab remove --tab T\n"
    "       orvenctl group add --tab T --name N | group rename --tab T --group G --name N\n"
    "       orvenctl group remove --tab T --group G\n"
    "       orvenctl site add --tab T --group G --name N --address A [--type Y] [--notes X]\n"
    "       orvenctl site set --tab T --group G --site S [--name N] [--address A] [--type Y] [--notes X]\n"
    "       orvenctl site remove --tab T --group G --site S\n"
    "       orvenctl list [--csv]\n"
    "       orvenctl import FILE [--dry-run] [--remove-missing [--even-with-errors]]\n"
    "       orvenctl alert test\n"
    "SCOPE: --tab T [--group G [--site S]]\n"
    "import --remove-missing removes the sites of the list that no row of FILE names; while FILE has\n"
    "rows with errors (one may mean a site under another name) it imports nothing, unless\n"
    "--even-with-errors is given, and a FILE without a tab, group, site or address column never\n"
    "removes any.\n"
    "exit codes: 0 done, 2 usage or an unreadable import file, 3 no console, 4 no such tab, group or\n"
    "site, 5 not confirmed, 6 export failed, 7 a change or import rows refused, 8 changed but not saved\n"
    "yet, 9 an alert test not sent, 10 the answer was cut short, 11 import --remove-missing refused\n"
    "(FILE has rows with errors or lacks a column; nothing imported)\n";

void Err(const QString &text)
{
    std::fprintf(stderr, "orvenctl: %s\n", qUtf8Printable(text));
}

// A usage error: what was wrong, in one line, without the whole usage.
int UsageError(const QString &what)
{
    Err(what + QStringLiteral("; orvenctl --help shows the usage"));
    return ControlExit::Usage;
}

// "a", "a or b", "a, b or c".
QString Choices(const QStringList &words)
{
    if (words.size() < 2)
        return words.value(0);
    return words.mid(0, words.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") + words.last();
}

using Options = QHash<QString, QString>;

// The "--name value" options after a subcommand's words, each at most once and only those `allowed`
// (names without the dashes). `what` names the subcommand in errors; nullopt with `error` set.
std::optional<Options> ParseOptions(const QStringList &args, const QStringList &allowed, const QString &what, QString &error)
{
    Options o;
    for (int i = 0; i < args.size(); i += 2) {
        const QString &a = args[i];
        const QString key = a.startsWith(QLatin1String("--")) ? a.mid(2) : QString();
        if (key.isEmpty() || !allowed.contains(key)) {
            error = a.startsWith(u'-') ? QStringLiteral("unknown option '%1' for %2").arg(a, what)
                                       : QStringLiteral("unexpected '%1' after %2").arg(a, what);
            return std::nullopt;
        }
        if (o.contains(key)) {
            error = QStringLiteral("%1 is given twice").arg(a);
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error = QStringLiteral("%1 needs a value").arg(a);
            return std::nullopt;
        }
        o.insert(key, args[i + 1]);
    }
    return o;
}

void PutScope(QJsonObject &request, const Options &o)
{
    for (const char *key : {"tab", "group", "site"})
        if (o.contains(QLatin1String(key)))
            request.insert(QLatin1String(key), o.value(QLatin1String(key)));
}

// A subcommand: its word, and how the rest of the arguments become a request (nullopt: `error` says
// what was wrong).
struct Subcommand
{
    QString name;
    std::function<std::optional<QJsonObject>(const QStringList &rest, QString &error)> request;
};

std::optional<QJsonObject> StatusRequest(const QStringList &rest, QString &error)
{
    const auto o = ParseOptions(rest, {"tab", "group", "site"}, QStringLiteral("status"), error);
    if (!o)
        return std::nullopt;
    QJsonObject r{{QStringLiteral("op"), QStringLiteral("status")}};
    PutScope(r, *o);
    return r;
}

// A site command: `words` maps the action word to the console's command id; a single word is implied.
Subcommand SiteCommand(const QString &name, QList<QPair<QString, int>> words)
{
    return {name, [name, words](const QStringList &rest, QString &error) -> std::optional<QJsonObject> {
                QStringList args = rest;
                QString what = name;
                int command = 0;
                if (words.size() == 1) {
                    command = words[0].second;
                } else {
                    QStringList actions;
                    for (const auto &w : words)
                        actions << w.first;
                    if (args.isEmpty() || args[0].startsWith(QLatin1String("--"))) {
                        error = QStringLiteral("%1 needs an action (%2)").arg(name, Choices(actions));
                        return std::nullopt;
                    }
                    const QString action = args.takeFirst();
                    for (const auto &w : words)
                        if (w.first == action)
                            command = w.second;
                    if (!command) {
                        error = QStringLiteral("unknown action '%1' for %2 (%3)").arg(action, name, Choices(actions));
                        return std::nullopt;
                    }
                    what += u' ' + action;
                }
                const auto o = ParseOptions(args, {"tab", "group", "site", "wait"}, what, error);
                if (!o)
                    return std::nullopt;
                // The scope names a tab; a site only within a group.
                if (!o->contains(QStringLiteral("tab"))) {
                    error = QStringLiteral("%1 needs --tab").arg(what);
                    return std::nullopt;
                }
                if (o->contains(QStringLiteral("site")) && !o->contains(QStringLiteral("group"))) {
                    error = QStringLiteral("--site needs --group");
                    return std::nullopt;
                }
                QJsonObject r{{QStringLiteral("op"), QStringLiteral("command")}, {QStringLiteral("command"), command}};
                PutScope(r, *o);
                if (o->contains(QStringLiteral("wait"))) {
                    const QString v = o->value(QStringLiteral("wait"));
                    bool ok = false;
                    const int wait = v.toInt(&ok);
                    if (!ok || wait < 0 || wait > 3600 || v.trimmed() != v || v.startsWith(u'+')) {
                        error = QStringLiteral("--wait takes whole seconds from 0 to 3600, not '%1'").arg(v);
                        return std::nullopt;
                    }
                    r.insert(QStringLiteral("wait"), wait);
                }
                return r;
            }};
}

// An edit of the list: "tab", "group" or "site", then the action and its options, each at most once.
// Which options an edit needs is the console's to say.
Subcommand ListEditCommand(const QString &level, const QStringList &actions)
{
    return {level, [level, actions](const QStringList &rest, QString &error) -> std::optional<QJsonObject> {
                if (rest.isEmpty() || rest[0].startsWith(QLatin1String("--"))) {
                    error = QStringLiteral("%1 needs an action (%2)").arg(level, Choices(actions));
                    return std::nullopt;
                }
                if (!actions.contains(rest[0])) {
                    error = QStringLiteral("unknown action '%1' for %2 (%3)").arg(rest[0], level, Choices(actions));
                    return std::nullopt;
                }
                const auto o = ParseOptions(rest.mid(1), {"tab", "group", "site", "name", "address", "type", "notes"},
                                            level + u' ' + rest[0], error);
                if (!o)
                    return std::nullopt;
                QJsonObject r{{QStringLiteral("op"), QStringLiteral("edit")},
                              {QStringLiteral("level"), level},
                              {QStringLiteral("action"), rest[0]}};
                for (auto it = o->cbegin(); it != o->cend(); ++it)
                    r.insert(it.key(), it.value());
                return r;
            }};
}

std::optional<QJsonObject> ListRequest(const QStringList &rest, QString &error)
{
    bool csv = false;
    for (const QString &a : rest) {
        if (a != QLatin1String("--csv")) {
            error = a.startsWith(u'-') ? QStringLiteral("unknown option '%1' for list").arg(a)
                                       : QStringLiteral("unexpected '%1' after list").arg(a);
            return std::nullopt;
        }
        if (csv) {
            error = QStringLiteral("--csv is given twice");
            return std::nullopt;
        }
        csv = true;
    }
    return QJsonObject{{QStringLiteral("op"), QStringLiteral("list")}, {QStringLiteral("csv"), csv}};
}

// orvenctl alert test: one test message through every way of sending the console has set up.
std::optional<QJsonObject> AlertRequest(const QStringList &rest, QString &error)
{
    if (rest != QStringList{QStringLiteral("test")}) {
        error = rest.isEmpty() ? QStringLiteral("alert needs an action: test")
                               : QStringLiteral("alert: unknown action or argument '%1'").arg(rest.value(rest.size() > 1 ? 1 : 0));
        return std::nullopt;
    }
    return QJsonObject{{QStringLiteral("op"), QStringLiteral("alert")}, {QStringLiteral("action"), QStringLiteral("test")}};
}

const QList<Subcommand> &Subcommands()
{
    static const QList<Subcommand> list = {
        {QStringLiteral("status"), &StatusRequest},
        SiteCommand(QStringLiteral("system"), {{"on", 412}, {"off", 413}}),
        SiteCommand(QStringLiteral("pc"), {{"on", 414}, {"off", 415}}),
        SiteCommand(QStringLiteral("projector"), {{"on", 416}, {"off", 417}}),
        SiteCommand(QStringLiteral("screen"), {{"up", 418}, {"down", 419}}),
        SiteCommand(QStringLiteral("elevation"), {{"up", 420}, {"down", 421}}),
        SiteCommand(QStringLiteral("reboot"), {{"", 422}}),
        ListEditCommand(QStringLiteral("tab"), {"add", "rename", "remove"}),
        ListEditCommand(QStringLiteral("group"), {"add", "rename", "remove"}),
        ListEditCommand(QStringLiteral("site"), {"add", "set", "remove"}),
        {QStringLiteral("list"), &ListRequest},
        {QStringLiteral("alert"), &AlertRequest},
    };
    return list;
}

QString DataFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return QDir::cleanPath(base + u'/' + kConsoleName) + u'/';
}

int Run(const QJsonObject &request)
{
    // Only a socket of this user's own console is used: one in a folder that someone else owns or may
    // write to, or one that another user listens on, could answer anything.
    const QString path = ControlSocketPath(kConsoleName, DataFolder());
    const QString folder = QFileInfo(path).absolutePath();
    QString problem;
    switch (CheckPrivateFolder(folder, &problem)) {
    case FolderState::Missing:
        Err(QStringLiteral("no console running"));
        return ControlExit::NoConsole;
    case FolderState::Unsafe:
        Err(QStringLiteral("the folder %1 %2; not using it").arg(QDir::toNativeSeparators(folder), problem));
        return ControlExit::NoConsole;
    case FolderState::Private:
        break;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(3000)) {
        Err(QStringLiteral("no console running"));
        return ControlExit::NoConsole;
    }
#ifdef Q_OS_LINUX
    const std::optional<SocketPeerCredentials> peer = SocketPeer(socket.socketDescriptor());
    if (!peer || peer->uid != ::getuid()) {
        Err(peer ? QStringLiteral("the socket at %1 belongs to another user (uid %2); not using it").arg(path).arg(peer->uid)
                 : QStringLiteral("cannot tell who listens at %1; not using it").arg(path));
        socket.abort();
        return ControlExit::NoConsole;
    }
#endif
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    // The console answers at once, or once the confirmation wait is over.
    // An edit may wait for an earlier one and for three requests to the shared server.
    const QString op = request.value(QStringLiteral("op")).toString();
    // An alert test waits for the mail server's and the webhook's time-outs.
    const int slack = op == QLatin1String("edit") || op == QLatin1String("import") ? 120
                    : op == QLatin1String("alert")                                ? 90
                                                                                  : 30;
    const int waitMs = (request.value(QStringLiteral("wait")).toInt(0) + slack) * 1000;
    // Once the console has said anything it runs: a connection that ends or goes quiet before the
    // last line is an unfinished answer, not a missing console.
    qint64 lines = 0;
    auto unfinished = [&lines](const QString &what) {
        Err(QStringLiteral("%1 after %2 lines of its answer, before the last one; what was asked may or may not "
                           "have been done")
                .arg(what)
                .arg(lines));
        return ControlExit::Unfinished;
    };
    for (;;) {
        while (!socket.canReadLine()) {
            // What came so far is shown before waiting for more.
            std::fflush(stdout);
            if (socket.state() != QLocalSocket::ConnectedState) {
                // No whole line comes any more; a piece of one is an answer cut short too.
                if (lines > 0 || socket.bytesAvailable() > 0)
                    return unfinished(QStringLiteral("the console closed the connection"));
                Err(QStringLiteral("the console closed the connection"));
                return ControlExit::NoConsole;
            }
            if (!socket.waitForReadyRead(waitMs) && !socket.canReadLine()) {
                if (socket.state() != QLocalSocket::ConnectedState)
                    continue;
                if (lines > 0)
                    return unfinished(QStringLiteral("the console stopped answering for %1 s").arg(waitMs / 1000));
                Err(QStringLiteral("the console did not answer"));
                return ControlExit::NoConsole;
            }
        }
        ++lines;
        const QByteArray line = socket.readLine().trimmed();
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(QStringLiteral("end")).toBool()) {
            std::fflush(stdout);
            const QString message = o.value(QStringLiteral("message")).toString();
            if (!message.isEmpty())
                Err(message);
            return o.value(QStringLiteral("code")).toInt(ControlExit::Usage);
        }
        if (o.contains(QStringLiteral("tally")))
            std::printf("%s\n", qUtf8Printable(o.value(QStringLiteral("tally")).toString()));
        else if (o.contains(QStringLiteral("text")))
            std::printf("%s\n", qUtf8Printable(o.value(QStringLiteral("text")).toString()));
        else if (o.contains(QStringLiteral("csv"))) {
            const QByteArray csv = o.value(QStringLiteral("csv")).toString().toUtf8();
            std::fwrite(csv.constData(), 1, size_t(csv.size()), stdout);
        } else
            std::printf("%s\n", line.constData());
    }
}

// The log folder as the console uses it: [LOG] PATH of its settings file, else log/ in its data
// folder. The settings file is only read, never created.
QString LogFolder()
{
    const QString settings = DataFolder() + kConsoleName + QStringLiteral(".ini");
    QString folder;
    if (QFileInfo::exists(settings))
        folder = ReadProfileString(settings, QStringLiteral("LOG"), QStringLiteral("PATH"));
    if (folder.isEmpty())
        folder = DataFolder() + QStringLiteral("log");
    return folder;
}

// orvenctl export: the log rows from --from to --to as CSV, to --out or the standard output.
int Export(const QStringList &args)
{
    QString error;
    const auto options = ParseOptions(args, {"from", "to", "out"}, QStringLiteral("export"), error);
    if (!options)
        return UsageError(error);
    std::optional<QDate> from, to;
    for (const char *key : {"from", "to"}) {
        if (!options->contains(QLatin1String(key)))
            continue;
        const QString v = options->value(QLatin1String(key));
        const QDate d = QDate::fromString(v, Qt::ISODate);
        if (!d.isValid() || v.size() != 10)
            return UsageError(QStringLiteral("--%1 takes a date YYYY-MM-DD, not '%2'").arg(QLatin1String(key), v));
        (key[0] == 'f' ? from : to) = d;
    }
    if (!from || !to)
        return UsageError(QStringLiteral("export needs --from and --to"));
    std::optional<QString> outPath;
    if (options->contains(QStringLiteral("out"))) {
        outPath = options->value(QStringLiteral("out"));
        if (outPath->isEmpty())
            return UsageError(QStringLiteral("--out needs a file name"));
    }
    if (*from > *to) {
        Err(QStringLiteral("--from is after --to"));
        return ControlExit::Usage;
    }
    LogExport::Options o;
    o.folder = LogFolder();
    o.from = *from;
    o.to = *to;
    if (!QFileInfo(o.folder).isDir()) {
        Err(QStringLiteral("no log folder: %1").arg(QDir::toNativeSeparators(o.folder)));
        return ControlExit::Failed;
    }
    LogExport::Result r;
    if (outPath) {
        o.outPath = *outPath;
        r = LogExport::Export(o);
    } else {
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly)) {
            Err(QStringLiteral("cannot write to the standard output"));
            return ControlExit::Failed;
        }
        r = LogExport::ExportTo(o, out);
        out.flush();
    }
    for (const QString &file : r.skipped)
        Err(QStringLiteral("skipped, not a readable log workbook: %1").arg(file));
    if (!r.ok) {
        Err(QStringLiteral("cannot write %1: %2").arg(outPath.value_or(QStringLiteral("-")), r.error));
        return ControlExit::Failed;
    }
    if (outPath)
        std::fprintf(stderr, "orvenctl: %d rows from %d files written to %s\n", r.rows, r.files,
                     qUtf8Printable(QDir::toNativeSeparators(*outPath)));
    return ControlExit::Done;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fputs(kUsage, stderr);
        return ControlExit::Usage;
    }
    const QString name = args.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        std::fputs(kUsage, stdout);
        return ControlExit::Done;
    }
    if (name == QLatin1String("import")) {
        // The console reads the file itself; an unreadable one is known here already.
        QStringList files;
        QHash<QString, bool> flags{{QStringLiteral("--dry-run"), false},
                                   {QStringLiteral("--remove-missing"), false},
                                   {QStringLiteral("--even-with-errors"), false}};
        for (const QString &a : args) {
            if (flags.contains(a)) {
                if (flags.value(a))
                    return UsageError(QStringLiteral("%1 is given twice").arg(a));
                flags[a] = true;
            } else if (a.startsWith(QLatin1String("--"))) {
                return UsageError(QStringLiteral("unknown option '%1' for import").arg(a));
            } else {
                files << a;
            }
        }
        if (files.size() != 1)
            return UsageError(files.isEmpty() ? QStringLiteral("import needs a FILE")
                                              : QStringLiteral("unexpected '%1' after import %2").arg(files[1], files[0]));
        const bool removeMissing = flags.value(QStringLiteral("--remove-missing"));
        const bool evenWithErrors = flags.value(QStringLiteral("--even-with-errors"));
        if (evenWithErrors && !removeMissing)
            return UsageError(QStringLiteral("--even-with-errors goes with --remove-missing"));
        // Looked at, not opened: opening a FIFO would wait here for a writer.
        const QFileInfo info(files[0]);
        if (!info.exists() || !info.isReadable()) {
            Err(QStringLiteral("cannot read %1: %2").arg(files[0], info.exists() ? QStringLiteral("not readable") : QStringLiteral("no such file")));
            return ControlExit::Usage;
        }
        if (!info.isFile()) {
            Err(QStringLiteral("%1: not a regular file").arg(files[0]));
            return ControlExit::Usage;
        }
        return Run({{QStringLiteral("op"), QStringLiteral("import")},
                    {QStringLiteral("path"), QFileInfo(files[0]).absoluteFilePath()},
                    {QStringLiteral("dryRun"), flags.value(QStringLiteral("--dry-run"))},
                    {QStringLiteral("removeMissing"), removeMissing},
                    {QStringLiteral("evenWithErrors"), evenWithErrors}});
    }
    if (name == QLatin1String("export"))
        return Export(args);
    for (const Subcommand &sub : Subcommands()) {
        if (sub.name != name)
            continue;
        QString error;
        const std::optional<QJsonObject> request = sub.request(args, error);
        return request ? Run(*request) : UsageError(error);
    }
    return UsageError(QStringLiteral("unknown command '%1'").arg(name));
}
