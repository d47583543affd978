#include "records/Log.h"

#include "records/LogWorkbook.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcLog, "orven.log")

using LogWorkbook::Row;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kRetryAfterFailure = std::chrono::seconds(2);

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The folder problem as the operator reads it: the log folder, why, and the fallback folder.
QString folderProblemText(const QString &key, const QStringList &args)
{
    if (key.isEmpty())
        return {};
    const QString fallback = key == QLatin1String("IDS_LOG_FOLDER_FALLBACK")
                                 ? QStringLiteral("The log folder %s cannot be used (%s); events are written to %s meanwhile.")
                                 : QStringLiteral("The log folder %s cannot be used (%s), nor the default log folder %s; "
                                                  "no events are written.");
    return FormatLangStringOr(key, fallback, {args.value(0), args.value(1), args.value(2)});
}

// --- Journal lines: CRC-32 in hex, a tab, the eight fields separated by tabs, a line feed. ----

std::uint32_t crc32(const QByteArray &data)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char ch : data)
        crc = table[(crc ^ std::uint8_t(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

QByteArray escapeField(const QString &text)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

bool unescapeField(const QByteArray &field, QString &out)
{
    QByteArray raw;
    raw.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c != '\\') {
            raw += c;
            continue;
        }
        if (++i >= field.size())
            return false;
        switch (field[i]) {
        case '\\': raw += '\\'; break;
        case 't': raw += '\t'; break;
        case 'n': raw += '\n'; break;
        case 'r': raw += '\r'; break;
        default: return false;
        }
    }
    out = QString::fromUtf8(raw);
    return true;
}

QByteArray encodeLine(const Row &row)
{
    QByteArray payload;
    for (int c = 0; c < LogWorkbook::kColumns; ++c) {
        if (c)
            payload += '\t';
        payload += escapeField(row[std::size_t(c)]);
    }
    return QByteArray::number(crc32(payload), 16).rightJustified(8, '0') + '\t' + payload + '\n';
}

bool decodeLine(const QByteArray &line, Row &row)
{
    if (line.size() < 9 || line[8] != '\t')
        return false;
    bool ok = false;
    const std::uint32_t crc = line.left(8).toUInt(&ok, 16);
    const QByteArray payload = line.mid(9);
    if (!ok || crc != crc32(payload))
        return false;
    const QList<QByteArray> fields = payload.split('\t');
    if (fields.size() != LogWorkbook::kColumns)
        return false;
    for (int c = 0; c < LogWorkbook::kColumns; ++c)
        if (!unescapeField(fields[c], row[std::size_t(c)]))
            return false;
    return true;
}

// --- Files ------------------------------------------------------------------------------------

bool writeAll(int fd, const QByteArray &bytes, int &err)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, std::size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes a hidden temporary beside path, syncs it and renames it over path, so that path always
// holds either the old or the new content in full.
bool replaceFile(const QString &path, const QByteArray &bytes, QString &error)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QByteArray tmp = QFile::encodeName(folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp"));
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = 0;
    if (fd < 0) {
        error = errnoText(errno);
        return false;
    }
    bool ok = writeAll(fd, bytes, err);
    if (ok && ::fsync(fd) != 0) {
        err = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (ok && ::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.constData());
        error = errnoText(err);
        return false;
    }
    syncFolder(folder);
    return true;
}

QString partPath(const QString &base, int part)
{
    if (part <= 1)
        return base;
    const QFileInfo info(base);
    return info.path() + u'/' + info.completeBaseName() + u'_' + QString::number(part) + QStringLiteral(".xls");
}

QString journalPathOf(const QString &workbook)
{
    const QFileInfo info(workbook);
    return info.path() + QStringLiteral("/.") + info.completeBaseName() + QStringLiteral(".journal");
}

QString readingCopyOf(const QString &workbook)
{
    const QFileInfo info(workbook);
    return info.path() + u'/' + info.completeBaseName() + QStringLiteral("_copy.xls");
}

// One part of a day, ready to take rows.
struct Prepared
{
    QString workbook;
    QString journal;
    int fd = -1;
    std::vector<QByteArray> lines;
    LogWorkbook::Table table;
    bool full = false;
};

// Reads the journal (or, without one, the rows of an existing workbook), drops a torn last line,
// and writes the workbook. False when the part cannot be used; full says it has no room left.
bool preparePart(const QString &workbook, Prepared &p, QString &error)
{
    p.workbook = workbook;
    p.journal = journalPathOf(workbook);
    const QByteArray journalName = QFile::encodeName(p.journal);
    std::vector<Row> rows;
    bool seed = false;

    QFile journal(p.journal);
    if (journal.exists()) {
        if (!journal.open(QIODevice::ReadOnly)) {
            error = journal.errorString();
            return false;
        }
        const QByteArray data = journal.readAll();
        journal.close();
        qsizetype pos = 0;
        for (;;) {
            const qsizetype nl = data.indexOf('\n', pos);
            if (nl < 0)
                break;
            const QByteArray line = data.mid(pos, nl - pos);
            Row row;
            if (decodeLine(line, row)) {
                rows.push_back(row);
                p.lines.push_back(line + '\n');
            } else {
                qCWarning(lcLog) << "skipping a damaged journal line in" << p.journal;
            }
            pos = nl + 1;
        }
        // A line cut short by a crash: drop it so that the next row starts on a line of its own.
        if (pos < data.size() && ::truncate(journalName.constData(), off_t(pos)) != 0) {
            error = errnoText(errno);
            return false;
        }
    } else if (QFileInfo::exists(workbook)) {
        QFile file(workbook);
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
            return false;
        }
        auto read = LogWorkbook::ReadRows(file.readAll());
        if (!read) {
            // Not a log workbook we can read: leave it untouched rather than overwrite it.
            error = QStringLiteral("not an event log workbook");
            return false;
        }
        rows = std::move(*read);
        for (const Row &row : rows)
            p.lines.push_back(encodeLine(row));
        seed = true;
    }

    if (int(rows.size()) >= LogWorkbook::kMaxDataRows) {
        p.full = true;
        return false;
    }

    p.fd = ::open(journalName.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (p.fd < 0) {
        error = errnoText(errno);
        return false;
    }
    int err = 0;
    if (seed) {
        QByteArray all;
        for (const QByteArray &l : p.lines)
            all += l;
        if (!writeAll(p.fd, all, err) || ::fsync(p.fd) != 0) {
            error = errnoText(err ? err : errno);
            ::close(p.fd);
            ::unlink(journalName.constData());
            p.fd = -1;
            return false;
        }
    }
    for (const Row &row : rows)
        p.table.addRow(row);
    if (!replaceFile(workbook, LogWorkbook::Build(p.table), error)) {
        ::close(p.fd);
        p.fd = -1;
        return false;
    }
    return true;
}

} // namespace

struct CLog::State
{
    // Guarded by buildMx: the open part as the builder sees it.
    std::mutex buildMx;
    QString lastOpenError; // why the last open failed
    QString basePath; // path OpenLogFile was given; parts 2, 3, ... derive from it
    QString workbook;
    LogWorkbook::Table table;

    // Guarded by mx: what WriteLog touches, and the builder's wake-up.
    std::mutex mx;
    std::condition_variable cv;
    int fd = -1;
    QString journal;
    QString openWorkbook;
    std::vector<QByteArray> lines; // the journal's content, to write it again if it is removed
    std::vector<Row> pending;      // rows not yet in the table
    bool dirty = false;            // the workbook lags the journal
    bool buildFailing = false;
    Clock::time_point lastBuild{};
    Clock::duration lastBuildCost{};
    bool stopBuilder = false;
    std::thread builder;

    // Guarded by watchMx: the day watcher.
    std::mutex watchMx;
    std::condition_variable watchCv;
    bool watchStop = false;
    std::thread watcher;
    QString folder;   // the log folder as set
    QString fallback; // where rows go while it cannot be used; empty: the default log folder
    QString current;  // where rows go now

    // Guarded by hookMx.
    mutable std::mutex hookMx;
    std::function<void(const QString &)> reporter;
    std::function<void(const QString &)> folderReporter;
    // Why the log folder is not used: a language key and its arguments, looked up by the reader.
    QString problemKey;
    QStringList problemArgs;
    std::function<void(const QString &)> opener;
    std::function<QDateTime()> clock;
};

CLog::CLog() : d(std::make_unique<State>()) {}

CLog::~CLog()
{
    StopLogWriter();
}

QDateTime CLog::now() const
{
    std::function<QDateTime()> clock;
    {
        std::lock_guard lk(d->hookMx);
        clock = d->clock;
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

void CLog::report(const char *key, const QString &file, const QString &reason)
{
    qCWarning(lcLog).noquote() << key << file << reason;
    std::function<void(const QString &)> reporter;
    {
        std::lock_guard lk(d->hookMx);
        reporter = d->reporter;
    }
    if (!reporter)
        return;
    // Queued even on the main thread: a message box must not open inside WriteLog's caller.
    // The text is looked up there too, as the language lookup belongs to that thread.
    // Without an application (at program end) there is no one left to tell.
    const QString k = QLatin1String(key);
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [reporter, k, file, reason] { reporter(FormatLangString(k, {file, reason})); },
            Qt::QueuedConnection);
}

void CLog::SetErrorReporter(std::function<void(const QString &)> reporter)
{
    std::lock_guard lk(d->hookMx);
    d->reporter = std::move(reporter);
}

void CLog::SetFolderReporter(std::function<void(const QString &)> reporter)
{
    std::lock_guard lk(d->hookMx);
    d->folderReporter = std::move(reporter);
}

void CLog::SetFallbackFolder(const QString &folder)
{
    std::lock_guard lk(d->watchMx);
    d->fallback = folder;
}

QString CLog::FolderProblem() const
{
    QString key;
    QStringList args;
    {
        std::lock_guard lk(d->hookMx);
        key = d->problemKey;
        args = d->problemArgs;
    }
    return folderProblemText(key, args);
}

QString CLog::CurrentFolder() const
{
    std::lock_guard lk(d->watchMx);
    return d->current;
}

void CLog::setFolderProblem(const QString &key, const QStringList &args)
{
    std::function<void(const QString &)> reporter;
    {
        std::lock_guard lk(d->hookMx);
        if (d->problemKey == key && d->problemArgs == args)
            return; // told once, not at every day change
        d->problemKey = key;
        d->problemArgs = args;
        reporter = d->folderReporter;
    }
    if (!key.isEmpty())
        qCWarning(lcLog).noquote() << "the log folder" << args.value(0) << "cannot be used:" << args.value(1);
    QCoreApplication *app = QCoreApplication::instance();
    if (!reporter || !app)
        return;
    // Looked up on the main thread, where the language lookup belongs.
    QMetaObject::invokeMethod(
        app, [reporter, key, args] { reporter(folderProblemText(key, args)); }, Qt::QueuedConnection);
}

bool CLog::MakeLogFolder(const QString &folder, QString &error)
{
    if (folder.isEmpty()) {
        error = errnoText(ENOENT);
        return false;
    }
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (QFileInfo(path).isDir())
        return true;
    // Each missing folder on the way is made by us, readable by the user alone.
    qsizetype from = path.startsWith(u'/') ? 1 : 0;
    for (;;) {
        const qsizetype slash = path.indexOf(u'/', from);
        const QString part = slash < 0 ? path : path.left(slash);
        const QByteArray native = QFile::encodeName(part);
        struct stat st {};
        if (::stat(native.constData(), &st) != 0) {
            if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
                error = errnoText(errno);
                return false;
            }
        } else if (!S_ISDIR(st.st_mode)) {
            error = errnoText(ENOTDIR);
            return false;
        }
        if (slash < 0)
            break;
        from = slash + 1;
    }
    if (!QFileInfo(path).isDir()) {
        error = errnoText(ENOTDIR);
        return false;
    }
    return true;
}

void CLog::openDay(const QDate &day)
{
    QString folder, fallback;
    {
        std::lock_guard lk(d->watchMx);
        folder = d->folder;
        fallback = d->fallback.isEmpty() ? DefaultLogFolder() : d->fallback;
    }
    QString reason;
    bool ok = MakeLogFolder(folder, reason);
    if (ok && !(ok = OpenLogFile(DayWorkbookPath(folder, day)))) {
        std::lock_guard b(d->buildMx);
        reason = d->lastOpenError;
    }
    QString used = ok ? folder : QString();
    if (ok) {
        setFolderProblem({}, {});
    } else {
        const auto same = [](const QString &a, const QString &b) {
            return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
        };
        QString spareError;
        const bool spare = !same(folder, fallback) && MakeLogFolder(fallback, spareError)
                        && OpenLogFile(DayWorkbookPath(fallback, day));
        if (spare)
            used = fallback;
        setFolderProblem(spare ? QStringLiteral("IDS_LOG_FOLDER_FALLBACK") : QStringLiteral("IDS_LOG_FOLDER_UNUSABLE"),
                         {QDir::toNativeSeparators(folder), reason, QDir::toNativeSeparators(fallback)});
    }
    std::lock_guard lk(d->watchMx);
    d->current = used;
}

void CLog::SetFolderOpener(std::function<void(const QString &)> opener)
{
    std::lock_guard lk(d->hookMx);
    d->opener = std::move(opener);
}

void CLog::SetClock(std::function<QDateTime()> clock)
{
    std::lock_guard lk(d->hookMx);
    d->clock = std::move(clock);
}

std::vector<Row> ReadLogJournal(const QString &workbookPath)
{
    std::vector<Row> rows;
    QFile journal(journalPathOf(workbookPath));
    if (!journal.open(QIODevice::ReadOnly))
        return rows;
    const QByteArray data = journal.readAll();
    qsizetype pos = 0;
    for (;;) {
        const qsizetype nl = data.indexOf('\n', pos);
        if (nl < 0)
            break; // a line cut short by a crash is not a row
        Row row;
        if (decodeLine(data.mid(pos, nl - pos), row))
            rows.push_back(row);
        pos = nl + 1;
    }
    return rows;
}

QString CLog::DayWorkbookPath(const QString &folder, const QDate &day)
{
    // The folder is appended, not formatted: it may hold '%' itself.
    return folder + u'/' + QString::asprintf("%.4d%.2d%.2d.xls", day.year(), day.month(), day.day());
}

QString CLog::CurrentWorkbook() const
{
    std::lock_guard lk(d->mx);
    return d->openWorkbook;
}

bool CLog::workbookLags()
{
    std::lock_guard lk(d->mx);
    return d->dirty || !d->pending.empty();
}

bool CLog::buildLocked()
{
    std::vector<Row> rows;
    {
        std::lock_guard lk(d->mx);
        rows.swap(d->pending);
        d->dirty = false;
    }
    for (const Row &row : rows)
        d->table.addRow(row);
    if (d->workbook.isEmpty())
        return true;
    QString error;
    const auto start = Clock::now();
    const bool ok = replaceFile(d->workbook, LogWorkbook::Build(d->table), error);
    bool reportNow = false;
    {
        std::lock_guard lk(d->mx);
        d->lastBuild = Clock::now();
        d->lastBuildCost = d->lastBuild - start;
        if (!ok)
            d->dirty = true;
        reportNow = !ok && !d->buildFailing; // once per run of failures
        d->buildFailing = !ok;
    }
    if (reportNow)
        report("IDS_LOG_WRITE_FAILED", QDir::toNativeSeparators(d->workbook), error);
    return ok;
}

void CLog::builderLoop()
{
    std::unique_lock lk(d->mx);
    while (!d->stopBuilder) {
        if (!d->dirty) {
            d->cv.wait(lk);
            continue;
        }
        // A big workbook is rebuilt less often, so that the builder takes at most about a fifth
        // of a core and of the disk while a storm of rows goes on.
        const Clock::duration pause = d->buildFailing ? Clock::duration(kRetryAfterFailure)
                                                      : std::max<Clock::duration>(std::chrono::milliseconds(kRebuildIntervalMs),
                                                                                  4 * d->lastBuildCost);
        const auto due = d->lastBuild + pause;
        if (Clock::now() < due) {
            d->cv.wait_until(lk, due);
            continue;
        }
        lk.unlock();
        {
            std::lock_guard b(d->buildMx);
            buildLocked();
        }
        lk.lock();
    }
}

void CLog::closeLocked(std::unique_lock<std::mutex> &)
{
    int fd = -1;
    {
        std::lock_guard lk(d->mx);
        fd = d->fd;
        d->fd = -1;
        d->openWorkbook.clear();
        d->journal.clear();
        d->lines.clear();
    }
    if (workbookLags())
        buildLocked(); // the last rows reach the workbook before it is let go
    if (fd >= 0)
        ::close(fd);
    {
        std::lock_guard lk(d->mx);
        d->pending.clear();
        d->dirty = false;
        d->buildFailing = false;
    }
    d->workbook.clear();
    d->basePath.clear();
    d->table = LogWorkbook::Table();
}

bool CLog::openPart(QString base, std::unique_lock<std::mutex> &buildLock)
{
    // base is taken by value: closing below clears the remembered base path it may come from.
    if (!QFileInfo(QFileInfo(base).absolutePath()).isDir()) {
        closeLocked(buildLock);
        d->lastOpenError = errnoText(ENOENT);
        return false;
    }
    for (int part = 1;; ++part) {
        const QString path = partPath(base, part);
        // Reopening the part in use: let it go first, so that its journal is read complete.
        if (path == d->workbook)
            closeLocked(buildLock);
        Prepared p;
        QString error;
        if (!preparePart(path, p, error)) {
            if (p.full)
                continue;
            qCWarning(lcLog).noquote() << "cannot open the event log" << path << ":" << error;
            closeLocked(buildLock);
            d->lastOpenError = error;
            return false;
        }
        closeLocked(buildLock);
        d->basePath = base;
        d->workbook = path;
        d->table = std::move(p.table);
        {
            std::lock_guard lk(d->mx);
            d->fd = p.fd;
            d->journal = p.journal;
            d->openWorkbook = path;
            d->lines = std::move(p.lines);
            d->stopBuilder = false;
            d->lastBuild = Clock::now();
        }
        if (!d->builder.joinable())
            d->builder = std::thread([this] { builderLoop(); });
        return true;
    }
}

bool CLog::OpenLogFile(const QString &path)
{
    std::unique_lock b(d->buildMx);
    return openPart(path, b);
}

bool CLog::Flush()
{
    std::unique_lock b(d->buildMx);
    return workbookLags() ? buildLocked() : true;
}

void CLog::WriteLog(const QString &tab, const QString &group, const QString &site, const QString &addr,
                    const QString &sort, const QString &desc)
{
    const QDateTime t = now();
    const Row row = {t.isValid() ? t.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")) : QString(),
                     QStringLiteral("ORVEN"), tab, group, site, addr, sort, desc};
    const QByteArray line = encodeLine(row);

    for (;;) {
        std::unique_lock lk(d->mx);
        if (d->fd < 0)
            return;
        if (int(d->lines.size()) >= LogWorkbook::kMaxDataRows) {
            // The sheet is full: the day goes on in its next part.
            const QString full = d->openWorkbook;
            lk.unlock();
            std::unique_lock b(d->buildMx);
            if (d->workbook == full && !openPart(d->basePath, b))
                return;
            continue;
        }

        QString error;
        struct stat st {};
        if (::fstat(d->fd, &st) != 0) {
            error = errnoText(errno);
        } else if (st.st_nlink == 0) {
            // The journal was removed under us: write it again in full where it belongs.
            const int fd = ::open(QFile::encodeName(d->journal).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
            int err = 0;
            QByteArray all;
            for (const QByteArray &l : d->lines)
                all += l;
            if (fd < 0) {
                error = errnoText(errno);
            } else if (!writeAll(fd, all, err)) {
                error = errnoText(err);
                ::close(fd);
            } else {
                ::close(d->fd);
                d->fd = fd;
                st.st_size = off_t(all.size());
            }
        }
        int err = 0;
        if (error.isEmpty() && !writeAll(d->fd, line, err)) {
            error = errnoText(err);
            // Take back a partly written line so that the journal stays whole.
            if (::ftruncate(d->fd, st.st_size) != 0)
                qCWarning(lcLog) << "cannot take back a partial journal line";
        }
        if (!error.isEmpty()) {
            const QString workbook = d->openWorkbook;
            lk.unlock();
            report("IDS_LOG_ROW_FAILED", QDir::toNativeSeparators(workbook), error);
            return;
        }
        d->lines.push_back(line);
        d->pending.push_back(row);
        d->dirty = true;
        lk.unlock();
        d->cv.notify_one();
        return;
    }
}

void CLog::OpenLogFolder()
{
    QString folder;
    {
        // Where the rows are: the fallback folder while the log folder cannot be used.
        std::lock_guard lk(d->watchMx);
        folder = d->current.isEmpty() ? d->folder : d->current;
    }
    {
        std::unique_lock b(d->buildMx);
        if (!d->workbook.isEmpty()) {
            if (workbookLags())
                buildLocked();
            QFile source(d->workbook);
            QString error;
            if (!source.open(QIODevice::ReadOnly) || !replaceFile(readingCopyOf(d->workbook), source.readAll(), error))
                qCWarning(lcLog).noquote() << "cannot make the reading copy of" << d->workbook << error;
        }
    }

    std::function<void(const QString &)> opener;
    {
        std::lock_guard lk(d->hookMx);
        opener = d->opener;
    }
    // An absolute path cannot be taken for an option of the opener.
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    if (opener)
        opener(absolute);
    else if (!QProcess::startDetached(QStringLiteral("xdg-open"), {absolute}))
        qCWarning(lcLog) << "cannot start the file manager on" << absolute;
}

void CLog::LogDayWatch(CLog *log, QDate opened)
{
    State &s = *log->d;
    std::unique_lock lk(s.watchMx);
    while (!s.watchStop) {
        lk.unlock();
        const QDate date = log->now().date();
        if (date.isValid() && date != opened) {
            opened = date;
            log->openDay(date);
        }
        lk.lock();
        s.watchCv.wait_for(lk, std::chrono::milliseconds(1000), [&] { return s.watchStop; });
    }
}

void CLog::stopWatcher()
{
    {
        std::lock_guard lk(d->watchMx);
        d->watchStop = true;
    }
    d->watchCv.notify_all();
    if (d->watcher.joinable())
        d->watcher.join();
}

bool CLog::StartLogWriter(const QString &folder, bool used)
{
    StopLogWriter();
    {
        std::lock_guard lk(d->watchMx);
        d->folder = folder;
        d->current.clear();
        d->watchStop = false;
    }
    // The operator switched the event log off: no workbook is opened at all.
    if (!used) {
        setFolderProblem({}, {});
        return false;
    }
    // Today's workbook is opened here, not left to the watcher: rows written right after start
    // (the program's start row) would otherwise be dropped while the watcher is not yet scheduled.
    const QDate today = now().date();
    if (today.isValid())
        openDay(today);
    try {
        d->watcher = std::thread(&CLog::LogDayWatch, this, today);
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void CLog::StopLogWriter()
{
    stopWatcher();
    {
        std::unique_lock b(d->buildMx);
        closeLocked(b);
    }
    {
        std::lock_guard lk(d->mx);
        d->stopBuilder = true;
    }
    d->cv.notify_all();
    if (d->builder.joinable())
        d->builder.join();
}

CLog &TheLog()
{
    static CLog log;
    return log;
}

bool StartLogWriter()
{
    return TheLog().StartLogWriter(Settings().log.path, Settings().log.used != 0);
}

void WriteLog(const QString &tab, const QString &group, const QString &site, const QString &addr,
              const QString &sort, const QString &desc)
{
    TheLog().WriteLog(tab, group, site, addr, sort, desc);
}

void OpenLogFolder() { TheLog().OpenLogFolder(); }
void StopLogWriter() { TheLog().StopLogWriter(); }
void SetLogErrorReporter(std::function<void(const QString &)> reporter) { TheLog().SetErrorReporter(std::move(reporter)); }
void SetLogFolderReporter(std::function<void(const QString &)> reporter) { TheLog().SetFolderReporter(std::move(reporter)); }
QString LogFolderProblem() { return TheLog().FolderProblem(); }
void SetLogFolderOpener(std::function<void(const QString &)> opener) { TheLog().SetFolderOpener(std::move(opener)); }
void SetLogClock(std::function<QDateTime()> clock) { TheLog().SetClock(std::move(clock)); }
bool FlushLog() { return TheLog().Flush(); }
QString CurrentLogWorkbook() { return TheLog().CurrentWorkbook(); }

void WriteProgramRow(const QString &tab, const QString &group, const QString &site, const QString &addr,
                     const QString &desc)
{
    if (Settings().log.appInfo == 1)
        WriteAuditRow(tab, group, site, addr, desc);
}

void WriteAuditRow(const QString &tab, const QString &group, const QString &site, const QString &addr,
                   const QString &desc)
{
    WriteLog(tab, group, site, addr, GetLangString(QStringLiteral("IDS_LOG_SORT_APPINFO")), desc);
}

