// Where the control socket lives and whom orvenctl trusts there: the runtime folder only when the
// session has a usable one, else run/ in the data folder; and orvenctl against stand-in consoles in
// a child process, one of this user and ones it must not talk to (another user listening, a folder
// someone else owns or may write to). The refusals need root, to listen as another user.

#include "OrvenctlRun.h"
#include "app/ControlSocket.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {
// The uid that the other-user rows hand folders to and listen as; the expected refusal texts quote
// it as uid 65534, so those strings must change with it.
constexpr uid_t kOther = 65534;
// Console name given to ControlSocketPath; socketFolder expects the socket's file name to start
// with it.
const QString kConsole = QStringLiteral("OrvenManager");

// Returns whether chmod succeeded so callers can wrap it in QVERIFY; chmod follows a symlink to
// its target.
bool SetMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// lchown changes a link itself rather than its target; gid_t(-1) leaves the group as it is.
bool SetOwner(const QString &path, uid_t uid)
{
    return ::lchown(QFile::encodeName(path).constData(), uid, gid_t(-1)) == 0;
}

// lstat reports a link as a link, which consoleFolder relies on; if the call fails, the
// zero-filled struct comes back and fails the S_ISDIR and S_ISLNK checks.
struct stat Stat(const QString &path)
{
    struct stat st{};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// XDG_RUNTIME_DIR as a row sets it, put back afterwards.
class CRuntimeEnv
{
public:
    // Keeps both the value and whether the variable was set at all, since an unset variable and an
    // empty one read the same through qgetenv.
    CRuntimeEnv() : m_saved(qgetenv("XDG_RUNTIME_DIR")), m_had(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {}
    // Runs on any return from the test function, including a failed QVERIFY or a QSKIP, so one
    // row's setting never reaches the next row.
    ~CRuntimeEnv()
    {
        if (m_had)
            qputenv("XDG_RUNTIME_DIR", m_saved);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

private:
    QByteArray m_saved;
    bool m_had;
};

// In a child process: a console stand-in listening at `path` that answers any request line as a
// console would after a command all sites confirmed. It binds as root, in the test's folder, and
// listens as `uid`: a client is told it talks to whoever listens. When `stop` becomes readable it
// reports the bytes it was sent (-1: it could not listen) on `report`. Plain system calls only.
[[noreturn]] void FakeConsole(const char *path, uid_t uid, int report, int stop)
{
    // A text line, then an end line with code 0; onlyOwnConsole expects orvenctl to exit 0 and
    // show the tally text.
    static const char answer[] = "{\"tally\":\"14 of 14 confirmed\"}\n{\"end\":true,\"code\":0}\n";
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // a{} zeroed the address, and copying at most one byte less than sun_path keeps the path
    // terminated.
    std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
    ::unlink(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The socket file is made while still root, in the test's folder, before the process switches
    // to the listening user.
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    // Supplementary groups go first, then the gid, then the uid, because after setuid the process
    // can no longer change its groups or gid; here the gid is set to the same number as the uid.
    if (ok && uid != 0)
        ok = ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
    // listen comes after the switch, so the listening socket belongs to the new user, and that
    // user is who orvenctl finds on the other end.
    ok = ok && ::listen(fd, 4) == 0;
    // received stays 0 until bytes arrive; -1 tells the parent that the console never listened.
    int received = ok ? 0 : -1;
    // The parent waits for this byte before starting orvenctl, so orvenctl never connects before
    // the socket listens.
    const char ready = ok ? 'r' : 'x';
    (void)!::write(report, &ready, 1);
    int connection = -1;
    // With the 60-second limit, the child ends on its own if the parent never signals stop.
    const time_t start = ::time(nullptr);
    while (ok) {
        pollfd p[3] = {{stop, POLLIN, 0}, {fd, POLLIN, 0}, {connection, POLLIN, 0}};
        ::poll(p, connection >= 0 ? 3 : 2, 200);
        // Any event on stop ends the loop, whether a written byte or a hangup when the parent
        // closes its end.
        if (p[0].revents || ::time(nullptr) - start > 60)
            break;
        // Accepts only while no connection is open, so one client is served at a time and others
        // wait in the backlog of 4.
        if (connection < 0 && (p[1].revents & POLLIN))
            connection = ::accept(fd, nullptr, nullptr);
        else if (connection >= 0 && p[2].revents) {
            char buffer[4096];
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n > 0) {
                // Every byte is counted: onlyOwnConsole expects 0 when orvenctl refused before
                // writing and more than 0 when it sent its request.
                received += int(n);
                // One answer per read that holds a newline, so a request split over several reads
                // is answered when its last part arrives.
                if (::memchr(buffer, '\n', size_t(n)))
                    (void)!::write(connection, answer, sizeof answer - 1);
            } else {
                ::close(connection);
                // On EOF or a read error the connection is dropped and the loop goes back to
                // accepting.
                connection = -1;
            }
        }
    }
    (void)!::write(report, &received, sizeof received);
    ::_exit(0);
}

// In a child process: a console of this user at `path` that takes one request line, sends `answer`
// and closes the connection, then ends. Plain system calls only.
[[noreturn]] void CutShortConsole(const char *path, const QByteArray &answer, int report)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
    ::unlink(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Unlike FakeConsole it stays the test's own user, so orvenctl accepts it and only the
    // shortened answer is under test.
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0;
    const char ready = ok ? 'r' : 'x';
    (void)!::write(report, &ready, 1);
    pollfd p{fd, POLLIN, 0};
    // Waits up to 20 seconds for one client; if none comes, it exits without writing anything.
    if (ok && ::poll(&p, 1, 20000) == 1) {
        const int connection = ::accept(fd, nullptr, nullptr);
        char buffer[4096];
        pollfd q{connection, POLLIN, 0};
        // Reads until a chunk holds a newline, the client hangs up, or 20 seconds pass with
        // nothing; the answer is then written in each of these cases.
        for (bool line = false; !line && ::poll(&q, 1, 20000) == 1;) {
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0)
                break;
            line = ::memchr(buffer, '\n', size_t(n)) != nullptr;
        }
        (void)!::write(connection, answer.constData(), size_t(answer.size()));
        ::close(connection);
    }
    ::_exit(0);
}
} // namespace

// Each *_data slot fills the rows that its namesake runs once per row.
class TestControlSocket : public QObject
{
    Q_OBJECT
private slots:
    void socketFolder_data();
    void socketFolder();
    void consoleFolder_data();
    void consoleFolder();
    void onlyOwnConsole_data();
    void onlyOwnConsole();
    void answerCutShort_data();
    void answerCutShort();
};

void TestControlSocket::socketFolder_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<bool>("taken");
    // taken says whether the socket goes into the runtime folder; only the private row qualifies,
    // and every other row falls back to run/ in the data folder.
    QTest::newRow("private runtime folder") << "private" << true;
    QTest::newRow("no runtime folder") << "unset" << false;
    QTest::newRow("open to others") << "open" << false;
    QTest::newRow("another user's") << "other" << false;
    QTest::newRow("a link to a private folder") << "link" << false;
    QTest::newRow("relative") << "relative" << false;
    QTest::newRow("missing") << "missing" << false;
}

// Qt answers a folder in the temporary folder whenever the runtime folder is unusable: the socket goes
// to the data folder instead.
void TestControlSocket::socketFolder()
{
    QFETCH(QString, runtime);
    QFETCH(bool, taken);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("runtime"));
    // Ends in a slash; the final check passes a double-slashed spelling without the trailing slash
    // and expects the same path.
    const QString data = dir.filePath(QStringLiteral("data/OrvenManager/"));
    QVERIFY(QDir().mkpath(folder));
    // Every row starts from a private folder, so only the case changed below differs.
    QVERIFY(SetMode(folder, 0700));
    // Declared before the variable changes, so the original value is put back whatever happens
    // next.
    CRuntimeEnv restore;
    QString declared = folder;
    if (runtime == QLatin1String("open")) {
        QVERIFY(SetMode(folder, 0755));
    } else if (runtime == QLatin1String("other")) {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QVERIFY(SetOwner(folder, kOther));
    } else if (runtime == QLatin1String("link")) {
        declared = dir.filePath(QStringLiteral("link"));
        // The link itself is declared, and it points at a private folder: the link is refused even
        // though its target would qualify.
        QVERIFY(QFile::link(folder, declared));
    } else if (runtime == QLatin1String("relative")) {
        // A relative name is refused even though a folder of that name may resolve from the
        // working folder.
        declared = QStringLiteral("runtime");
    } else if (runtime == QLatin1String("missing")) {
        declared = dir.filePath(QStringLiteral("nowhere"));
    }
    if (runtime == QLatin1String("unset"))
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(declared));

    const QString path = ControlSocketPath(kConsole, data);
    const QFileInfo socket(path);
    // The fallback is compared without a trailing slash because absolutePath drops it.
    QCOMPARE(socket.absolutePath(), taken ? folder : dir.filePath(QStringLiteral("data/OrvenManager/run")));
    QVERIFY2(QRegularExpression(QStringLiteral("^OrvenManager-[0-9a-f]{16}\\.ctl$")).match(socket.fileName()).hasMatch(),
             qPrintable(path));
    // The same data folder, however spelt, is the same socket.
    QCOMPARE(ControlSocketPath(kConsole, dir.filePath(QStringLiteral("data//OrvenManager"))), path);
}

void TestControlSocket::consoleFolder_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("made");
    QTest::newRow("missing") << "missing" << true;
    QTest::newRow("ours, open to others") << "open" << true;
    QTest::newRow("another user's") << "other" << false;
    QTest::newRow("a link") << "link" << false;
}

// The console's socket folder in the data folder: made private, or refused.
void TestControlSocket::consoleFolder()
{
    QFETCH(QString, state);
    QFETCH(bool, made);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString run = dir.filePath(QStringLiteral("data/OrvenManager/run"));
    // For the missing row not even data/OrvenManager exists, so a true result means
    // MakePrivateFolder made the parent folders too.
    if (state != QLatin1String("missing"))
        QVERIFY(QDir().mkpath(run));
    if (state == QLatin1String("open")) {
        QVERIFY(SetMode(run, 0777));
    } else if (state == QLatin1String("other")) {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QVERIFY(SetOwner(run, kOther));
        // Set after the chown so the refusal check can tell the folder was left alone: any mode
        // change would show there.
        QVERIFY(SetMode(run, 0755));
    } else if (state == QLatin1String("link")) {
        // The real folder is moved aside and a link takes its place, pointing at a folder of ours
        // with an ordinary mode.
        QVERIFY(QDir().rename(run, run + QStringLiteral("-real")));
        QVERIFY(QFile::link(run + QStringLiteral("-real"), run));
    }
    QString problem;
    QCOMPARE(MakePrivateFolder(run, &problem), made);
    const struct stat st = Stat(run);
    if (made) {
        QVERIFY(S_ISDIR(st.st_mode));
        // Masked with 07777, so setuid, setgid and sticky bits would also fail the comparison.
        QCOMPARE(int(st.st_mode & 07777), 0700);
        QCOMPARE(st.st_uid, ::geteuid());
    } else {
        // A refusal must explain itself through problem.
        QVERIFY(!problem.isEmpty());
        // Left as it was: another user's folder is not someone this console may change.
        QVERIFY(S_ISLNK(st.st_mode) || (st.st_uid == kOther && (st.st_mode & 0777) == 0755));
    }
}

void TestControlSocket::onlyOwnConsole_data()
{
    QTest::addColumn<bool>("runtime");    // a runtime folder, else the data folder's run/
    QTest::addColumn<uint>("folderOwner");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<uint>("listener");  // who listens
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    // Owner and listener 0 are root, the test's own user, since onlyOwnConsole only runs as root;
    // the folder columns apply to run/ even in rows where the socket is in the runtime folder.
    QTest::newRow("own console") << true << 0u << 0700 << 0u << 0 << "14 of 14 confirmed";
    QTest::newRow("own console, no runtime folder") << false << 0u << 0700 << 0u << 0 << "14 of 14 confirmed";
    QTest::newRow("another user listens") << true << 0u << 0700 << uint(kOther) << 3
                                          << "belongs to another user (uid 65534); not using it";
    QTest::newRow("another user listens, no runtime folder")
        << false << 0u << 0700 << uint(kOther) << 3 << "belongs to another user (uid 65534); not using it";
    // Here the folder is another user's, not the listener, and orvenctl must refuse without
    // sending the listener a byte.
    QTest::newRow("another user's folder") << false << uint(kOther) << 0700 << 0u << 3
                                           << "belongs to another user (uid 65534); not using it";
    QTest::newRow("folder open to others") << false << 0u << 0777 << 0u << 3
                                           << "is open to other users (mode 0777); not using it";
}

// orvenctl sends its request only to a console of its own user, found where only that user can
// have put it.
void TestControlSocket::onlyOwnConsole()
{
    QFETCH(bool, runtime);
    QFETCH(uint, folderOwner);
    QFETCH(int, folderMode);
    QFETCH(uint, listener);
    QFETCH(int, code);
    QFETCH(QString, says);
    if (::geteuid() != 0)
        QSKIP("listening as another user needs root");
    // The test needs the orvenctl binary next to its own executable.
    QVERIFY(QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/orvenctl")));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString runtimeFolder = dir.filePath(QStringLiteral("runtime"));
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString run = data + QStringLiteral("/OrvenManager/run");
    // The config folder is made too, so orvenctl's XDG_CONFIG_HOME points inside the temporary
    // folder.
    for (const QString &folder : {runtimeFolder, run, dir.filePath(QStringLiteral("config"))})
        QVERIFY(QDir().mkpath(folder));
    QVERIFY(SetMode(runtimeFolder, 0700));
    QVERIFY(SetMode(run, mode_t(folderMode)));
    QVERIFY(SetOwner(run, folderOwner));

    // orvenctl gets this environment, and the same XDG_RUNTIME_DIR is set in this process so
    // ControlSocketPath here finds the path orvenctl will use.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    CRuntimeEnv restore;
    if (runtime) {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder));
    } else {
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        qunsetenv("XDG_RUNTIME_DIR");
    }
    const QString path = ControlSocketPath(kConsole, data + QStringLiteral("/OrvenManager/"));
    // Checks that the row puts the socket where it means to before any process starts.
    QCOMPARE(QFileInfo(path).absolutePath(), runtime ? runtimeFolder : run);

    int report[2], stop[2];
    // O_CLOEXEC keeps these pipe ends out of orvenctl, which is started from this process later.
    QVERIFY(::pipe2(report, O_CLOEXEC) == 0);
    QVERIFY(::pipe2(stop, O_CLOEXEC) == 0);
    const QByteArray native = QFile::encodeName(path);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // FakeConsole never returns; the child uses plain system calls only and leaves through _exit.
    if (child == 0)
        FakeConsole(native.constData(), uid_t(listener), report[1], stop[0]);
    ::close(report[1]);
    ::close(stop[0]);
    char ready = 0;
    pollfd p{report[0], POLLIN, 0};
    // Waits up to 10 seconds for the ready byte; 'x' means bind, the user switch or listen failed,
    // and then orvenctl is not run.
    const bool listening = ::poll(&p, 1, 10000) == 1 && ::read(report[0], &ready, 1) == 1 && ready == 'r';

    const OrvenctlResult r = listening ? RunOrvenctl({"system", "on", "--tab", "Hall"}, env, 20000) : OrvenctlResult();

    (void)!::write(stop[1], "s", 1);
    int received = -1;
    // Reuses p on the report pipe: what comes next is the byte count, expected whole in one read.
    const bool reported = ::poll(&p, 1, 10000) == 1 && ::read(report[0], &received, sizeof received) == sizeof received;
    ::close(stop[1]);
    ::close(report[0]);
    // Without a report the child may still be running, so it is killed so that waitpid cannot
    // hang.
    if (!reported)
        ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The checks come after the cleanup because a failing QVERIFY returns at once and would leave
    // the child running.
    QVERIFY(listening);
    QVERIFY(reported);

    QVERIFY2(r.code == code, qPrintable(QStringLiteral("exit %1: %2%3").arg(r.code).arg(r.out, r.err)));
    QVERIFY2((r.out + r.err).contains(says), qPrintable(r.out + r.err));
    if (code == 0) {
        QVERIFY(received > 0);
    } else {
        // A refusal must happen before any byte reaches the listener.
        QCOMPARE(received, 0);
        QVERIFY(r.out.isEmpty());
        // Exactly one line on stderr: the refusal itself.
        QCOMPARE(r.err.count(u'\n'), 1);
    }
}

void TestControlSocket::answerCutShort_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("out");
    // Two complete text lines with no end line; in the exit-10 rows stdout shows only these
    // complete lines, and a trailing partial line is dropped.
    const QByteArray rows = "{\"text\":\"line 2: add Hall > G1 > a\"}\n{\"text\":\"line 3: add Hall > G1 > b\"}\n";
    // No reply at all: exit 3, yet the text must still not say no console runs.
    QTest::newRow("closed before answering") << QByteArray() << 3 << "the console closed the connection" << "";
    QTest::newRow("closed after two lines") << rows << 10 << "closed the connection after 2 lines of its answer"
                                            << "line 2: add Hall > G1 > a\nline 3: add Hall > G1 > b\n";
    QTest::newRow("closed within a line") << rows + "{\"text\":\"line 4: a" << 10
                                          << "closed the connection after 2 lines of its answer"
                                          << "line 2: add Hall > G1 > a\nline 3: add Hall > G1 > b\n";
    QTest::newRow("closed within the first line") << QByteArray("{\"te") << 10 << "after 0 lines of its answer" << "";
    // A complete answer: orvenctl exits with the console's own code and shows its message.
    QTest::newRow("answered whole") << rows + "{\"end\":true,\"code\":7,\"message\":\"1 rows refused\"}\n" << 7
                                    << "1 rows refused" << "line 2: add Hall > G1 > a\nline 3: add Hall > G1 > b\n";
}

// A console that answered something runs: a connection that ends before the last line is an answer
// cut short (exit 10, with what came shown), never "no console running" (exit 3).
void TestControlSocket::answerCutShort()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, code);
    QFETCH(QString, says);
    QFETCH(QString, out);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString runtimeFolder = dir.filePath(QStringLiteral("runtime"));
    const QString data = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(runtimeFolder));
    QVERIFY(SetMode(runtimeFolder, 0700));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
    CRuntimeEnv restore;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder));
    // Kept as bytes so the child can use it without Qt calls after fork.
    const QByteArray path = QFile::encodeName(ControlSocketPath(kConsole, data + QStringLiteral("/OrvenManager/")));

    int report[2];
    QVERIFY(::pipe2(report, O_CLOEXEC) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0)
        CutShortConsole(path.constData(), answer, report[1]);
    ::close(report[1]);
    char ready = 0;
    pollfd p{report[0], POLLIN, 0};
    const bool listening = ::poll(&p, 1, 10000) == 1 && ::read(report[0], &ready, 1) == 1 && ready == 'r';
    const OrvenctlResult r = listening ? RunOrvenctl({"list"}, env, 20000) : OrvenctlResult();
    ::close(report[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked only after the child is reaped, for the same reason as in onlyOwnConsole.
    QVERIFY(listening);
    QVERIFY2(r.code == code, qPrintable(QStringLiteral("exit %1: %2%3").arg(r.code).arg(r.out, r.err)));
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    // Code 3 alone does not prove the right cause, so the wrong message is ruled out here too.
    QVERIFY2(!r.err.contains(QLatin1String("no console")), qPrintable(r.err));
    // stdout holds the text of each complete line, one per line, and nothing else.
    QCOMPARE(r.out, out);
}

// applicationDirPath, which onlyOwnConsole uses to find orvenctl, needs the application object
// this macro creates.
QTEST_GUILESS_MAIN(TestControlSocket)
#include "tst_control_socket.moc"
