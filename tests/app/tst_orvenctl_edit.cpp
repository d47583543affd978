// orvenctl edits of the site list against running consoles (the real executable, its own XDG
// folders): every level and field, every refusal with its exit code, the list file after each step;
// list and import; and a console whose list lives on the reference server, where exit 0 means the
// server took the change and exit 8 that it is kept and saved later.

#include "OrvenctlRun.h"
#include "storage/HttpTestSupport.h"

#include "sites/ListFile.h"
#include "sites/SiteData.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include <sys/stat.h>

namespace {
// Both executables are looked up next to the test binary, so OrvenManager and orvenctl must be
// built into the same folder as this test; initTestCase checks that both exist there.
QString Bin(const char *name)
{
    return QCoreApplication::applicationDirPath() + u'/' + QLatin1String(name);
}

// "tab/group/site@addr#notes" for every site, "tab/group/" for an empty group, "tab" for an empty tab.
QStringList Sites(const QString &path)
{
    // Sites follows the file's own order of tabs, groups and sites, so the expected lists below
    // also pin down the order the console saves in. A file that cannot be read gives the single
    // entry "unreadable", which makes any comparison fail visibly instead of matching an empty
    // list.
    CData d;
    if (!ReadListFile(path, d))
        return {QStringLiteral("unreadable")};
    QStringList out;
    for (const ModelRecord &m : d.models()) {
        if (m.groups.isEmpty())
            out << m.name;
        for (const GroupRecord &g : m.groups) {
            if (g.sites.isEmpty())
                out << m.name + u'/' + g.name + u'/';
            for (const SiteRecord &s : g.sites)
                out << m.name + u'/' + g.name + u'/' + s.name + u'@' + s.addr + (s.desc.isEmpty() ? QString() : u'#' + s.desc);
        }
    }
    return out;
}

// A console in its own folders; `ini` is its settings file's text.
class CConsole
{
public:
    // Start builds the XDG tree, writes the settings file before the console is launched so that
    // it exists at startup, then starts the console and returns true only once orvenctl gets an
    // answer from it.
    bool Start(const QString &dir, const QByteArray &ini)
    {
        for (const char *d : {"data/OrvenManager", "config", "runtime"})
            QDir().mkpath(dir + u'/' + QLatin1String(d));
        ::chmod(QFile::encodeName(dir + QStringLiteral("/runtime")).constData(), 0700);
        QFile f(dir + QStringLiteral("/data/OrvenManager/OrvenManager.ini"));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(ini);
        f.close();
        // The environment is kept as a member: Run and the test's own socket clients use the same
        // XDG folders, so they reach this console and find its control socket in XDG_RUNTIME_DIR.
        env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", dir + QStringLiteral("/data"));
        env.insert("XDG_CONFIG_HOME", dir + QStringLiteral("/config"));
        env.insert("XDG_RUNTIME_DIR", dir + QStringLiteral("/runtime"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("USER", "tester");
        process.setProcessEnvironment(env);
        // The console's standard error goes to the test's own, so its messages appear in the test
        // log.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(Bin("OrvenManager"), {});
        if (!process.waitForStarted(10000))
            return false;
        // Ready once the list answers.
        for (int i = 0; i < 100; ++i) {
            if (Run({"list"}).code == 0)
                return true;
            QTest::qWait(200);
        }
        return false;
    }
    // The console is asked to end first, and is killed only if it has not finished after 10 s.
    ~CConsole()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    using Result = OrvenctlResult;
    // Every call uses this console's environment and a 90 s limit, long enough for the large
    // import.
    Result Run(const QStringList &args) const { return RunOrvenctl(args, env, 90000); }

    QProcessEnvironment env;
    QProcess process;
};
} // namespace

// The slots share one console and one list file and run in declaration order. Each later slot
// starts from the list the earlier ones left: importRemovalNeedsCleanRows expects the empty groups
// left by listAndImport, and largeImport expects Room 101 as the only site missing from its file.
class TestOrvenctlEdit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void editsStepByStep();
    void listAndImport();
    void importRemovalNeedsCleanRows();
    void largeImport();
    void serverListSavesOrKeeps();

private:
    // The temporary folder holds the list, every import file and the console's XDG folders, and it
    // is removed when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_list;
    // Destroyed with the test object, which stops the shared console through ~CConsole.
    std::unique_ptr<CConsole> m_console;
};

void TestOrvenctlEdit::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QFileInfo::exists(Bin("OrvenManager")));
    QVERIFY(QFileInfo::exists(Bin("orvenctl")));
    // The list starts with one tab, one group and one site, which is the `start` state of
    // editsStepByStep.
    m_list = m_dir.filePath("sites.xml");
    QFile f(m_list);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Port 9 of loopback: the links try and fail, which is all these tests need of them.
    f.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n<model id=\"ORVENX\" name=\"Main hall\">"
            "<group name=\"Floor 1\"><site name=\"Room 101\" addr=\"127.0.0.1:9\"/></group></model>\n</root>\n");
    f.close();
    m_console = std::make_unique<CConsole>();
    // The settings point OPENFILE at the list and give the console its own folder, "local".
    QVERIFY(m_console->Start(m_dir.filePath("local"),
                             QStringLiteral("[DEFAULT]\nLANGUAGE=English\nOPENFILE=%1\n[LOG]\nUSED=0\n").arg(m_list).toUtf8()));
}

// This is table-driven. Each step runs orvenctl once and checks the exit code, a piece of the
// output, and the list file re-read from disk. Refusals must leave the file exactly as it was.
void TestOrvenctlEdit::editsStepByStep()
{
    struct Step
    {
        QStringList args;
        int code;
        // Because an empty list means "unchanged", a step cannot expect an empty file; no step
        // here empties it.
        QStringList file; // empty: as before
        QString says;     // a piece of what orvenctl prints (standard output and error)
    };
    const QStringList start{"Main hall/Floor 1/Room 101@127.0.0.1:9"};
    // Exit 0 means saved, 7 a refused value or duplicate, 4 a tab, group or site that does not
    // exist, and 2 a usage error. Names are trimmed (" Ground " becomes "Ground"), a 64-character
    // name is refused, and the invisible-character refusals name the code point. After the rename,
    // "Wing" follows "Main hall" in the saved order where "Annex" came before it. "--notes" with
    // an empty value clears the notes, so the '#' part disappears.
    const QList<Step> steps = {
        {{"tab", "add", "--name", "Annex"}, 0, {"Annex", "Main hall/Floor 1/Room 101@127.0.0.1:9"}, "New Tab 'Annex': saved"},
        {{"tab", "add", "--name", "Annex"}, 7, {}, "A tab with this name already exists"},
        {{"tab", "add", "--name", "   "}, 7, {}, "Please enter a name"},
        {{"tab", "add", "--name", QString(64, u'n')}, 7, {}, "longer than 63"},
        {{"tab", "add", "--name", QString::fromUtf8("Annex\xe2\x80\xae" "xe")}, 7, {}, "U+202E"},
        {{"site", "add", "--tab", "Main hall", "--group", "Floor 1", "--name", QString::fromUtf8("Room\xef\xbb\xbf" "2"),
          "--address", "192.0.2.11"},
         7, {}, "U+FEFF"},
        {{"tab", "rename", "--tab", "Annex", "--name", "Wing"}, 0, {"Main hall/Floor 1/Room 101@127.0.0.1:9", "Wing"}, "saved"},
        {{"tab", "rename", "--tab", "Nowhere", "--name", "X"}, 4, {}, "There is no tab 'Nowhere'."},
        {{"group", "add", "--tab", "Wing", "--name", "G"}, 0, {"Main hall/Floor 1/Room 101@127.0.0.1:9", "Wing/G/"}, "saved"},
        {{"group", "add", "--tab", "Wing", "--name", "G"}, 7, {}, "already has a group"},
        {{"group", "rename", "--tab", "Wing", "--group", "G", "--name", " Ground "}, 0,
         {"Main hall/Floor 1/Room 101@127.0.0.1:9", "Wing/Ground/"}, "saved"},
        {{"site", "add", "--tab", "Wing", "--group", "Ground", "--name", "Lobby", "--address", "192.0.2.11", "--notes",
          "front\ndesk"},
         0, {"Main hall/Floor 1/Room 101@127.0.0.1:9", "Wing/Ground/Lobby@192.0.2.11#front\\r\\ndesk"}, "New Site 'Lobby': saved"},
        {{"site", "add", "--tab", "Wing", "--group", "Ground", "--name", "Bad", "--address", "not an address"}, 7, {},
         "not valid"},
        {{"site", "add", "--tab", "Wing", "--group", "Ground", "--name", "Bad", "--address", "127.0.0.1:427527.0.0.1:99999"},
         7, {}, "port"},
        {{"site", "add", "--tab", "Wing", "--group", "Nowhere", "--name", "x", "--address", "192.0.2.1"}, 4, {},
         "There is no group 'Wing > Nowhere'."},
        {{"site", "add", "--tab", "Wing", "--group", "Ground", "--name", "Lobby", "--address", "192.0.2.12"}, 7, {},
         "already has a site"},
        {{"site", "set", "--tab", "Wing", "--group", "Ground", "--site", "Lobby", "--address", "192.0.2.12:9000"}, 0,
         {"Main hall/Floor 1/Room 101@127.0.0.1:9", "Wing/Ground/Lobby@192.0.2.12:9000#front\\r\\ndesk"}, "saved"},
        {{"site", "set", "--tab", "Wing", "--group", "Ground", "--site", "Lobby", "--type", "Other"}, 7, {}, "unknown type"},
        {{"site", "set", "--tab", "Wing", "--group", "Ground", "--site", "Lobby", "--type", "ORVENX", "--name", " Hall ",
          "--notes", ""},
         0, {"Main hall/Floor 1/Room 101@127.0.0.1:9", "Wing/Ground/Hall@192.0.2.12:9000"}, "saved"},
        {{"site", "set", "--tab", "Wing", "--group", "Ground", "--site", "Nobody", "--address", "192.0.2.1"}, 4, {},
         "There is no site 'Wing > Ground > Nobody'."},
        {{"site", "remove", "--tab", "Wing", "--group", "Ground", "--site", "Hall"}, 0,
         {"Main hall/Floor 1/Room 101@127.0.0.1:9", "Wing/Ground/"}, "saved"},
        {{"group", "remove", "--tab", "Wing", "--group", "Ground"}, 0, {"Main hall/Floor 1/Room 101@127.0.0.1:9", "Wing"}, "saved"},
        {{"tab", "remove", "--tab", "Wing"}, 0, start, "saved"},
        {{"site", "add", "--tab", "Main hall", "--group", "Floor 1"}, 2, {}, "site add needs --tab, --group, --name"},
        {{"tab", "frobnicate"}, 2, {}, "usage"},
        {{"site", "set", "--tab", "A", "--group", "B", "--site", "C", "--colour", "red"}, 2, {}, "usage"},
    };
    QStringList expected = start;
    QCOMPARE(Sites(m_list), expected);
    // The steps depend on each other: each one works on the tab, group or site that the steps
    // before it created or renamed.
    for (const Step &step : steps) {
        const CConsole::Result r = m_console->Run(step.args);
        const QString what = step.args.join(u' ');
        // The failure message carries the actual exit code and all of orvenctl's output.
        QVERIFY2(r.code == step.code, qPrintable(QStringLiteral("%1: exit %2, %3%4").arg(what).arg(r.code).arg(r.out, r.err)));
        QVERIFY2((r.out + r.err).contains(step.says), qPrintable(what + ": " + r.out + r.err));
        if (!step.file.isEmpty())
            expected = step.file;
        QCOMPARE(Sites(m_list), expected);
    }
}

void TestOrvenctlEdit::listAndImport()
{
    // `list` prints one compact JSON object per site, with its tab, group, site, address, type and
    // notes.
    const CConsole::Result list = m_console->Run({"list"});
    QCOMPARE(list.code, 0);
    QCOMPARE(list.out, QStringLiteral("{\"tab\":\"Main hall\",\"group\":\"Floor 1\",\"site\":\"Room 101\",\"address\":\"127.0.0.1:9\","
                                      "\"type\":\"ORVENX\",\"notes\":\"\"}\n"));

    // A file with good rows and bad ones: the good ones apply in one save, the bad ones are named.
    const QString csv = m_dir.filePath("import.csv");
    QFile f(csv);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("\xEF\xBB\xBF" "tab;group;site;address\n"
            "Main hall;Floor 1;Room 101;127.0.0.1:9\n"
            "Main hall;Floor 2;Room 201;192.0.2.21\n"
            "별관;1층;강의실;192.0.2.31\n"
            "Main hall;Floor 2;Room 202;bad address\n");
    f.close();
    const QStringList before = Sites(m_list);
    const CConsole::Result dry = m_console->Run({"import", csv, "--dry-run"});
    // A dry run still exits 7 for the error row, but it leaves the file untouched.
    QCOMPARE(dry.code, 7);
    QVERIFY2(dry.out.contains("line 5: error Main hall > Floor 2 > Room 202: The address 'bad address' is not valid"), qPrintable(dry.out));
    QVERIFY2(dry.out.contains("4 rows: 2 to add, 0 to change, 1 unchanged, 1 errors"), qPrintable(dry.out));
    QCOMPARE(Sites(m_list), before);

    const CConsole::Result applied = m_console->Run({"import", csv});
    // Applying also exits 7 because of the bad row, yet both valid new rows are saved, including
    // the non-ASCII tab, group and site names.
    QCOMPARE(applied.code, 7);
    QCOMPARE(Sites(m_list), (QStringList{"Main hall/Floor 1/Room 101@127.0.0.1:9", "Main hall/Floor 2/Room 201@192.0.2.21",
                                         "별관/1층/강의실@192.0.2.31"}));

    // The export imports back unchanged, and an unreadable file is exit 2.
    const CConsole::Result exported = m_console->Run({"list", "--csv"});
    QCOMPARE(exported.code, 0);
    const QString back = m_dir.filePath("back.csv");
    QFile b(back);
    QVERIFY(b.open(QIODevice::WriteOnly));
    b.write(exported.out.toUtf8());
    b.close();
    const CConsole::Result again = m_console->Run({"import", back});
    QCOMPARE(again.code, 0);
    QVERIFY2(again.out.contains("3 rows: 0 to add, 0 to change, 3 unchanged, 0 errors"), qPrintable(again.out));
    QCOMPARE(m_console->Run({"import", m_dir.filePath("no such file.csv")}).code, 2);
    // Only a regular file is read: a FIFO without a writer and a device that never ends are refused at
    // once, without a byte read.
    const QString fifo = m_dir.filePath("import.fifo");
    // A FIFO that nobody writes to would block a plain open for reading; the 10 s limit below
    // shows it is refused without waiting for a writer.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The control socket is the single "*.ctl" entry in the runtime folder. QDir::System is needed
    // because sockets are neither files nor directories.
    const QString socket = QDir(m_console->env.value("XDG_RUNTIME_DIR")).entryInfoList({"*.ctl"}, QDir::System).value(0).filePath();
    QVERIFY(!socket.isEmpty());
    for (const QString &special : {fifo, QStringLiteral("/dev/zero")}) {
        QElapsedTimer clock;
        clock.start();
        const CConsole::Result refused = m_console->Run({"import", special});
        QCOMPARE(refused.code, 2);
        QVERIFY2(refused.err.contains(QStringLiteral("not a regular file")), qPrintable(refused.err));
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        // The console itself looks too, for a client that asks it directly.
        QLocalSocket direct;
        direct.connectToServer(socket);
        QVERIFY(direct.waitForConnected(5000));
        // This is the console's own protocol: one compact JSON object per line naming the
        // operation, answered by a line that carries "code" and "message".
        direct.write(QJsonDocument(QJsonObject{{"op", "import"}, {"path", special}}).toJson(QJsonDocument::Compact) + '\n');
        QElapsedTimer answer;
        answer.start();
        // Wait until a whole line arrives, the console disconnects, or 10 s pass, whichever comes
        // first.
        while (!direct.canReadLine() && direct.state() == QLocalSocket::ConnectedState && answer.elapsed() < 10000)
            direct.waitForReadyRead(100);
        const QJsonObject end = QJsonDocument::fromJson(direct.readLine()).object();
        QCOMPARE(end.value("code").toInt(), 2);
        QVERIFY2(end.value("message").toString().contains(QStringLiteral("not a regular file")),
                 qPrintable(end.value("message").toString()));
    }

    // JSON lines read back as well; removing what the file lacks is asked for explicitly.
    const QString json = m_dir.filePath("one.jsonl");
    QFile j(json);
    QVERIFY(j.open(QIODevice::WriteOnly));
    // The first line of `list` is the JSON row of Room 101, so the file names only that site.
    j.write(m_console->Run({"list"}).out.split(u'\n').first().toUtf8() + "\n");
    j.close();
    const CConsole::Result pruned = m_console->Run({"import", json, "--remove-missing"});
    QCOMPARE(pruned.code, 0);
    // --remove-missing removes the sites the file lacks, but it leaves their groups and tabs in
    // place as empty entries.
    QCOMPARE(Sites(m_list), (QStringList{"Main hall/Floor 1/Room 101@127.0.0.1:9", "Main hall/Floor 2/", "별관/1층/"}));
}

// import --remove-missing with a file whose rows have errors: a wrong row still names its site, and
// nothing is imported while any row is wrong (exit 11, saying why) unless --even-with-errors is given;
// a wrong header never removes anything.
void TestOrvenctlEdit::importRemovalNeedsCleanRows()
{
    // A write failure only logs a warning and still returns the path, so the import that follows
    // fails visibly.
    const auto file = [this](const QString &name, const QByteArray &bytes) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            qWarning() << "cannot write" << path;
        return path;
    };
    // A comma-separated file without a byte order mark puts two sites into Floor 2 of Main hall.
    const QString add = file("add.csv", "tab,group,site,address\nMain hall,Floor 2,Room 201,192.0.2.21\n"
                                        "Main hall,Floor 2,Room 202,192.0.2.22\n");
    QCOMPARE(m_console->Run({"import", add}).code, 0);
    const QStringList start{"Main hall/Floor 1/Room 101@127.0.0.1:9", "Main hall/Floor 2/Room 201@192.0.2.21",
                            "Main hall/Floor 2/Room 202@192.0.2.22", "별관/1층/"};
    QCOMPARE(Sites(m_list), start);
    QStringList without202 = start;
    // Index 2 of `start` is Room 202, the site that the final step removes.
    without202.removeAt(2);
    // Room 202 is not named; the row of Room 201 has an address typo.
    const QString typo = file("typo.csv", "tab,group,site,address\nMain hall,Floor 1,Room 101,127.0.0.1:9\n"
                                          "Main hall,Floor 2,Room 201,192.0.2.256\n");
    // The header says "ip" instead of "address". A file without the address column is refused even
    // with --even-with-errors.
    const QString ip = file("ip.csv", "tab,group,site,ip\nMain hall,Floor 1,Room 101,127.0.0.1:9\n");

    const struct
    {
        QStringList args;
        int code;
        QString says;
        QStringList after;
    } steps[] = {
        {{"import", typo, "--remove-missing", "--dry-run"}, 11,
         "nothing imported: 1 sites not in the file were to be removed, but 1 rows have errors", start},
        {{"import", typo, "--remove-missing"}, 11, "add --even-with-errors to remove the sites anyway", start},
        {{"import", ip, "--remove-missing", "--even-with-errors"}, 11, "the file has no column address", start},
        {{"import", typo, "--even-with-errors"}, 2, "--even-with-errors goes with --remove-missing", start},
        {{"import", typo, "--remove-missing", "--even-with-errors"}, 7, "to remove\nvalid rows imported and saved", without202},
    };
    for (const auto &step : steps) {
        const CConsole::Result r = m_console->Run(step.args);
        // This drops "import" and the file path, which appear in every step.
        const QString what = step.args.mid(2).join(u' ');
        QVERIFY2(r.code == step.code, qPrintable(QStringLiteral("%1: exit %2, %3%4").arg(what).arg(r.code).arg(r.out, r.err)));
        QVERIFY2((r.out + r.err).contains(step.says), qPrintable(what + ": " + r.out + r.err));
        // A refused removal must not report a save either.
        if (step.code == 11)
            QVERIFY2(!r.out.contains("imported and saved"), qPrintable(what + ": " + r.out));
        QCOMPARE(Sites(m_list), step.after);
    }
    const CConsole::Result help = m_console->Run({"--help"});
    QVERIFY2(help.out.contains("11 import --remove-missing refused"), qPrintable(help.out));
    // The list as the tests after this one expect it.
    QCOMPARE(m_console->Run({"site", "remove", "--tab", "Main hall", "--group", "Floor 2", "--site", "Room 201"}).code, 0);
}

// An import whose rows make an answer larger than the console's output limit (32 MB): every row and
// the counts reach orvenctl, which exits with the import's own code, and the console answers other
// clients throughout.
void TestOrvenctlEdit::largeImport()
{
    constexpr int kRows = 150000;
    // Names at their longest make each row's line some 250 bytes: 37 MB in all.
    const QString tab = QStringLiteral("T") + QString(62, u'a');
    const QString group = QStringLiteral("G") + QString(62, u'b');
    const QString csv = m_dir.filePath("large.csv");
    {
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray out = "tab,group,site,address\n";
        for (int i = 1; i <= kRows; ++i)
            out += QStringLiteral("%1,%2,%3,127.0.0.1:9\n").arg(tab, group, QStringLiteral("%1").arg(i, 63, 10, QLatin1Char('0'))).toUtf8();
        QVERIFY(f.write(out) == out.size());
    }
    const QString socket = QDir(m_console->env.value("XDG_RUNTIME_DIR")).entryInfoList({"*.ctl"}, QDir::System).value(0).filePath();
    QVERIFY(!socket.isEmpty());

    QProcess orvenctl;
    orvenctl.setProcessEnvironment(m_console->env);
    // The standard output goes to a file, so the test never has to drain some 37 MB from a pipe
    // while it probes the console.
    orvenctl.setStandardOutputFile(m_dir.filePath("large.out"));
    orvenctl.start(Bin("orvenctl"), {"import", csv});
    QVERIFY(orvenctl.waitForStarted(10000));
    // Meanwhile another client every 50 ms: its short answer (a refusal) measures how long the console
    // keeps it waiting. An edit of the list comes while the file is read or its rows planned (the
    // import is planned again on the changed list), and both are kept.
    qint64 slowest = 0;
    int asked = 0;
    bool edited = false;
    QElapsedTimer clock;
    clock.start();
    // Probe until orvenctl ends, or for at most 180 s.
    while (orvenctl.state() != QProcess::NotRunning && clock.elapsed() < 180000) {
        // The single edit is sent 800 ms after the import starts.
        if (!edited && clock.elapsed() > 800) {
            edited = true;
            const CConsole::Result r = m_console->Run({"tab", "add", "--name", "Meanwhile"});
            QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        }
        QLocalSocket probe;
        probe.connectToServer(socket);
        QVERIFY(probe.waitForConnected(5000));
        QElapsedTimer answer;
        answer.start();
        // An unknown alert request gets an immediate refusal, so the time to that reply measures
        // only how long the console keeps a client waiting.
        probe.write("{\"op\":\"alert\",\"action\":\"none\"}\n");
        while (!probe.canReadLine() && probe.state() == QLocalSocket::ConnectedState && answer.elapsed() < 30000)
            probe.waitForReadyRead(100);
        QVERIFY(probe.readLine().contains("unknown alert request"));
        slowest = qMax(slowest, answer.elapsed());
        ++asked;
        // This paces the probes about 50 ms apart and returns early once orvenctl has ended.
        orvenctl.waitForFinished(50);
    }
    QCOMPARE(orvenctl.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromUtf8(orvenctl.readAllStandardError());
    QVERIFY2(orvenctl.exitCode() == 7, qPrintable(QStringLiteral("exit %1: %2").arg(orvenctl.exitCode()).arg(err)));
    // Only 255 entries fit in one level, so 150000 − 255 = 149745 rows are refused.
    QVERIFY2(err.contains("149745 rows refused"), qPrintable(err));

    QFile out(m_dir.filePath("large.out"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = out.readAll().split('\n');
    QCOMPARE(lines.size(), kRows + 3); // the rows, the counts, the outcome and what follows the last break
    QVERIFY2(lines[0].startsWith("line 2: add " + tab.toUtf8()), lines[0].constData());
    QVERIFY2(lines[kRows - 1].contains("line 150001: error") && lines[kRows - 1].endsWith("more than 255 entries in one level"),
             lines[kRows - 1].constData());
    // Room 101 is the only site that the large file lacks, so it is left alone. The empty tab and
    // groups are not counted.
    QCOMPARE(lines[kRows], QByteArray("150000 rows: 255 to add, 0 to change, 0 unchanged, 149745 errors; 1 sites not in the file left alone"));
    QCOMPARE(lines[kRows + 1], QByteArray("valid rows imported and saved"));
    // Sites lists each site with its tab name, so filtering on the tab counts the 255 sites that
    // were added.
    QCOMPARE(Sites(m_list).filter(tab).size(), 255);
    // An empty tab appears under its bare name, so this checks that the edit made during the
    // import survived its save.
    QVERIFY(Sites(m_list).contains("Meanwhile"));

    // Planning and writing 150,000 rows take seconds; the console stays with the other client.
    QVERIFY(asked > 0);
    QVERIFY2(slowest < 2000, qPrintable(QStringLiteral("another client waited %1 ms").arg(slowest)));
}

void TestOrvenctlEdit::serverListSavesOrKeeps()
{
    // A PHP server is started for this slot only. Its folder is seeded through an upload, the same
    // way another desk would do it.
    httptest::CPhpServer php;
    const QString code = QStringLiteral("desk-code");
    QVERIFY2(php.Start(m_dir.filePath("server"), {code}), "php -S did not start");
    // The list on the server, as another desk left it.
    QDir().mkpath(m_dir.filePath("up"));
    const QString seed = m_dir.filePath("up/shared.xml");
    QFile seedFile(seed);
    QVERIFY(seedFile.open(QIODevice::WriteOnly));
    seedFile.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n<model id=\"ORVENX\" name=\"Main hall\">"
                   "<group name=\"Floor 1\"><site name=\"Room 101\" addr=\"127.0.0.1:9\"/></group></model>\n</root>\n");
    seedFile.close();
    QNetworkAccessManager nam;
    // The desk code goes in the query string. An answer starting with "1\n" means the upload was
    // stored.
    QNetworkRequest request(QUrl(QStringLiteral("http://%1/index.php?code=%2").arg(php.Host(), code)));
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=xyz");
    QFile s(seed);
    QVERIFY(s.open(QIODevice::ReadOnly));
    QNetworkReply *reply = nam.post(request, "--xyz\r\nContent-Disposition: form-data; name=\"upload_file\"; filename=\"shared.xml\"\r\n"
                                             "Content-Type: application/octet-stream\r\n\r\n" + s.readAll() + "\r\n--xyz--\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QVERIFY2(reply->readAll().startsWith("1\n"), "seed upload refused");
    delete reply;
    // The server keeps each desk's files under the hex SHA-256 of its code, so the test reads the
    // server's copy directly.
    const QString stored = php.StorageFolder() + u'/'
                         + QString::fromLatin1(QCryptographicHash::hash(code.toUtf8(), QCryptographicHash::Sha256).toHex())
                         + QStringLiteral("/shared.xml");
    QVERIFY(QFile::exists(stored));

    CConsole console;
    // The list path is relative to the server: with [CLOUD] set, OPENFILE names the file stored
    // there.
    QVERIFY(console.Start(m_dir.filePath("shared"), QStringLiteral("[DEFAULT]\nLANGUAGE=English\nOPENFILE=/shared.xml\n"
                                                                   "[LOG]\nUSED=0\n[CLOUD]\nHOST=%1\nCODE=%2\n")
                                                        .arg(php.Host(), code)
                                                        .toUtf8()));
    const CConsole::Result saved = console.Run({"site", "add", "--tab", "Main hall", "--group", "Floor 1", "--name", "Room 102",
                                                "--address", "192.0.2.12"});
    // Exit 0 means the server already holds the change when orvenctl returns, so the stored copy
    // is checked at once.
    QCOMPARE(saved.code, 0);
    QCOMPARE(Sites(stored), (QStringList{"Main hall/Floor 1/Room 101@127.0.0.1:9", "Main hall/Floor 1/Room 102@192.0.2.12"}));

    // The server goes away: the change is kept (exit 8), and saved once the server is back.
    php.Stop();
    const CConsole::Result kept = console.Run({"site", "remove", "--tab", "Main hall", "--group", "Floor 1", "--site", "Room 101"});
    // With the server stopped, the removal is applied but not saved, so orvenctl exits 8.
    QCOMPARE(kept.code, 8);
    QVERIFY2(kept.out.contains("changed but not saved"), qPrintable(kept.out));
    // The console's list already lacks Room 101: one site means one JSON line.
    QCOMPARE(console.Run({"list"}).out.count(u'\n'), 1);
    QVERIFY(php.Restart());
    // After the restart, the kept change reaches the server without any further command. The check
    // polls for up to 40 s.
    QTRY_COMPARE_WITH_TIMEOUT(Sites(stored), QStringList{"Main hall/Floor 1/Room 102@192.0.2.12"}, 40000);
}

QTEST_MAIN(TestOrvenctlEdit)
#include "tst_orvenctl_edit.moc"
