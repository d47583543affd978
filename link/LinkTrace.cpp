/*
 * A process-wide atomic switch gates every trace line; each line goes to a replaceable sink
 * function or, when none is set, to standard error, and both paths run under one mutex, so lines
 * from different threads are written one at a time.
 */
#include "link/LinkTrace.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
std::atomic<bool> g_traceOn{false};
std::mutex g_sinkLock;
std::function<void(const QString &)> g_sink;
constexpr qsizetype kTraceBuffer = 8192;
} // namespace

bool HasDebugArgument(const QStringList &arguments)
{
    for (const QString &a : arguments)
        if (a.compare(QLatin1String("/debug"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void InitLinkTrace(const QStringList &arguments)
{
    SetLinkTrace(HasDebugArgument(arguments));
}

void SetLinkTrace(bool on)
{
    g_traceOn = on;
}

bool LinkTraceOn()
{
    return g_traceOn.load();
}

void SetLinkTraceSink(std::function<void(const QString &)> sink)
{
    std::lock_guard<std::mutex> lock(g_sinkLock);
    g_sink = std::move(sink);
}

void LinkTrace(const QString &line)
{
    if (!LinkTraceOn())
        return;
    // The cut to 8191 characters happens before locking. A sink gets the text as it is, while
    // standard error gets it in the local 8-bit encoding and is flushed at once.
    const QString text = line.left(kTraceBuffer - 1);
    std::lock_guard<std::mutex> lock(g_sinkLock);
    if (g_sink) {
        g_sink(text);
        return;
    }
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
