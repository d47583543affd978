#include "app/ControlServer.h"

#include "app/AlertWiring.h"
#include "app/ControlSocket.h"
#include "alerts/AlertService.h"
#include "link/OrvenFrame.h"
#include "link/StatusEvents.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "views/CommandTally.h"
#include "views/ViewHooks.h"
#include "views/MainView.h"
#include "views/SiteGridModel.h"
#include "views/ViewListORVENX.h"
#include "sites/SiteImport.h"
#include "storage/ListDocument.h"
#include "storage/ListEditor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QTabWidget>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcControl, "orven.app.control", QtWarningMsg)

namespace {
// The longest wait a command request may ask for.
constexpr int kMaxWaitSeconds = 3600;
// A long answer's lines made in one call of its maker, and the size of a piece of CSV.
constexpr int kLinesPerCall = 64;
constexpr qsizetype kCsvPiece = 16 * 1024;
// Import rows planned in one call.
constexpr int kRowsPerCall = 256;

QByteArray Line(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void End(const CControlServer::Writer &write, int code, const QString &message = QString())
{
    QJsonObject o{{QStringLiteral("end"), true}, {QStringLiteral("code"), code}};
    if (!message.isEmpty())
        o.insert(QStringLiteral("message"), message);
    write(Line(o), true);
}

// Grids in the order of their tabs.
QList<CViewListORVENX *> GridsInTabOrder()
{
    CMainView *view = CMainView::Instance();
    return view ? view->gridsInTabOrder() : QList<CViewListORVENX *>();
}

QString Field(const QJsonObject &request, const char *key)
{
    return request.value(QLatin1String(key)).toString();
}

// An edit request as the list edit it stands for; None with `error` set for a malformed one.
ListEdit EditOf(const QJsonObject &r, QString &error)
{
    const QString level = Field(r, "level");
    const QString action = Field(r, "action");
    auto has = [&r](const char *key) { return r.contains(QLatin1String(key)); };
    const QString tab = Field(r, "tab"), group = Field(r, "group"), site = Field(r, "site"), name = Field(r, "name");
    // The options each edit needs, as the usage names them.
    struct Form
    {
        const char *level, *action;
        std::initializer_list<const char *> needs;
    };
    static const Form forms[] = {
        {"tab", "add", {"name"}},
        {"tab", "rename", {"tab", "name"}},
        {"tab", "remove", {"tab"}},
        {"group", "add", {"tab", "name"}},
        {"group", "rename", {"tab", "group", "name"}},
        {"group", "remove", {"tab", "group"}},
        {"site", "add", {"tab", "group", "name"}},
        {"site", "set", {"tab", "group", "site"}},
        {"site", "remove", {"tab", "group", "site"}},
    };
    const Form *form = nullptr;
    for (const Form &f : forms)
        if (level == QLatin1String(f.level) && action == QLatin1String(f.action))
            form = &f;
    if (!form) {
        error = QStringLiteral("bad edit request");
        return {};
    }
    QStringList needs;
    bool complete = true;
    for (const char *key : form->needs) {
        needs << QStringLiteral("--") + QLatin1String(key);
        complete = complete && has(key);
    }
    if (!complete) {
        error = QStringLiteral("%1 %2 needs %3").arg(level, action, needs.join(QStringLiteral(", ")));
        return {};
    }
    ListEdit e;
    if (level == QLatin1String("tab"))
        e = action == QLatin1String("add") ? ListEdit::addTab(name)
          : action == QLatin1String("rename") ? ListEdit::renameTab(tab, name)
                                              : ListEdit::removeTab(tab);
    else if (level == QLatin1String("group"))
        e = action == QLatin1String("add") ? ListEdit::addGroup(tab, name)
          : action == QLatin1String("rename") ? ListEdit::renameGroup(tab, group, name)
                                              : ListEdit::removeGroup(tab, group);
    else if (action == QLatin1String("remove"))
        return ListEdit::removeSite(tab, group, site);
    else if (action == QLatin1String("add")) {
        SiteRecord s;
        s.name = name;
        e = ListEdit::addSite(tab, group, s);
    } else {
        e = ListEdit::setSite(tab, group, site);
        e.name = name;
    }
    if (level == QLatin1String("site")) {
        if (has("address"))
            e.addr = Field(r, "address");
        if (has("notes"))
            e.desc = NotesStored(Field(r, "notes"));
    }
    return e;
}

QJsonValue PowerOf(const CGridRow *row, int column)
{
    switch (row->image(column)) {
    case StatusImageIndex::On: return true;
    case StatusImageIndex::Off: return false;
    default: return QJsonValue::Null;
    }
}

QJsonValue MotorOf(const CGridRow *row, int column)
{
    switch (row->image(column)) {
    case StatusImageIndex::Up: return QStringLiteral("up");
    case StatusImageIndex::Down: return QStringLiteral("down");
    case StatusImageIndex::Stopped: return QStringLiteral("stopped");
    default: return QJsonValue::Null;
    }
}

// The faults the fault cell shows: the switched-on fault bits of the last status.
QJsonArray FaultsOf(const CGridRow *row)
{
    QJsonArray out;
    const ISiteConnection *c = row->connection();
    if (row->image(GridCol::Error) != StatusImageIndex::Fault || !c || !c->Protocol())
        return out;
    const uint8_t err = c->Protocol()->GetCurrentStatus()[2];
    const AppSettings::Error &sw = Settings().error;
    const struct
    {
        uint8_t bit;
        int on;
        const char *name;
    } kinds[] = {{DEF_ORVENX_ERR_PROJ, sw.proj, "projector"},
                 {DEF_ORVENX_ERR_PAD, sw.pad, "keypad"},
                 {DEF_ORVENX_ERR_AMP, sw.amp, "amplifier"},
                 {DEF_ORVENX_ERR_MEM, sw.mem, "memory"}};
    for (const auto &k : kinds)
        if (k.on && (err & k.bit))
            out.append(QString::fromLatin1(k.name));
    return out;
}

// Where a request points: each name as the request gave it, absent when it gave none.
struct ScopeArgs
{
    std::optional<QString> tab, group, site;
};

std::optional<QString> OptionalField(const QJsonObject &request, const char *key)
{
    if (!request.contains(QLatin1String(key)))
        return std::nullopt;
    return Field(request, key);
}

ScopeArgs ScopeOf(const QJsonObject &request)
{
    return {OptionalField(request, "tab"), OptionalField(request, "group"), OptionalField(request, "site")};
}

struct Scope
{
    CViewListORVENX *grid = nullptr;
    int group = -1;
    int site = -1;
    QString error; // empty when found
};

Scope FindScope(const ScopeArgs &where)
{
    Scope scope;
    const QString tab = where.tab.value_or(QString());
    for (CViewListORVENX *g : GridsInTabOrder()) {
        if (g->windowTitle() == tab) {
            scope.grid = g;
            break;
        }
    }
    ModelRecord rec;
    if (!scope.grid || !TheData().GetModel(scope.grid->modelIndex(), rec)) {
        scope.error = QStringLiteral("no such tab: ") + tab;
        return scope;
    }
    if (where.group) {
        for (int i = 0; i < rec.groups.size(); ++i)
            if (rec.groups[i].name == *where.group)
                scope.group = i;
        if (scope.group < 0) {
            scope.error = QStringLiteral("no such group: ") + *where.group;
            return scope;
        }
    }
    if (where.site) {
        const QList<SiteRecord> &sites = rec.groups.value(scope.group).sites;
        for (int i = 0; i < sites.size(); ++i)
            if (sites[i].name == *where.site)
                scope.site = i;
        if (scope.site < 0)
            scope.error = QStringLiteral("no such site: ") + *where.site;
    }
    return scope;
}
} // namespace

// A connection accepted and named, waiting for the GUI thread.
struct CControlServer::Accepted
{
    qintptr descriptor = -1;
    ControlPeer peer;
};

namespace {
// The executable of a process, when /proc tells it (it may be gone already, or hidden).
QString ExecutableOf(qint64 pid)
{
    char target[4096];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    if (n > 0 && size_t(n) < sizeof target)
        return QFile::decodeName(QByteArray(target, int(n)));
    return QString();
}

// A handle on the process that connected, which its id cannot be reused under: the one the socket
// holds where the kernel gives it, else one opened by its id now. -1 when the kernel has neither.
int PeerProcessHandle(int socket, qint64 pid)
{
#ifndef SO_PEERPIDFD
    constexpr int SO_PEERPIDFD = 77;
#endif
    int handle = -1;
    socklen_t length = sizeof handle;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &handle, &length) == 0 && handle >= 0)
        return handle;
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

// The client as the system tells it at the accept, while it is still connected: who, and which
// program. A process that ended before its program could be read is named without one, never by
// whatever took its id afterwards.
ControlPeer PeerOf(int socket, const SocketPeerCredentials &cred)
{
    ControlPeer peer;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.user = AccountName(cred.uid);
    const int handle = PeerProcessHandle(socket, cred.pid);
    peer.executable = ExecutableOf(cred.pid);
    if (handle >= 0) {
        // Readable once the process has ended: the link read may then be another process's.
        pollfd p{handle, POLLIN, 0};
        if (::poll(&p, 1, 0) != 0)
            peer.executable.clear();
        ::close(handle);
    }
    return peer;
}

// The end line of a refusal, made off the GUI thread.
QByteArray RefusalLine(int code, const char *message)
{
    return "{\"end\":true,\"code\":" + QByteArray::number(code) + ",\"message\":\"" + message + "\"}\n";
}
} // namespace

// Accepts connections on a thread of its own, so that a client is named while it is connected even
// when the GUI thread is busy, and refuses those past the cap there without holding them.
struct CControlServer::Acceptor
{
    int listening = -1;
    int wake = -1; // an eventfd that stops the thread
    QByteArray file; // the socket file, removed at the end
    std::thread thread;
    std::mutex mutex;
    std::vector<Accepted> ready;
    std::atomic<int> open{0}; // accepted and not yet ended
    std::atomic<int> maxConnections{64};
    bool busy = false; // connections are being refused (the thread's own)

    ~Acceptor()
    {
        Stop();
        for (const Accepted &a : ready)
            ::close(int(a.descriptor));
    }

    bool Listen(const QString &path, QString &error)
    {
        const QByteArray native = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(native.size()) >= sizeof address.sun_path) {
            error = QStringLiteral("the path is too long");
            return false;
        }
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        file = native;
        listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ::unlink(native.constData());
        // Made without group and other access from the start: only this user may open it.
        const mode_t mask = ::umask(0177);
        const bool bound = listening >= 0 && ::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::umask(mask);
        if (!bound || wake < 0 || ::chmod(native.constData(), 0600) != 0 || ::listen(listening, SOMAXCONN) != 0) {
            error = QString::fromLocal8Bit(::strerror(errno));
            return false;
        }
        return true;
    }

    // The owner stops the thread before it goes.
    void Start(CControlServer *owner)
    {
        thread = std::thread([this, owner] { Run(owner); });
    }

    void Stop()
    {
        if (thread.joinable()) {
            const quint64 one = 1;
            (void)!::write(wake, &one, sizeof one);
            thread.join();
        }
        if (listening >= 0 && !file.isEmpty())
            ::unlink(file.constData());
        for (int *fd : {&listening, &wake})
            if (*fd >= 0)
                ::close(std::exchange(*fd, -1));
    }

    std::vector<Accepted> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(ready, {});
    }

    void Run(CControlServer *owner)
    {
        for (;;) {
            pollfd p[2] = {{listening, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (p[1].revents)
                return;
            for (;;) {
                const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) {
                    if (errno == EINTR || errno == ECONNABORTED)
                        continue;
                    if (errno == EMFILE || errno == ENFILE)
                        ::usleep(50 * 1000); // out of descriptors: not a busy loop meanwhile
                    break;
                }
                Admit(fd, owner);
            }
        }
    }

    void Admit(int fd, CControlServer *owner)
    {
        // The socket file is open to this user only; the peer's user is checked as well, so that
        // nobody else's process (root's included) can drive the console.
        const std::optional<SocketPeerCredentials> cred = SocketPeer(fd);
        if (!cred || cred->uid != ::getuid()) {
            qCWarning(lcControl) << "refused a connection from another user";
            ::close(fd);
            return;
        }
        if (open.load() >= maxConnections) {
            // Said once for a run of refusals: a flood of connections is not to flood the log as well.
            if (!std::exchange(busy, true))
                qCWarning(lcControl) << "refusing connections while" << maxConnections.load() << "are open";
            // The line, the end of what the console sends, and what the client sent so far read
            // away, so that the close does not reset the connection before the client reads it.
            const QByteArray line = RefusalLine(ControlExit::NoConsole, "console busy");
            (void)!::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            char sink[4096];
            for (int i = 0; i < 64 && ::recv(fd, sink, sizeof sink, 0) > 0; ++i) {
            }
            ::close(fd);
            return;
        }
        busy = false;
        Accepted a{fd, PeerOf(fd, *cred)};
        ++open;
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            first = ready.empty();
            ready.push_back(std::move(a));
        }
        if (first)
            QMetaObject::invokeMethod(owner, &CControlServer::OnConnection, Qt::QueuedConnection);
    }
};

CControlServer::CControlServer(QObject *parent)
    : QObject(parent)
{
}

CControlServer::~CControlServer()
{
    StopAccepting();
    // An import's file being read: its thread is let finish (a few seconds at most).
    for (QThread *reader : findChildren<QThread *>(Qt::FindDirectChildrenOnly))
        reader->wait();
}

bool CControlServer::Listen(const QString &path)
{
    // Anyone who can write to the folder could put a socket of their own in its place.
    QString problem;
    if (CheckPrivateFolder(QFileInfo(path).absolutePath(), &problem) != FolderState::Private) {
        qCWarning(lcControl) << "not listening at" << path << "- its folder" << problem;
        return false;
    }
    StopAccepting();
    auto acceptor = std::make_shared<Acceptor>();
    acceptor->maxConnections = m_limits.maxConnections;
    QString error;
    if (!acceptor->Listen(path, error)) {
        qCWarning(lcControl) << "cannot listen at" << path << error;
        return false;
    }
    m_path = path;
    m_acceptor = acceptor;
    acceptor->Start(this);
    return true;
}

void CControlServer::SetLimits(const Limits &limits)
{
    m_limits = limits;
    if (m_acceptor)
        m_acceptor->maxConnections = limits.maxConnections;
}

void CControlServer::StopAccepting()
{
    if (const std::shared_ptr<Acceptor> acceptor = std::exchange(m_acceptor, nullptr))
        acceptor->Stop();
}

int ControlWaitSeconds(const QJsonValue &wait)
{
    if (!wait.isDouble())
        return -1;
    const double seconds = wait.toDouble();
    if (!(seconds > 0))
        return 0;
    return seconds >= kMaxWaitSeconds ? kMaxWaitSeconds : int(seconds);
}

namespace {
// The client as the command rows name it.
QString PeerText(const ControlPeer &peer)
{
    return FormatLangStringOr(QStringLiteral("IDS_CMD_FROM_ORVENCTL"), QStringLiteral("orvenctl, process %d %s, by %s"),
                              {peer.pid, peer.executable.isEmpty() ? QStringLiteral("?") : peer.executable,
                               peer.user.isEmpty() ? QStringLiteral("?") : peer.user});
}

// The time a long answer may take on the GUI thread in one turn.
constexpr int kSliceMs = 5;
} // namespace

// Where a connection stands.
struct CControlServer::Outlet
{
    QPointer<QLocalSocket> socket;
    Limits limits;
    bool requested = false; // its request line has come (or it was refused)
    bool dropped = false;
    bool ended = false;
    qint64 trailing = 0; // bytes after the request line, read and thrown away
    // The maker of a long answer, while it has more to give.
    std::shared_ptr<std::function<bool()>> more;
    bool pumping = false;
    bool turnQueued = false;

    bool open() const { return socket && !dropped && !ended && socket->isOpen(); }

    // Lets the maker of a long answer write while little waits for the client, for one turn.
    static void Pump(const std::shared_ptr<Outlet> &o)
    {
        if (o->pumping)
            return;
        o->pumping = true;
        QElapsedTimer clock;
        clock.start();
        const qint64 mark = o->limits.effectiveWatermark();
        while (o->more && o->open() && o->socket->bytesToWrite() < mark && clock.elapsed() < kSliceMs) {
            const std::shared_ptr<std::function<bool()>> more = o->more;
            if (!(*more)() && o->more == more)
                o->more.reset();
        }
        o->pumping = false;
        if (!o->open()) {
            o->more.reset();
            return;
        }
        // The turn is over with room left: the next one after the events that waited meanwhile. With
        // no room, the client's reading (bytesWritten) starts it.
        if (o->more && o->socket->bytesToWrite() < mark && !o->turnQueued) {
            o->turnQueued = true;
            QTimer::singleShot(0, o->socket, [weak = std::weak_ptr<Outlet>(o)] {
                if (const std::shared_ptr<Outlet> o = weak.lock()) {
                    o->turnQueued = false;
                    Pump(o);
                }
            });
        }
    }
};

namespace {
void Drop(QLocalSocket *s, CControlServer::Outlet &c)
{
    c.dropped = true;
    c.more.reset();
    s->abort();
    s->deleteLater();
}

// One end line, then the connection is closed. The line fits the system's buffer of a socket that has
// been sent nothing yet, so nothing stays queued here. Closing a socket with unread bytes in it resets
// the connection, and the client would see the reset instead of the line: the sending side is shut
// (the client reads the line, then the end), and what the client still sends is read and thrown away
// until it closes, for a short while and a few request lines at most.
void Refuse(QLocalSocket *s, CControlServer::Outlet &c, int code, const QString &message)
{
    c.ended = true;
    c.more.reset();
    s->write(Line({{QStringLiteral("end"), true}, {QStringLiteral("code"), code}, {QStringLiteral("message"), message}})
             + '\n');
    s->flush();
#ifdef Q_OS_UNIX
    if (s->bytesToWrite() == 0 && s->socketDescriptor() >= 0 && ::shutdown(int(s->socketDescriptor()), SHUT_WR) == 0) {
        // The socket, not `c`, is what lives on: a refused connection has no outlet of its own.
        auto left = std::make_shared<qint64>(4 * qMax<qint64>(c.limits.maxRequest, 1024));
        auto drain = [s, left] {
            if (!s->isOpen())
                return;
            *left -= s->skip(s->bytesAvailable());
            if (*left < 0) {
                s->abort();
                s->deleteLater();
            }
        };
        QObject::connect(s, &QLocalSocket::readyRead, s, drain);
        QTimer::singleShot(c.limits.refusalDrainMs, s, [s] {
            s->abort();
            s->deleteLater();
        });
        drain();
        return;
    }
#endif
    Drop(s, c);
}
} // namespace

void CControlServer::OnConnection()
{
    const std::shared_ptr<Acceptor> acceptor = m_acceptor;
    if (!acceptor)
        return;
    for (Accepted &a : acceptor->Take()) {
        auto *s = new QLocalSocket(this);
        // Counted from its accept to the socket's end.
        connect(s, &QObject::destroyed, [acceptor] { --acceptor->open; });
        if (!s->setSocketDescriptor(a.descriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
            ::close(int(a.descriptor));
            delete s;
            continue;
        }
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        Serve(s, a.peer);
    }
}

void CControlServer::Writer::operator()(const QByteArray &line, bool end) const
{
    Outlet *o = m_outlet.get();
    if (!o || !o->open())
        return;
    o->socket->write(line + '\n');
    if (o->socket->bytesToWrite() > o->limits.maxQueuedOutput) {
        qCWarning(lcControl) << "dropped a client that does not read its answer";
        Drop(o->socket, *o);
        return;
    }
    if (end) {
        o->ended = true;
        o->more.reset();
        o->socket->disconnectFromServer();
    }
}

void CControlServer::Writer::Pace(std::function<bool()> more) const
{
    if (!m_outlet || !m_outlet->open())
        return;
    m_outlet->more = std::make_shared<std::function<bool()>>(std::move(more));
    Outlet::Pump(m_outlet);
}

bool CControlServer::Writer::IsOpen() const
{
    return m_outlet && m_outlet->open();
}

void CControlServer::Serve(QLocalSocket *s, const ControlPeer &peer)
{
    const Limits limits = m_limits;
    auto state = std::make_shared<Outlet>();
    state->socket = s;
    state->limits = limits;
    // No more than a request line is taken from the system: a client that sends more meets a full
    // socket, not an ever larger buffer here.
    s->setReadBufferSize(limits.maxRequest + 1);

    const Writer write(state);
    // The client took some of the answer: a long one goes on once little of it waits. A connection
    // gone lets go of what its answer holds.
    connect(s, &QLocalSocket::bytesWritten, s, [weak = std::weak_ptr<Outlet>(state)] {
        const std::shared_ptr<Outlet> o = weak.lock();
        if (o && o->more && o->open() && o->socket->bytesToWrite() < o->limits.effectiveWatermark())
            Outlet::Pump(o);
    });
    connect(s, &QObject::destroyed, [weak = std::weak_ptr<Outlet>(state)] {
        if (const std::shared_ptr<Outlet> o = weak.lock())
            o->more.reset();
    });

    // Restarted by every answer byte the client takes. Without queued bytes the console itself is at
    // work, which takes as long as it takes.
    auto *idle = new QTimer(s);
    idle->setSingleShot(true);
    idle->setInterval(limits.idleTimeoutMs);
    connect(s, &QLocalSocket::bytesWritten, idle, qOverload<>(&QTimer::start));
    connect(idle, &QTimer::timeout, s, [s, idle, state, limits] {
        if (!state->requested) {
            state->requested = true;
            Refuse(s, *state, ControlExit::Usage,
                   QStringLiteral("no request within %1 s").arg(limits.idleTimeoutMs / 1000.0));
        } else if (s->bytesToWrite() > 0) {
            qCWarning(lcControl) << "dropped a client that stopped reading its answer";
            Drop(s, *state);
        } else {
            idle->start();
        }
    });
    idle->start();

    connect(s, &QLocalSocket::readyRead, this, [this, s, idle, state, write, peer, limits] {
        if (state->requested) {
            // A request is one line: what follows is let go, and a stream of it ends the connection.
            state->trailing += s->skip(s->bytesAvailable());
            if (state->trailing > limits.maxRequest && !state->dropped) {
                qCWarning(lcControl) << "dropped a client that goes on sending after its request";
                Drop(s, *state);
            }
            return;
        }
        if (!s->canReadLine()) {
            if (s->bytesAvailable() > limits.maxRequest) {
                state->requested = true;
                Refuse(s, *state, ControlExit::Usage,
                       QStringLiteral("request line longer than %1 bytes").arg(limits.maxRequest));
            }
            return;
        }
        state->requested = true;
        // At most maxRequest bytes and the line break (readLine's bound counts differently by overload).
        const QByteArray line = s->readLine(limits.maxRequest + 2);
        if (!line.endsWith('\n') || line.size() > limits.maxRequest + 1) {
            Refuse(s, *state, ControlExit::Usage, QStringLiteral("request line longer than %1 bytes").arg(limits.maxRequest));
            return;
        }
        state->trailing = s->skip(s->bytesAvailable());
        idle->start();
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            End(write, ControlExit::Usage, QStringLiteral("not a request"));
            return;
        }
        Handle(doc.object(), write, peer);
    });
}

// ---- requests: a parser and a handler for each kind, joined in one table ----

namespace {
// One request being answered: where its answer goes, who asked, and the server (its limits, and the
// context of what the answer waits for).
struct Call
{
    CControlServer &server;
    const CControlServer::Writer &write;
    const ControlPeer &peer;
};

// ---- status ----

std::optional<ScopeArgs> ParseStatus(const QJsonObject &request, QString &)
{
    return ScopeOf(request);
}

void ServeStatus(const ScopeArgs &where, const Call &call)
{
    const CControlServer::Writer &write = call.write;
    const bool byTab = where.tab.has_value();
    const bool byGroup = where.group.has_value();
    const bool bySite = where.site.has_value();
    const QString tab = where.tab.value_or(QString());
    const QString group = where.group.value_or(QString());
    const QString site = where.site.value_or(QString());
    bool tabSeen = false, groupSeen = false, siteSeen = false;
    QList<QByteArray> lines;
    for (CViewListORVENX *g : GridsInTabOrder()) {
        if (byTab && g->windowTitle() != tab)
            continue;
        tabSeen = true;
        for (const CGridRow *row : g->RowsInOrder()) {
            if (byGroup && row->text(GridCol::Group) != group)
                continue;
            groupSeen = true;
            const bool placeholder = DecodeSiteKey(row->key())._s == -1;
            if (placeholder || (bySite && row->text(GridCol::Name) != site))
                continue;
            siteSeen = true;
            const ISiteConnection *c = row->connection();
            LinkHealthFigures health;
            const bool measured = c != nullptr && c->Health(health) && health.Answered();
            // Round trips in milliseconds with one decimal; null while the link has none to show.
            auto ms = [&](double v) { return measured ? QJsonValue(qRound(v * 10) / 10.0) : QJsonValue(); };
            lines.append(JsonLine({
                {"tab", g->windowTitle()},
                {"group", row->text(GridCol::Group)},
                {"site", row->text(GridCol::Name)},
                {"address", row->text(GridCol::Addr)},
                {"connected", c != nullptr && c->IsConnected()},
                {"system", PowerOf(row, GridCol::System)},
                {"pc", PowerOf(row, GridCol::Pc)},
                {"projector", PowerOf(row, GridCol::Proj)},
                {"screen", MotorOf(row, GridCol::Motor1)},
                {"elevation", MotorOf(row, GridCol::Motor2)},
                {"faults", FaultsOf(row)},
                {"info", row->text(GridCol::Infor)},
                {"rtt_ms", ms(health.rttMs)},
                {"rtt95_ms", ms(health.rtt95Ms)},
                {"loss_pct", health.requests > 0 ? QJsonValue(health.lossPct) : QJsonValue()},
                {"degraded", row->degraded()},
            }));
        }
    }
    if ((byTab && !tabSeen) || (byGroup && !groupSeen) || (bySite && !siteSeen)) {
        const QString what = !tabSeen ? QStringLiteral("tab: ") + tab
                           : !groupSeen ? QStringLiteral("group: ") + group
                                        : QStringLiteral("site: ") + site;
        End(write, ControlExit::NoSuchTarget, QStringLiteral("no such ") + what);
        return;
    }
    // The lines are made at once, from the grids as they are now; they go as the client reads them.
    auto rest = std::make_shared<QList<QByteArray>>(std::move(lines));
    auto next = std::make_shared<qsizetype>(0);
    write.Pace([write, rest, next] {
        for (int n = 0; n < kLinesPerCall && *next < rest->size(); ++n)
            write(std::exchange((*rest)[(*next)++], QByteArray()), false);
        if (*next < rest->size())
            return true;
        End(write, ControlExit::Done);
        return false;
    });
}


// ---- command ----

struct CommandArgs
{
    int command = 0;
    ScopeArgs scope;
    int waitSeconds = -1; // none
};

std::optional<CommandArgs> ParseCommand(const QJsonObject &request, QString &error)
{
    CommandArgs args;
    args.command = request.value(QStringLiteral("command")).toInt();
    args.scope = ScopeOf(request);
    if (args.command < 412 || args.command > 422 || !args.scope.tab || (args.scope.site && !args.scope.group)) {
        error = QStringLiteral("bad command request");
        return std::nullopt;
    }
    args.waitSeconds = ControlWaitSeconds(request.value(QStringLiteral("wait")));
    return args;
}

void ServeCommand(const CommandArgs &args, const Call &call)
{
    const CControlServer::Writer &write = call.write;
    const ControlPeer &peer = call.peer;
    const int command = args.command;
    const Scope scope = FindScope(args.scope);
    if (!scope.error.isEmpty()) {
        End(write, ControlExit::NoSuchTarget, scope.error);
        return;
    }
    const SiteKey target = MakeSiteKey(scope.grid->modelIndex(), scope.group, scope.site);
    // Recorded as orvenctl's, with the process the socket's credentials name.
    CommandSource source;
    source.kind = CommandSource::Kind::Orvenctl;
    source.pid = peer.pid;
    source.executable = peer.executable;
    source.user = peer.user;
    const QString label = GetLangString(CViewListORVENX::CommandKey(command));
    CCommandTally *tally = scope.grid->SendPowerCommandTo(command, target, source);
    const int waitSeconds = args.waitSeconds;
    auto line = [](CCommandTally *t, const QString &text) {
        return JsonLine({{"tally", text},
                         {"addressed", t ? t->addressed() : 0},
                         {"confirmed", t ? t->confirmed() : 0},
                         {"notApplied", t ? t->notApplied() : 0},
                         {"final", t ? t->isFinal() : true}});
    };
    if (!tally) {
        // An empty group or tab: nothing was sent, which a script must not take for done. The refusal
        // is recorded as a sent command would be.
        if (ViewHooks().auditLog) {
            const CommandScope where{args.scope.tab.value_or(QString()), args.scope.group.value_or(QString()), {}, {}, false};
            ViewHooks().auditLog(where.tab, where.group, {}, {},
                                   FormatLangStringOr(QStringLiteral("IDS_CMD_LOG_NO_SITE"),
                                                      QStringLiteral("%s not sent: no site in %s (%s)"),
                                                      {label, where.where(), PeerText(peer)}));
        }
        End(write, ControlExit::NoSuchTarget, QStringLiteral("no site in scope"));
        return;
    }
    const int sent = tally->addressed();
    write(JsonLine({{"text", QStringLiteral("%1: sent to %2 %3").arg(label).arg(sent).arg(sent == 1 ? "site" : "sites")}}),
          false);
    if (waitSeconds < 0) {
        write(line(tally, tally->text()), false);
        End(write, ControlExit::Done);
        return;
    }
    // The answer goes once: at the final tally, when the wait is over, or when the console ends first
    // (the tally as it stands, cut short, and an exit that says the outcome is not known).
    auto answered = std::make_shared<bool>(false);
    QPointer<CCommandTally> guard(tally);
    auto answer = [write, answered, line](CCommandTally *t, const QString &text, bool closing) {
        if (*answered)
            return;
        *answered = true;
        write(line(t, text), false);
        if (closing) {
            End(write, ControlExit::Unfinished, QStringLiteral("cut short: the console closed"));
            return;
        }
        const bool all = t && t->confirmed() == t->addressed();
        End(write, all ? ControlExit::Done : ControlExit::NotConfirmed);
    };
    CControlServer *server = &call.server;
    QObject::connect(tally, &CCommandTally::finished, server, [answer, guard](const QString &text) {
        answer(guard, text, guard && guard->isCutShort());
    });
    // With the tally as context: the connection goes with the tally.
    QObject::connect(server, &CControlServer::closing, tally, [answer, guard] {
        answer(guard, guard ? guard->text() : QString(), true);
    });
    QTimer::singleShot(waitSeconds * 1000, server, [answer, guard] {
        if (guard)
            answer(guard, guard->text(), false);
        else
            answer(nullptr, QString(), false);
    });
}

// ---- edit ----

// An outcome as orvenctl shows it: one line naming the edit and where it stands, then the end.
void Answer(const CControlServer::Writer &write, const QString &what, const EditOutcome &o)
{
    QString state;
    switch (o.code) {
    case EditOutcome::Code::Saved:
        state = o.result.changes.isEmpty() ? QStringLiteral("nothing to change") : QStringLiteral("saved");
        break;
    case EditOutcome::Code::NotSaved: state = QStringLiteral("changed but not saved"); break;
    default: state = QStringLiteral("not changed"); break;
    }
    write(JsonLine({{"text", QStringLiteral("%1: %2").arg(what, state)}}), false);
    End(write, o.exitCode(), o.message);
}

struct EditArgs
{
    ListEdit edit;
    std::optional<QString> type;
};

std::optional<EditArgs> ParseEdit(const QJsonObject &request, QString &error)
{
    EditArgs args;
    args.edit = EditOf(request, error);
    if (args.edit.isNone())
        return std::nullopt;
    args.type = OptionalField(request, "type");
    return args;
}

void ServeEdit(const EditArgs &args, const Call &call)
{
    const CControlServer::Writer &write = call.write;
    if (args.type && !IsKnownSiteType(*args.type)) {
        End(write, ControlExit::Refused,
            FormatLangStringOr(QStringLiteral("IDS_IMPORT_BADTYPE"), QStringLiteral("unknown type '%s' (the only type is ORVENX)"),
                               {*args.type}));
        return;
    }
    const QString what = DescribeListEdit(args.edit);
    TheListEditor().Submit(args.edit, EditOrigin::Script, [write, what](const EditOutcome &o) { Answer(write, what, o); });
}

// ---- list ----

struct ListArgs
{
    bool csv = false;
};

std::optional<ListArgs> ParseList(const QJsonObject &request, QString &)
{
    return ListArgs{request.value(QLatin1String("csv")).toBool()};
}

void ServeList(const ListArgs &args, const Call &call)
{
    const CControlServer::Writer &write = call.write;
    if (!IsListOpen() || !IsTreeLoaded()) {
        End(write, ControlExit::Refused, QStringLiteral("no site list is loaded"));
        return;
    }
    // Made from the list as it is now (the copy shares its records until the list changes), as the
    // client reads it. CSV goes in pieces of whole records, each a line of its own.
    const bool csv = args.csv;
    auto lines = std::make_shared<CSiteLines>(TheData().models(), csv ? CSiteLines::Form::Csv : CSiteLines::Form::Json);
    write.Pace([write, lines, csv] {
        QByteArray line, piece;
        bool more = true;
        for (int n = 0; n < kLinesPerCall && (more = lines->Next(line)); ++n) {
            if (!csv) {
                write(line, false);
                continue;
            }
            piece += line;
            if (piece.size() >= kCsvPiece)
                break;
        }
        if (!piece.isEmpty())
            write(JsonLine({{"csv", QString::fromUtf8(piece)}}), false);
        if (more)
            return true;
        End(write, ControlExit::Done);
        return false;
    });
}


// ---- import ----

struct ImportArgs
{
    QString path;
    bool dryRun = false;
    MissingSites missing = MissingSites::Keep;
};

std::optional<ImportArgs> ParseImport(const QJsonObject &request, QString &error)
{
    const bool remove = request.value(QLatin1String("removeMissing")).toBool();
    const bool evenWithErrors = request.value(QLatin1String("evenWithErrors")).toBool();
    ImportArgs args{Field(request, "path"), request.value(QLatin1String("dryRun")).toBool(),
                    !remove ? MissingSites::Keep : evenWithErrors ? MissingSites::RemoveEvenWithErrors : MissingSites::Remove};
    if (args.path.isEmpty()) {
        error = QStringLiteral("import needs a file");
        return std::nullopt;
    }
    return args;
}

// An import as it goes: the file read and its rows planned, the edit applied, the rows written.
struct ImportJob
{
    QString path;
    bool dryRun = false;
    MissingSites missing = MissingSites::Keep;
    qint64 maxBytes = 0; // the file's limit
    // Read off the GUI thread: the table, or why the file cannot be read. The planner takes it over
    // and lets each row go once planned; should the list change meanwhile, the file is read again.
    SiteTable table;
    QString error;
    QPointer<QObject> owner; // the control server, parent of the reading thread
    std::shared_ptr<CImportPlanner> planner;
    int attempts = 0;
    ImportPlan plan;
    QString statusText[4];
    // The rows' lines as they are planned (a line holds much less than the row it tells of).
    QList<QByteArray> lines;
    qsizetype nextRow = 0;
    int rowsCode = ControlExit::Done;
    // Why nothing is imported, when the sites the file lacks were to be removed and could not be.
    QString removalRefused;
    bool rowsWritten = false;
    // The outcome of the edit, once the list editor has given it.
    std::optional<EditOutcome> outcome;
    bool applying = false;
};

// A tree planned against too often while it changed: the import is given up.
constexpr int kMaxPlanAttempts = 3;

// Lets go of what a large import holds on a thread of the pool: a million rows take long to free.
template <typename T>
void ReleaseAside(T &&what)
{
    QThreadPool::globalInstance()->start([held = std::forward<T>(what)]() mutable { held = {}; });
}

void ReadImport(const std::shared_ptr<ImportJob> &job, const CControlServer::Writer &write);

// The text of one row: "line 5: error Main hall > Floor 2 > Room 202: why".
QByteArray RowLine(const ImportJob &job, const ImportRow &row)
{
    QString line = QStringLiteral("line %1: %2 %3 > %4 > %5")
                       .arg(row.line)
                       .arg(job.statusText[int(row.status)], row.tab, row.group, row.site);
    if (!row.reason.isEmpty())
        line += QStringLiteral(": ") + row.reason;
    return JsonLine({{"text", line}});
}

// Why nothing was imported when the sites the file lacks were to be removed and could not be.
QString RemovalRefusedText(const ImportPlan &plan)
{
    const QString how = plan.removalRefused == ImportPlan::Refusal::RowErrors
                          ? QStringLiteral("mend those rows, or add --even-with-errors to remove the sites anyway")
                          : QStringLiteral("import without --remove-missing, or mend the header");
    return QStringLiteral("nothing imported: %1 sites not in the file were to be removed, but %2; %3")
        .arg(plan.missing.size())
        .arg(plan.removalReason, how);
}

// The last lines once both the rows are written and the edit's outcome is known.
void FinishImport(ImportJob &job, const CControlServer::Writer &write)
{
    if (!job.rowsWritten || job.applying)
        return;
    if (!job.removalRefused.isEmpty()) {
        End(write, ControlExit::RemovalRefused, job.removalRefused);
        return;
    }
    if (!job.outcome) {
        End(write, job.rowsCode, job.plan.errors ? QStringLiteral("%1 rows refused").arg(job.plan.errors) : QString());
        return;
    }
    const EditOutcome &o = *job.outcome;
    if (o.code == EditOutcome::Code::Saved && job.rowsCode == ControlExit::Done) {
        write(JsonLine({{"text", QStringLiteral("imported and saved")}}), false);
        End(write, ControlExit::Done);
    } else if (o.code == EditOutcome::Code::Saved) {
        write(JsonLine({{"text", QStringLiteral("valid rows imported and saved")}}), false);
        End(write, ControlExit::Refused, QStringLiteral("%1 rows refused").arg(job.plan.errors));
    } else {
        End(write, o.exitCode(), o.message);
    }
}

// Plans a slice; once the plan is whole and still fits the list, applies it and writes the rows.
// False once nothing more is to be done in turns (the end may still wait for the edit's outcome).
bool StepImport(const std::shared_ptr<ImportJob> &job, const CControlServer::Writer &write)
{
    if (job->planner) {
        if (!job->planner->Step(kRowsPerCall))
            return true;
        if (!IsListOpen() || !IsTreeLoaded()) {
            End(write, ControlExit::Refused, QStringLiteral("no site list is loaded"));
            return false;
        }
        // Planned against the tree of a moment ago: an edit or a reload meanwhile means planning again.
        if (!TheData().models().isSharedWith(job->planner->Tree())) {
            ReleaseAside(std::exchange(job->planner, nullptr));
            ReleaseAside(std::exchange(job->lines, {}));
            if (++job->attempts >= kMaxPlanAttempts) {
                End(write, ControlExit::Refused,
                    QStringLiteral("the site list kept changing while the import was planned; nothing was imported"));
                return false;
            }
            qCInfo(lcControl) << "the list changed while an import was planned: planning it again";
            ReadImport(job, write);
            return false;
        }
        job->plan = job->planner->TakePlan();
        ReleaseAside(std::exchange(job->planner, nullptr));
        job->rowsCode = job->plan.errors > 0 ? ControlExit::Refused : ControlExit::Done;
        if (job->plan.removalRefused != ImportPlan::Refusal::None)
            job->removalRefused = RemovalRefusedText(job->plan);
        // Applied before the rows go out, so that what the client reads is what was applied, whether
        // it reads fast or slowly.
        if (!job->dryRun && !job->plan.edit.isNone()) {
            ListEdit edit = job->plan.edit;
            edit.label = QStringLiteral("Import %1").arg(QFileInfo(job->path).fileName());
            job->plan.edit = ListEdit();
            job->applying = true;
            TheListEditor().Submit(edit, EditOrigin::Import, [job, write](const EditOutcome &o) {
                job->outcome = o;
                job->applying = false;
                FinishImport(*job, write);
            });
        }
        return true;
    }
    QList<QByteArray> &lines = job->lines;
    // Each line is let go once written, so that no million of them is freed at once at the end.
    for (int n = 0; n < kLinesPerCall && job->nextRow < lines.size(); ++n)
        write(std::exchange(lines[job->nextRow++], QByteArray()), false);
    if (job->nextRow < lines.size())
        return true;
    const ImportPlan &plan = job->plan;
    QString counts = QStringLiteral("%1 rows: %2 to add, %3 to change, %4 unchanged, %5 errors")
                         .arg(lines.size())
                         .arg(plan.added)
                         .arg(plan.changed)
                         .arg(plan.unchanged)
                         .arg(plan.errors);
    if (!plan.missing.isEmpty())
        counts += QStringLiteral("; %1 sites not in the file%2")
                      .arg(plan.missing.size())
                      .arg(plan.removalRefused != ImportPlan::Refusal::None ? QStringLiteral(" not removed")
                           : plan.removeMissing                            ? QStringLiteral(" to remove")
                                                                           : QStringLiteral(" left alone"));
    write(JsonLine({{"text", counts}}), false);
    ReleaseAside(std::exchange(job->lines, {}));
    ReleaseAside(std::exchange(job->plan.missing, {}));
    job->rowsWritten = true;
    FinishImport(*job, write);
    return false;
}
// Why a file is not read: "larger than the import limit of 64 MiB ([CONTROL] MAX_IMPORT_MB)".
QString TooLarge(qint64 limit)
{
    constexpr qint64 kMiB = 1024 * 1024;
    const QString size = limit % kMiB == 0 ? QStringLiteral("%1 MiB").arg(limit / kMiB) : QStringLiteral("%1 bytes").arg(limit);
    return QStringLiteral("larger than the import limit of %1 ([CONTROL] MAX_IMPORT_MB)").arg(size);
}

// Reads the file and its table on a thread of its own (it may hold the whole limit), then plans the rows here,
// against the tree, in slices.
void ReadImport(const std::shared_ptr<ImportJob> &job, const CControlServer::Writer &write)
{
    if (!job->owner)
        return;
    QThread *reader = QThread::create([job] {
        // Opened without waiting and looked at before a byte is read: a FIFO would hold this thread
        // (and the console's exit, which waits for it) until a writer came, and a device never ends.
        const int fd = job->path.isEmpty() ? -1 : ::open(QFile::encodeName(job->path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        QFile file;
        if (job->path.isEmpty())
            job->error = QStringLiteral("no file");
        else if (fd < 0)
            job->error = QString::fromLocal8Bit(::strerror(errno));
        else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            job->error = QStringLiteral("not a regular file");
        else if (st.st_size > job->maxBytes)
            job->error = TooLarge(job->maxBytes);
        else if (!file.open(fd, QIODevice::ReadOnly))
            job->error = file.errorString();
        else if (const QByteArray bytes = file.read(job->maxBytes + 1); bytes.size() > job->maxBytes)
            job->error = TooLarge(job->maxBytes); // it grew since it was looked at
        else if (!ReadSiteTable(bytes, job->table, &job->error) && job->error.isEmpty())
            job->error = QStringLiteral("not a table");
        file.close();
        if (fd >= 0)
            ::close(fd);
    });
    reader->setParent(job->owner);
    QObject::connect(reader, &QThread::finished, job->owner, [reader, job, write] {
        reader->deleteLater();
        if (!job->error.isEmpty()) {
            End(write, ControlExit::Usage, QStringLiteral("%1: %2").arg(job->path, job->error));
            return;
        }
        if (!IsListOpen() || !IsTreeLoaded()) {
            End(write, ControlExit::Refused, QStringLiteral("no site list is loaded"));
            ReleaseAside(std::exchange(job->table, {}));
            return;
        }
        for (ImportRow::Status status : {ImportRow::Status::Add, ImportRow::Status::Change, ImportRow::Status::Unchanged,
                                         ImportRow::Status::Error})
            job->statusText[int(status)] = ImportStatusText(status);
        // The planner is the job's own: it calls back into the job only while the job holds it.
        ImportJob *held = job.get();
        job->planner = std::make_shared<CImportPlanner>(TheData().models(), std::exchange(job->table, {}), job->missing,
                                                        [held](const ImportRow &row) { held->lines.append(RowLine(*held, row)); });
        write.Pace([job, write] { return StepImport(job, write); });
    });
    reader->start();
}
void ServeImport(const ImportArgs &args, const Call &call)
{
    auto job = std::make_shared<ImportJob>();
    job->path = args.path;
    job->dryRun = args.dryRun;
    job->missing = args.missing;
    job->maxBytes = call.server.limits().maxImportBytes;
    job->owner = &call.server;
    ReadImport(job, call.write);
}

// ---- alert ----

struct AlertArgs
{
};

std::optional<AlertArgs> ParseAlert(const QJsonObject &request, QString &error)
{
    if (request.value(QStringLiteral("action")).toString() != QLatin1String("test")) {
        error = QStringLiteral("unknown alert request");
        return std::nullopt;
    }
    return AlertArgs{};
}

void ServeAlert(const AlertArgs &, const Call &call)
{
    const CControlServer::Writer &write = call.write;
    CAlertService *alerts = ConsoleAlerts();
    if (!alerts) {
        End(write, ControlExit::NotSent, QStringLiteral("this console has no alerts"));
        return;
    }
    // One line a way of sending, as each ends; the end line says whether every way took it.
    alerts->SendTest([write](const QList<AlertWayResult> &results) {
        bool all = !results.isEmpty();
        for (const AlertWayResult &r : results) {
            all = all && r.ok;
            const QString text = AlertWayName(r.way) + QStringLiteral(": ")
                               + (r.ok ? QStringLiteral("sent") : QStringLiteral("not sent: ") + r.reason);
            write(JsonLine({{"way", AlertWayName(r.way)}, {"ok", r.ok}, {"text", text}}), false);
        }
        if (results.isEmpty())
            End(write, ControlExit::NotSent, QStringLiteral("no way of sending alerts is set up (Options > Alerts)"));
        else
            End(write, all ? ControlExit::Done : ControlExit::NotSent);
    });
}


// A kind of request: its name, and how it is answered once its parser has read it (a request the
// parser refuses is a usage error).
struct RequestKind
{
    const char *name;
    std::function<void(const QJsonObject &request, const Call &call)> serve;
};

template <typename Args>
RequestKind Kind(const char *name, std::optional<Args> (*parse)(const QJsonObject &, QString &error),
                 void (*serve)(const Args &, const Call &))
{
    return {name, [parse, serve](const QJsonObject &request, const Call &call) {
                QString error;
                if (const std::optional<Args> args = parse(request, error))
                    serve(*args, call);
                else
                    End(call.write, ControlExit::Usage, error);
            }};
}

const std::vector<RequestKind> &RequestKinds()
{
    static const std::vector<RequestKind> kinds = {
        Kind<ScopeArgs>("status", &ParseStatus, &ServeStatus),
        Kind<CommandArgs>("command", &ParseCommand, &ServeCommand),
        Kind<EditArgs>("edit", &ParseEdit, &ServeEdit),
        Kind<ListArgs>("list", &ParseList, &ServeList),
        Kind<ImportArgs>("import", &ParseImport, &ServeImport),
        Kind<AlertArgs>("alert", &ParseAlert, &ServeAlert),
    };
    return kinds;
}
} // namespace

void CControlServer::Handle(const QJsonObject &request, const Writer &write, const ControlPeer &peer)
{
    const QString op = request.value(QStringLiteral("op")).toString();
    for (const RequestKind &kind : RequestKinds()) {
        if (op == QLatin1String(kind.name)) {
            kind.serve(request, Call{*this, write, peer});
            return;
        }
    }
    End(write, ControlExit::Usage, QStringLiteral("unknown request"));
}

void CControlServer::ConsoleClosing()
{
    StopAccepting();
    emit closing();
    // No event loop runs after this: what the answers wrote is handed to the system now.
    for (QLocalSocket *s : findChildren<QLocalSocket *>(Qt::FindDirectChildrenOnly))
        if (s->isOpen())
            s->flush();
}
