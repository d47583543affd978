#pragma once
// Pieces the benchmarks that drive the console share: the controller simulator as a child process,
// and waits that keep the event loop running.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace bench {

// One figure a line, "name value unit", for scripts to read; notes start with '#'.
inline void Figure(const char *name, double value, const char *unit)
{
    std::printf("%s %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

inline void Note(const QString &text)
{
    std::printf("# %s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// The controller simulator as a child process; its control lines go to its standard input.
class CSimProcess
{
public:
    bool Start(int count, int basePort, int timeoutMs)
    {
        m_proc.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/orven_sim"));
        m_proc.setArguments({QStringLiteral("--count"), QString::number(count), QStringLiteral("--base-port"),
                             QString::number(basePort), QStringLiteral("--quiet")});
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start();
        if (!m_proc.waitForStarted(timeoutMs))
            return false;
        return ReadLine(timeoutMs).startsWith("ready");
    }
    // Sends one control line and waits for its answer.
    QByteArray Command(const QByteArray &line, int timeoutMs)
    {
        m_proc.write(line + '\n');
        m_proc.waitForBytesWritten(timeoutMs);
        return ReadLine(timeoutMs);
    }
    void Stop()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        m_proc.write("quit\n");
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(5000)) {
            m_proc.kill();
            m_proc.waitForFinished(2000);
        }
    }
    qint64 Pid() const { return m_proc.processId(); }
    QByteArray ErrorText() { return m_proc.readAllStandardError().trimmed(); }

private:
    QByteArray ReadLine(int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (!m_proc.canReadLine()) {
            if (m_proc.state() == QProcess::NotRunning || t.elapsed() > timeoutMs)
                return {};
            m_proc.waitForReadyRead(50);
        }
        return m_proc.readLine().trimmed();
    }

    QProcess m_proc;
};

// Runs the event loop until `done` holds (checked every 20 ms) or the timeout passes.
inline bool WaitFor(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    bool ok = false;
    QElapsedTimer t;
    t.start();
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) {
            ok = true;
            loop.quit();
        } else if (t.elapsed() > timeoutMs) {
            loop.quit();
        }
    });
    check.start(20);
    loop.exec();
    return ok;
}

inline void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace bench
