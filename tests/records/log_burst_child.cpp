// Writes numbered rows into the workbook given on the command line as fast as it can and prints
// the count of rows whose WriteLog has returned, until it is killed (or a bound is reached).

#include "records/Log.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    CLog log;
    if (!log.OpenLogFile(QString::fromLocal8Bit(argv[1])))
        return 1;
    for (int i = 0; i < 60000; ++i) {
        log.WriteLog(QStringLiteral("탭"), QStringLiteral("그룹"), QStringLiteral("site 'A'"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("분류"), QStringLiteral("row %1").arg(i));
        std::printf("%d\n", i + 1);
        std::fflush(stdout);
    }
    log.StopLogWriter();
    return 0;
}
