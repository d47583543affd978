// The event log writer: day workbooks, appending, restarts, failures and crashes.

#include "XlsReaders.h"
#include "records/Log.h"
#include "records/LogWorkbook.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

using LogWorkbook::Row;

namespace {

// Clock the writer reads; tests move it.
class FakeClock
{
public:
    explicit FakeClock(const QDateTime &t) : m_now(t) {}
    void set(const QDateTime &t)
    {
        std::lock_guard lk(m_mx);
        m_now = t;
    }
    std::function<QDateTime()> fn()
    {
        return [this] {
            std::lock_guard lk(m_mx);
            return m_now;
        };
    }

private:
    std::mutex m_mx;
    QDateTime m_now;
};

const QDateTime kMorning(QDate(2024, 1, 31), QTime(8, 5, 9));
const QString kTime = QStringLiteral("2024/01/31 08:05:09");

QStringList expected(const QString &site, const QString &desc, const QString &time = kTime)
{
    return {time, QStringLiteral("ORVEN"), QStringLiteral("ORVENX"), QStringLiteral("본관"), site,
            QStringLiteral("192.168.0.7"), QStringLiteral("연결정보"), desc};
}

void write(CLog &log, const QString &site, const QString &desc)
{
    log.WriteLog(QStringLiteral("ORVENX"), QStringLiteral("본관"), site, QStringLiteral("192.168.0.7"),
                 QStringLiteral("연결정보"), desc);
}

QList<QStringList> xlrdRows(const QString &path)
{
    QString error;
    const QJsonObject book = XlsReaders::read(QStringLiteral("xlrd"), path, &error);
    if (book.isEmpty())
        qWarning().noquote() << "xlrd:" << error;
    return XlsReaders::dataRows(book);
}

} // namespace

class TestLogWriter : public QObject
{
    Q_OBJECT

public:
    TestLogWriter()
    {
        // The writer's failure messages are language texts.
        Settings().def.language = QStringLiteral("English");
        LoadLanguage();
        m_log.SetClock(m_clock.fn());
        m_log.SetErrorReporter([this](const QString &m) { m_messages << m; });
        m_log.SetFolderOpener([this](const QString &f) { m_opened << f; });
        m_log.SetFolderReporter([this](const QString &p) { m_told << p; });
    }

private:
    QString dayPath(const QDate &day = kMorning.date()) const { return CLog::DayWorkbookPath(m_dir->path(), day); }

    std::unique_ptr<QTemporaryDir> m_dir;
    FakeClock m_clock{kMorning};
    CLog m_log;
    QStringList m_messages;
    QStringList m_opened;
    QStringList m_told; // what the writer said of its folder

private slots:
    void init()
    {
        // Blanks, '%' and Korean in the log folder must not bother the writer or its file names.
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/log %2 폴더-XXXXXX"));
        QVERIFY(m_dir->isValid());
        m_clock.set(kMorning);
        m_messages.clear();
        m_opened.clear();
        m_told.clear();
        // Never the user's own default log folder.
        m_log.SetFallbackFolder(m_dir->filePath(QStringLiteral("default log")));
    }
    void cleanup() { m_log.StopLogWriter(); }

    void appendsRowsUnderTheHeader_data();
    void appendsRowsUnderTheHeader();
    void restartAppendsToTheSameWorkbook();
    void dayChangeOpensTheNextWorkbook();
    void logFolderIsMadeOrReported_data();
    void logFolderIsMadeOrReported();
    void switchedOffOpensNothing();
    void folderTakenAwayIsReportedPerRow();
    void failureMessageFollowsTheLanguage();
    void tornJournalLineIsDropped();
    void existingWorkbookWithoutJournalIsKept();
    void foreignFileIsLeftUntouched();
    void openLogFolderMakesTheReadingCopy();
    void fullSheetContinuesInASecondWorkbook();
    void killedMidBurst_data();
    void killedMidBurst();
};

void TestLogWriter::appendsRowsUnderTheHeader_data()
{
    QTest::addColumn<QString>("reader");
    for (const QString &r : XlsReaders::readers())
        QTest::newRow(qPrintable(r)) << r;
}

// A first open places an empty workbook; rows land in order under the header, as written.
void TestLogWriter::appendsRowsUnderTheHeader()
{
    QFETCH(QString, reader);
    QVERIFY(m_log.OpenLogFile(dayPath()));
    QCOMPARE(QFileInfo(dayPath()).fileName(), QStringLiteral("20240131.xls"));
    const QJsonObject empty = XlsReaders::read(reader, dayPath());
    XlsReaders::checkLayout(reader, empty);
    QVERIFY(XlsReaders::dataRows(empty).isEmpty());

    const QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("강의실 101"), QStringLiteral("연결")},
        {QStringLiteral("O'Brien's room"), QStringLiteral("it''s '; DROP TABLE \"LOG\" --")},
        {QStringLiteral("tab\tand\nline"), QStringLiteral("back\\slash")},
        {QString(), QString()},
    };
    for (const auto &[site, desc] : rows)
        write(m_log, site, desc);
    m_log.WriteLog({}, {}, {}, {}, QStringLiteral("프로그램"), QStringLiteral("프로그램 시작"));
    QVERIFY(m_log.Flush());

    const QJsonObject book = XlsReaders::read(reader, dayPath());
    XlsReaders::checkLayout(reader, book);
    QList<QStringList> want;
    for (const auto &[site, desc] : rows)
        want << expected(site, desc);
    want << QStringList{kTime, QStringLiteral("ORVEN"), {}, {}, {}, {}, QStringLiteral("프로그램"), QStringLiteral("프로그램 시작")};
    QCOMPARE(XlsReaders::dataRows(book), want);
    QVERIFY(m_messages.isEmpty());
}

void TestLogWriter::restartAppendsToTheSameWorkbook()
{
    QVERIFY(m_log.OpenLogFile(dayPath()));
    write(m_log, QStringLiteral("a"), QStringLiteral("1"));
    write(m_log, QStringLiteral("b"), QStringLiteral("2"));
    m_log.StopLogWriter();

    CLog second;
    second.SetClock(m_clock.fn());
    QVERIFY(second.OpenLogFile(dayPath()));
    write(second, QStringLiteral("c"), QStringLiteral("3"));
    second.StopLogWriter();

    QCOMPARE(xlrdRows(dayPath()), (QList<QStringList>{expected(QStringLiteral("a"), QStringLiteral("1")),
                                                       expected(QStringLiteral("b"), QStringLiteral("2")),
                                                       expected(QStringLiteral("c"), QStringLiteral("3"))}));
}

// Today's workbook is open once the writer has started, so a row written at once (the start row)
// is kept; the watcher opens the next day's soon after midnight.
void TestLogWriter::dayChangeOpensTheNextWorkbook()
{
    m_clock.set(QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59)));
    QVERIFY(m_log.StartLogWriter(m_dir->path(), true));
    QCOMPARE(m_log.CurrentWorkbook(), dayPath());
    write(m_log, QStringLiteral("before"), QStringLiteral("midnight"));

    const QDate next(2024, 2, 1);
    m_clock.set(QDateTime(next, QTime(0, 0, 0)));
    QTRY_COMPARE_WITH_TIMEOUT(m_log.CurrentWorkbook(), dayPath(next), 5000);
    write(m_log, QStringLiteral("after"), QStringLiteral("midnight"));
    QVERIFY(m_log.Flush());

    QCOMPARE(xlrdRows(dayPath()),
             QList<QStringList>{expected(QStringLiteral("before"), QStringLiteral("midnight"), QStringLiteral("2024/01/31 23:59:59"))});
    QCOMPARE(xlrdRows(dayPath(next)),
             QList<QStringList>{expected(QStringLiteral("after"), QStringLiteral("midnight"), QStringLiteral("2024/02/01 00:00:00"))});
}

void TestLogWriter::logFolderIsMadeOrReported_data()
{
    QTest::addColumn<QString>("folder");  // under the test folder
    QTest::addColumn<QString>("blocker"); // what stands in the way: "file" at the path, or "read-only"
    QTest::addColumn<QStringList>("made"); // folders the writer makes, mode 0700 each
    QTest::newRow("missing folder") << "log" << QString() << QStringList{"log"};
    QTest::newRow("missing folders above it") << "a/b/log" << QString() << QStringList{"a", "a/b", "a/b/log"};
    QTest::newRow("folder under a file") << "file/log" << "file" << QStringList();
    QTest::newRow("a file in its place") << "file" << "file" << QStringList();
    QTest::newRow("read-only parent") << "ro/log" << "read-only" << QStringList();
}

// A missing log folder is made, the user's alone; one that cannot be made is reported (once, to the
// folder reporter) and the rows go to the fallback folder meanwhile, until a restart finds the log
// folder usable again.
void TestLogWriter::logFolderIsMadeOrReported()
{
    QFETCH(QString, folder);
    QFETCH(QString, blocker);
    QFETCH(QStringList, made);
    const QString path = m_dir->filePath(folder);
    const QString fallback = m_dir->filePath(QStringLiteral("default log"));
    const QString blocked = m_dir->filePath(folder.section(u'/', 0, 0));
    if (blocker == QLatin1String("file")) {
        QFile f(blocked);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (blocker == QLatin1String("read-only")) {
        if (::geteuid() == 0)
            QSKIP("root may write in a read-only folder");
        QVERIFY(QDir().mkdir(blocked));
        QVERIFY(QFile::setPermissions(blocked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    const auto modeOf = [](const QString &p) {
        struct stat st {};
        return ::stat(QFile::encodeName(p).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };

    QVERIFY(m_log.StartLogWriter(path, true));
    write(m_log, QStringLiteral("a"), QStringLiteral("kept"));
    QVERIFY(m_log.Flush());
    const bool usable = blocker.isEmpty();
    const QString where = usable ? path : fallback;
    QCOMPARE(m_log.CurrentFolder(), where);
    QCOMPARE(xlrdRows(CLog::DayWorkbookPath(where, kMorning.date())),
             QList<QStringList>{expected(QStringLiteral("a"), QStringLiteral("kept"))});
    for (const QString &f : made)
        QCOMPARE(modeOf(m_dir->filePath(f)), 0700);
    QCoreApplication::processEvents();
    if (usable) {
        QCOMPARE(m_log.FolderProblem(), QString());
        QVERIFY(m_told.isEmpty());
        QVERIFY(!QFileInfo::exists(fallback));
        return;
    }
    const QString problem = m_log.FolderProblem();
    QVERIFY2(problem.contains(path) && problem.contains(fallback) && problem.contains(QStringLiteral("meanwhile")),
             qPrintable(problem));
    QCOMPARE(m_told, QStringList{problem});
    QCOMPARE(modeOf(fallback), 0700);
    QVERIFY(m_messages.isEmpty());

    // Cleared, the log folder is used again at the next start, and the reporter hears so.
    if (blocker == QLatin1String("file"))
        QVERIFY(QFile::remove(blocked));
    else
        QVERIFY(QFile::setPermissions(blocked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(m_log.StartLogWriter(path, true));
    write(m_log, QStringLiteral("b"), QStringLiteral("kept"));
    QVERIFY(m_log.Flush());
    QCOMPARE(m_log.CurrentFolder(), path);
    QCOMPARE(xlrdRows(CLog::DayWorkbookPath(path, kMorning.date())),
             QList<QStringList>{expected(QStringLiteral("b"), QStringLiteral("kept"))});
    QCOMPARE(m_log.FolderProblem(), QString());
    QTRY_COMPARE(m_told, (QStringList{problem, QString()}));
}

// An operator who unticks the event log gets no workbook at all.
void TestLogWriter::switchedOffOpensNothing()
{
    QVERIFY(!m_log.StartLogWriter(m_dir->path(), false));
    write(m_log, QStringLiteral("x"), QStringLiteral("dropped"));
    QVERIFY(m_log.CurrentWorkbook().isEmpty());
    QVERIFY(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// Rows that cannot be written are reported one message each; later rows are tried again and the
// workbook comes back once the folder does.
void TestLogWriter::folderTakenAwayIsReportedPerRow()
{
    const QString folder = m_dir->filePath(QStringLiteral("usb"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = CLog::DayWorkbookPath(folder, kMorning.date());
    QVERIFY(m_log.OpenLogFile(path));
    write(m_log, QStringLiteral("a"), QStringLiteral("kept"));

    // The journal has row a; the workbook cannot follow, which is told once, not at every try.
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(!m_log.Flush());
    QVERIFY(!m_log.Flush());
    const auto workbookFailures = [this] {
        return m_messages.size() - m_messages.filter(QStringLiteral("row could not be written")).size();
    };
    QTRY_COMPARE(workbookFailures(), 1);

    write(m_log, QStringLiteral("b"), QStringLiteral("lost"));
    write(m_log, QStringLiteral("c"), QStringLiteral("lost"));
    QTRY_COMPARE(m_messages.filter(QStringLiteral("row could not be written")).size(), 2);
    QVERIFY(m_messages.last().contains(QStringLiteral("No such file or directory")));

    QVERIFY(QDir().mkpath(folder));
    write(m_log, QStringLiteral("d"), QStringLiteral("kept"));
    QVERIFY(m_log.Flush());
    QCOMPARE(m_messages.filter(QStringLiteral("row could not be written")).size(), 2);
    QCOMPARE(workbookFailures(), 1);
    QCOMPARE(xlrdRows(path), (QList<QStringList>{expected(QStringLiteral("a"), QStringLiteral("kept")),
                                                  expected(QStringLiteral("d"), QStringLiteral("kept"))}));
    // The journal was written again in full, so a restart still has both rows.
    m_log.StopLogWriter();
    QVERIFY(QFile::remove(path));
    QVERIFY(m_log.OpenLogFile(path));
    QCOMPARE(xlrdRows(path).size(), 2);
}

void TestLogWriter::failureMessageFollowsTheLanguage()
{
    const QString folder = m_dir->filePath(QStringLiteral("usb"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(m_log.OpenLogFile(CLog::DayWorkbookPath(folder, kMorning.date())));
    QVERIFY(QDir(folder).removeRecursively());
    Settings().def.language = QStringLiteral("Korean");
    LoadLanguage();
    write(m_log, QStringLiteral("a"), QStringLiteral("lost"));
    QTRY_COMPARE(m_messages.size(), 1);
    Settings().def.language = QStringLiteral("English");
    LoadLanguage();
    QVERIFY2(m_messages[0].contains(QString::fromUtf8("행을 추가할 수 없습니다")), qPrintable(m_messages[0]));
    QVERIFY(m_messages[0].contains(QStringLiteral("usb")));
}

// A crash in the middle of a journal line leaves a torn tail; it is dropped and the next row
// starts on a line of its own.
void TestLogWriter::tornJournalLineIsDropped()
{
    QVERIFY(m_log.OpenLogFile(dayPath()));
    write(m_log, QStringLiteral("a"), QStringLiteral("1"));
    m_log.StopLogWriter();
    const QString journal = m_dir->filePath(QStringLiteral(".20240131.journal"));
    QFile j(journal);
    QVERIFY(j.open(QIODevice::Append));
    j.write("0badc0de\t2024/01/31 08:05:09\tORVEN\tORV");
    j.close();

    QVERIFY(m_log.OpenLogFile(dayPath()));
    write(m_log, QStringLiteral("b"), QStringLiteral("2"));
    m_log.StopLogWriter();
    QCOMPARE(xlrdRows(dayPath()), (QList<QStringList>{expected(QStringLiteral("a"), QStringLiteral("1")),
                                                       expected(QStringLiteral("b"), QStringLiteral("2"))}));
    QVERIFY(j.open(QIODevice::ReadOnly));
    QCOMPARE(j.readAll().count('\n'), 2);
}

// Without its journal, an existing workbook's rows are read back and kept.
void TestLogWriter::existingWorkbookWithoutJournalIsKept()
{
    QVERIFY(m_log.OpenLogFile(dayPath()));
    write(m_log, QStringLiteral("강의실"), QStringLiteral("연결"));
    m_log.StopLogWriter();
    QVERIFY(QFile::remove(m_dir->filePath(QStringLiteral(".20240131.journal"))));

    QVERIFY(m_log.OpenLogFile(dayPath()));
    write(m_log, QStringLiteral("b"), QStringLiteral("2"));
    m_log.StopLogWriter();
    QCOMPARE(xlrdRows(dayPath()), (QList<QStringList>{expected(QStringLiteral("강의실"), QStringLiteral("연결")),
                                                       expected(QStringLiteral("b"), QStringLiteral("2"))}));
}

void TestLogWriter::foreignFileIsLeftUntouched()
{
    QFile f(dayPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("somebody else's file");
    f.close();
    QVERIFY(!m_log.OpenLogFile(dayPath()));
    write(m_log, QStringLiteral("x"), QStringLiteral("dropped"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("somebody else's file"));
}

void TestLogWriter::openLogFolderMakesTheReadingCopy()
{
    const QString copy = m_dir->filePath(QStringLiteral("20240131_copy.xls"));
    m_log.StartLogWriter(m_dir->path(), false); // remembers the folder, opens nothing
    m_log.OpenLogFolder();
    QCOMPARE(m_opened, QStringList{QFileInfo(m_dir->path()).absoluteFilePath()});
    QVERIFY(!QFileInfo::exists(copy));

    QFile old(copy);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an earlier copy");
    old.close();
    QVERIFY(m_log.OpenLogFile(dayPath()));
    write(m_log, QStringLiteral("a"), QStringLiteral("1"));
    m_log.OpenLogFolder(); // the row is not flushed yet: the copy must have it anyway
    QCOMPARE(m_opened.size(), 2);
    QCOMPARE(xlrdRows(copy), QList<QStringList>{expected(QStringLiteral("a"), QStringLiteral("1"))});
    write(m_log, QStringLiteral("b"), QStringLiteral("2"));
    QVERIFY(m_log.Flush());
    QCOMPARE(xlrdRows(dayPath()).size(), 2);
}

// A sheet holds 65,535 rows under its header; the day goes on in "YYYYMMDD_2.xls", also after a
// restart.
void TestLogWriter::fullSheetContinuesInASecondWorkbook()
{
    QVERIFY(m_log.OpenLogFile(dayPath()));
    for (int i = 0; i < LogWorkbook::kMaxDataRows; ++i)
        write(m_log, QStringLiteral("s"), QString::number(i));
    QCOMPARE(m_log.CurrentWorkbook(), dayPath());
    write(m_log, QStringLiteral("s"), QStringLiteral("overflow"));
    const QString second = m_dir->filePath(QStringLiteral("20240131_2.xls"));
    QCOMPARE(m_log.CurrentWorkbook(), second);
    m_log.StopLogWriter();

    const QList<QStringList> first = xlrdRows(dayPath());
    QCOMPARE(first.size(), LogWorkbook::kMaxDataRows);
    QCOMPARE(first.last(), expected(QStringLiteral("s"), QString::number(LogWorkbook::kMaxDataRows - 1)));
    QCOMPARE(xlrdRows(second), QList<QStringList>{expected(QStringLiteral("s"), QStringLiteral("overflow"))});

    QVERIFY(m_log.OpenLogFile(dayPath()));
    QCOMPARE(m_log.CurrentWorkbook(), second);
}

void TestLogWriter::killedMidBurst_data()
{
    QTest::addColumn<int>("killAfter");
    QTest::newRow("early") << 50;
    QTest::newRow("after several rebuilds") << 4000;
}

// A writer killed at any moment leaves a workbook that opens, and loses at most the row it was
// writing: the next open brings every journalled row into the workbook.
void TestLogWriter::killedMidBurst()
{
    QFETCH(int, killAfter);
    QProcess child;
    child.start(QStringLiteral(LOG_BURST_CHILD), {dayPath()});
    QVERIFY(child.waitForStarted());
    QByteArray out;
    auto reported = [&] {
        out += child.readAllStandardOutput();
        const QList<QByteArray> lines = out.split('\n');
        return lines.size() >= 2 ? lines[lines.size() - 2].toInt() : 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(reported() >= killAfter, 30000);
    // A copy taken while rows pour in opens too.
    const QString copy = m_dir->filePath(QStringLiteral("copy.xls"));
    QVERIFY(QFile::copy(dayPath(), copy));
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const int written = reported();

    auto checkPrefix = [](const QList<QStringList> &rows) {
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (rows[i].value(7) != QStringLiteral("row %1").arg(i) || rows[i].value(4) != QStringLiteral("site 'A'"))
                return false;
        return true;
    };
    for (const QString &reader : XlsReaders::readers()) {
        for (const QString &file : {dayPath(), copy}) {
            const QJsonObject book = XlsReaders::read(reader, file);
            XlsReaders::checkLayout(reader, book);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(checkPrefix(XlsReaders::dataRows(book)));
        }
    }

    QVERIFY(m_log.OpenLogFile(dayPath()));
    m_log.StopLogWriter();
    const QList<QStringList> rows = xlrdRows(dayPath());
    QVERIFY2(rows.size() == written || rows.size() == written + 1,
             qPrintable(QStringLiteral("%1 rows in the workbook, %2 written").arg(rows.size()).arg(written)));
    QVERIFY(checkPrefix(rows));
}

QTEST_GUILESS_MAIN(TestLogWriter)
#include "tst_log_writer.moc"
