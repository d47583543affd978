#pragma once
// Event log: one Excel 97-2003 workbook per day in [LOG] PATH, one row per event.
//
// Each row goes at once into a journal beside the workbook (".YYYYMMDD.journal", appended and
// flushed to the file system), and a builder thread rebuilds the workbook from it shortly after and
// replaces it by rename. A crash therefore never leaves a broken workbook, and the journal brings
// every row written before the crash into the workbook at the next open. A day with more rows than
// a sheet holds continues in "YYYYMMDD_2.xls", "YYYYMMDD_3.xls", ...

#include <QDateTime>
#include <QString>

#include "records/LogWorkbook.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Opens today's workbook in [LOG] PATH before returning, and starts (or restarts) the day watcher,
// which opens the next day's after midnight. A missing log folder is made, readable by the user
// only; one that cannot be made or written is reported (LogFolderProblem) and the rows go to the
// default log folder meanwhile, until the writer starts again or the day changes. False when the
// log is switched off ([LOG] USED 0: no workbook is opened) or the watcher could not be started.
bool StartLogWriter();
// Appends one row; the writer fills TIME and MODEL. Does nothing while no workbook is open.
void WriteLog(const QString &tab, const QString &group, const QString &site, const QString &addr,
              const QString &sort, const QString &desc);
// Rows of the Program category. The [LOG] APP_INFO switch governs the ordinary ones (start, end,
// notes); audit rows (commands sent and their outcome, edits of the list, alert incidents) are
// written whatever it says: what was done to the sites, and by whom, is never left out.
void WriteProgramRow(const QString &tab, const QString &group, const QString &site, const QString &addr,
                     const QString &desc);
void WriteAuditRow(const QString &tab, const QString &group, const QString &site, const QString &addr,
                   const QString &desc);
// Copies today's workbook to a reading copy and opens the log folder in the file manager.
void OpenLogFolder();
// Closes the workbook and stops the watcher (at program end).
void StopLogWriter();

// Receives the reason of a row or workbook that could not be written; the UI shows it in a message
// box. Always called on the application's main thread (queued), never inside WriteLog.
void SetLogErrorReporter(std::function<void(const QString &message)> reporter);
// Receives the text that says why the log folder is not used and where the rows go instead, and an
// empty text once the log folder is used again. Always called on the application's main thread.
void SetLogFolderReporter(std::function<void(const QString &problem)> reporter);
// That text for the writer's present state; empty while the log folder is in use (or the log is off).
QString LogFolderProblem();
// Opens a folder in the desktop's file manager; without one, "xdg-open" is started.
void SetLogFolderOpener(std::function<void(const QString &folder)> opener);
// Local time source of the writer (TIME column and day change); empty restores the system clock.
void SetLogClock(std::function<QDateTime()> clock);
// Brings the workbook up to date with every row written so far. False when it could not be written.
bool FlushLog();
// Path of the workbook rows currently go to; empty while none is open.
QString CurrentLogWorkbook();

class CLog
{
public:
    CLog();
    virtual ~CLog();
    CLog(const CLog &) = delete;
    CLog &operator=(const CLog &) = delete;

    // Closes the open workbook, stops the watcher and, when used, opens today's workbook in folder
    // and starts a new watcher.
    bool StartLogWriter(const QString &folder, bool used);
    void StopLogWriter();
    void WriteLog(const QString &tab, const QString &group, const QString &site, const QString &addr,
                  const QString &sort, const QString &desc);
    // Opens the workbook at path (placing an empty one when there is none) as the target of rows.
    bool OpenLogFile(const QString &path);
    void OpenLogFolder();
    bool Flush();
    QString CurrentWorkbook() const;

    void SetErrorReporter(std::function<void(const QString &)> reporter);
    void SetFolderReporter(std::function<void(const QString &)> reporter);
    // Where rows go while the log folder cannot be used; empty means DefaultLogFolder().
    void SetFallbackFolder(const QString &folder);
    // Why the log folder is not used, in the operator's language; empty while it is. Main thread.
    QString FolderProblem() const;
    // The folder rows go to now (the log folder, or the fallback); empty while none is open.
    QString CurrentFolder() const;
    void SetFolderOpener(std::function<void(const QString &)> opener);
    void SetClock(std::function<QDateTime()> clock);

    // The worker: opens the day workbook whenever the local date moves on from opened; returns
    // when stopped.
    static void LogDayWatch(CLog *log, QDate opened);

    // "folder/YYYYMMDD.xls" for part 1, "folder/YYYYMMDD_2.xls" for the next.
    static QString DayWorkbookPath(const QString &folder, const QDate &day);
    // Least milliseconds between two rebuilds of the workbook while rows keep coming (more when a
    // rebuild takes long).
    static constexpr int kRebuildIntervalMs = 300;

    // Makes `folder` and every missing folder above it, readable by the user only. False, with the
    // reason, when it cannot be made or is no folder.
    static bool MakeLogFolder(const QString &folder, QString &error);

private:
    struct State;
    QDateTime now() const;
    // Opens the workbook of `day` in the log folder, or, when that cannot be, in the fallback folder;
    // keeps and reports why.
    void openDay(const QDate &day);
    void setFolderProblem(const QString &key, const QStringList &args);
    // Hands the text of a language key, filled with the file and the reason, to the reporter.
    void report(const char *key, const QString &file, const QString &reason);
    void closeLocked(std::unique_lock<std::mutex> &buildLock);
    bool openPart(QString base, std::unique_lock<std::mutex> &buildLock);
    bool workbookLags();
    bool buildLocked();
    void builderLoop();
    void stopWatcher();

    std::unique_ptr<State> d;
};

// Rows of a workbook's journal (".NAME.journal" beside "NAME.xls"), damaged lines left out. Empty when
// there is no journal or it cannot be read. Reading only: the journal is not touched.
std::vector<LogWorkbook::Row> ReadLogJournal(const QString &workbookPath);

// The one instance of the program.
CLog &TheLog();
