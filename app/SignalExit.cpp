/*
 * Catches SIGTERM, SIGINT and SIGHUP with a self-pipe. The handler writes the signal number as one
 * byte into a socket pair, and a QSocketNotifier on the read end calls onReadable from the event
 * loop, which emits exitRequested. The pair and the handlers are process-wide, so only the first
 * object installs them and any later one reports isInstalled() false. Off Unix the class does
 * nothing.
 */
#include "app/SignalExit.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Runs in signal context: only write(2), which is async-signal-safe.
void onSignal(int signalNumber)
{
    // errno is saved and restored because write may change it under the code that the signal
    // interrupted.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

CSignalExit::CSignalExit(QObject *parent)
    : QObject(parent)
{
    if (g_pipe[0] >= 0)
        return; // one catcher per process
    // The write end is made non-blocking below, so the handler never stalls on a full buffer; a
    // byte that does not fit is dropped.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CSignalExit::onReadable);

    struct sigaction sa = {};
    sa.sa_handler = &onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals)
        ::sigaction(s, &sa, nullptr);
}

CSignalExit::~CSignalExit()
{
    if (!m_notifier)
        return;
    // Default actions are restored before the pair is closed, so no handler is left writing to a
    // closed descriptor.
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals)
        ::sigaction(s, &sa, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void CSignalExit::onReadable()
{
    unsigned char byte = 0;
    if (::read(g_pipe[0], &byte, 1) == 1)
        emit exitRequested(byte);
}

#else

CSignalExit::CSignalExit(QObject *parent)
    : QObject(parent)
{
}

CSignalExit::~CSignalExit() = default;

void CSignalExit::onReadable() {}

#endif
