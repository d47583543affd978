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
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <optional>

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
    "       orvenctl import FILE [--dry-run] [--remove-missing]\n"
    "SCOPE: --tab T [--group G [--site S]]\n";

void Err(const QString &text)
{
    std::fprintf(stderr, "orvenctl: %s\n", qUtf8Printable(text));
}

// Options after the subcommand's words: --tab, --group, --site, and --wait where allowed.
struct Options
{
    std::optional<QString> tab, group, site;
    int wait = -1;
};

std::optional<Options> ParseOptions(const QStringList &args, bool allowWait)
{
    Options o;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (i + 1 >= args.size())
            return std::nullopt;
        const QString v = args[++i];
        if (a == QLatin1String("--tab") && !o.tab)
            o.tab = v;
        else if (a == QLatin1String("--group") && !o.group)
            o.group = v;
        else if (a == QLatin1String("--site") && !o.site)
            o.site = v;
        else if (a == QLatin1String("--wait") && allowWait && o.wait < 0) {
            bool ok = false;
            o.wait = v.toInt(&ok);
            if (!ok || o.wait < 0 || o.wait > 3600)
                return std::nullopt;
        } else
            return std::nullopt;
    }
    return o;
}

void PutScope(QJsonObject &request, const Options &o)
{
    if (o.tab)
        request.insert(QStringLiteral("tab"), *o.tab);
    if (o.group)
        request.insert(QStringLiteral("group"), *o.group);
    if (o.site)
        request.insert(QStringLiteral("site"), *o.site);
}

// A subcommand: its words, and how the rest of the arguments become a request (nullopt: usage).
struct Subcommand
{
    QString name;
    std::function<std::optional<QJsonObject>(const QStringList &rest)> request;
};

std::optional<QJsonObject> StatusRequest(const QStringList &rest)
{
    const auto o = ParseOptions(rest, false);
    if (!o)
        return std::nullopt;
    QJsonObject r{{QStringLiteral("op"), QStringLiteral("status")}};
    PutScope(r, *o);
    return r;
}

// A site command: `words` maps the action word to the console's command id.
Subcommand SiteCommand(const QString &name, QList<QPair<QString, int>> words)
{
    return {name, [words](const QStringList &rest) -> std::optional<QJsonObject> {
                QStringList args = rest;
                int command = 0;
                if (words.size() == 1) {
                    command = words[0].second;
                } else {
                    if (args.isEmpty())
                        return std::nullopt;
                    const QString action = args.takeFirst();
                    for (const auto &w : words)
                        if (w.first == action)
                            command = w.second;
                    if (!command)
                        return std::nullopt;
                }
                const auto o = ParseOptions(args, true);
                // The scope names a tab; a site only within a group.
                if (!o || !o->tab || (o->site && !o->group))
                    return std::nullopt;
                QJsonObject r{{QStringLiteral("op"), QStringLiteral("command")}, {QStringLiteral("command"), command}};
                PutScope(r, *o);
                if (o->wait >= 0)
                    r.insert(QStringLiteral("wait"), o->wait);
                return r;
            }};
}

// An edit of the list: "tab", "group" or "site", then the action and its options, each at most once.
Subcommand ListEditCommand(const QString &level, const QStringList &actions)
{
    return {level, [level, actions](const QStringList &rest) -> std::optional<QJsonObject> {
                if (rest.isEmpty() || !actions.contains(rest[0]))
                    return std::nullopt;
                QJsonObject r{{QStringLiteral("op"), QStringLiteral("edit")},
                              {QStringLiteral("level"), level},
                              {QStringLiteral("action"), rest[0]}};
                static const QStringList options = {"tab", "group", "site", "name", "address", "type", "notes"};
                for (int i = 1; i < rest.size(); i += 2) {
                    const QString key = rest[i].startsWith(QLatin1String("--")) ? rest[i].mid(2) : QString();
                    if (!options.contains(key) || r.contains(key) || i + 1 >= rest.size())
                        return std::nullopt;
                    r.insert(key, rest[i + 1]);
                }
                return r;
            }};
}

std::optional<QJsonObject> ListRequest(const QStringList &rest)
{
    if (rest.size() > 1 || (rest.size() == 1 && rest[0] != QLatin1String("--csv")))
        return std::nullopt;
    return QJsonObject{{QStringLiteral("op"), QStringLiteral("list")}, {QStringLiteral("csv"), !rest.isEmpty()}};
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
    };
    return list;
}

int Run(const QJsonObject &request)
{
    const QString dataFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' + kConsoleName + u'/';
    QLocalSocket socket;
    socket.connectToServer(ControlSocketPath(kConsoleName, dataFolder));
    if (!socket.waitForConnected(3000)) {
        Err(QStringLiteral("no console running"));
        return ControlExit::NoConsole;
    }
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    // The console answers at once, or once the confirmation wait is over.
    // An edit may wait for an earlier one and for three requests to the shared server.
    const QString op = request.value(QStringLiteral("op")).toString();
    const int slack = op == QLatin1String("edit") || op == QLatin1String("import") ? 120 : 30;
    const int waitMs = (request.value(QStringLiteral("wait")).toInt(0) + slack) * 1000;
    QByteArray pending;
    for (;;) {
        while (!socket.canReadLine()) {
            if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0) {
                Err(QStringLiteral("the console closed the connection"));
                return ControlExit::NoConsole;
            }
            if (!socket.waitForReadyRead(waitMs) && !socket.canReadLine()) {
                Err(QStringLiteral("the console did not answer"));
                return ControlExit::NoConsole;
            }
        }
        const QByteArray line = socket.readLine().trimmed();
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(QStringLiteral("end")).toBool()) {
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
        std::fflush(stdout);
    }
}

QString DataFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return QDir::cleanPath(base + u'/' + kConsoleName) + u'/';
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

int Export(const QStringList &args)
{
    std::optional<QDate> from, to;
    std::optional<QString> outPath;
    for (int i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return -1;
        const QString &a = args[i];
        const QString &v = args[i + 1];
        const QDate d = QDate::fromString(v, Qt::ISODate);
        if (a == QLatin1String("--from") && !from && d.isValid())
            from = d;
        else if (a == QLatin1String("--to") && !to && d.isValid())
            to = d;
        else if (a == QLatin1String("--out") && !outPath && !v.isEmpty())
            outPath = v;
        else
            return -1;
    }
    if (!from || !to)
        return -1;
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
    if (name == QLatin1String("import")) {
        // The console reads the file itself; an unreadable one is known here already.
        QStringList rest = args;
        const bool dryRun = rest.removeAll(QStringLiteral("--dry-run")) > 0;
        const bool removeMissing = rest.removeAll(QStringLiteral("--remove-missing")) > 0;
        if (rest.size() != 1 || rest[0].startsWith(QLatin1String("--"))) {
            std::fputs(kUsage, stderr);
            return ControlExit::Usage;
        }
        QFile file(rest[0]);
        if (!file.open(QIODevice::ReadOnly)) {
            Err(QStringLiteral("cannot read %1: %2").arg(rest[0], file.errorString()));
            return ControlExit::Usage;
        }
        return Run({{QStringLiteral("op"), QStringLiteral("import")},
                    {QStringLiteral("path"), QFileInfo(rest[0]).absoluteFilePath()},
                    {QStringLiteral("dryRun"), dryRun},
                    {QStringLiteral("removeMissing"), removeMissing}});
    }
    if (name == QLatin1String("export")) {
        const int code = Export(args);
        if (code >= 0)
            return code;
        std::fputs(kUsage, stderr);
        return ControlExit::Usage;
    }
    for (const Subcommand &sub : Subcommands()) {
        if (sub.name != name)
            continue;
        const std::optional<QJsonObject> request = sub.request(args);
        if (!request)
            break;
        return Run(*request);
    }
    std::fputs(kUsage, stderr);
    return ControlExit::Usage;
}
