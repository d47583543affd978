#pragma once
// Runs orvenctl (beside the test executable) in an environment and collects what it said.

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

struct OrvenctlResult
{
    int code = -1; // -1: it crashed or did not end within the wait
    QString out;
    QString err;
};

inline OrvenctlResult RunOrvenctl(const QStringList &args, const QProcessEnvironment &env, int waitMs = 60000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/orvenctl"), args);
    OrvenctlResult r;
    if (!p.waitForFinished(waitMs)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
