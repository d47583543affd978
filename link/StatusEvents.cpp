/*
 * Turns what a site's link last reported into logged events and into the cells of its grid row.
 * UpdateSiteRow drives each pass: it first diffs the link's previous and current status images and
 * its degraded flag into events, then evaluates the current image into cells and hands them to the
 * row. Events go through Record and RecordText, which check the event's log switch in the
 * settings, write to the log hook if one is wired, then add to the link's history and may pop up
 * the main window. The process-wide hooks, the cached display texts and the shared per-second time
 * text are function statics.
 */
#include "link/StatusEvents.h"

#include "settings/AppSettings.h"
#include "settings/Language.h"

#include <QDateTime>
#include <QStringDecoder>

#include <cstring>

// Built empty on first use and kept for the process, so every caller checks a hook before calling
// it.
StatusEventHooks &StatusHooks()
{
    static StatusEventHooks hooks;
    return hooks;
}

namespace {

// One event: its language key, its sort key, and the settings switch in AppSettings::Log that
// enables it.
struct EventKeys
{
    const char *text;
    const char *sort;
    int AppSettings::Log::*category;
};

// When the event's log switch is off, nothing is written: no log row, no history entry, no pop-up.
void RecordText(CSockORVENX &link, const IStatusRow &row, const EventKeys &e, const QString &text)
{
    if (!(Settings().log.*e.category))
        return;
    if (StatusHooks().writeLog)
        StatusHooks().writeLog({row.TabName(), row.GroupName(), row.SiteName(), row.SiteAddress(),
                                GetLangString(QLatin1String(e.sort)), text});
    AddEventHistory(link, text);
}

// Checking the switch here as well spares the language lookup for an event that would be dropped
// anyway.
void Record(CSockORVENX &link, const IStatusRow &row, const EventKeys &e)
{
    if (Settings().log.*e.category)
        RecordText(link, row, e, GetLangString(QLatin1String(e.text)));
}

// A round trip as shown: hundredths under 0.1 ms (a controller on this machine or next door would
// read "0.0 ms"), tenths under 10 ms, whole milliseconds above.
QString MsText(double ms)
{
    // The limits sit where rounding would roll into the next form. For example, 0.05 gives "0.05",
    // 3.456 gives "3.5", and 9.96 (which would print "10.0") gives "10".
    const QString number = ms < 0.095 ? QString::number(ms, 'f', 2)
                            : ms < 9.95 ? QString::number(ms, 'f', 1)
                                        : QString::number(qRound64(ms));
    return FormatLangStringOr(QStringLiteral("IDS_HEALTH_MS"), QStringLiteral("%s ms"), {number});
}

// The connection log switch, shared by the link events and the health events.
constexpr auto kConn = &AppSettings::Log::connInfo;

// Display texts that stay as first looked up for the life of the process.
struct CachedTexts
{
    QString on, off, up, stop, down;
};
const CachedTexts &Texts()
{
    static const CachedTexts t{GetLangString(QStringLiteral("IDS_VIEWLIST_ORVENX_PWR_ON")),
                               GetLangString(QStringLiteral("IDS_VIEWLIST_ORVENX_PWR_OFF")),
                               GetLangString(QStringLiteral("IDS_VIEWLIST_ORVENX_MOTOR_UP")),
                               GetLangString(QStringLiteral("IDS_VIEWLIST_ORVENX_MOTOR_STOP")),
                               GetLangString(QStringLiteral("IDS_VIEWLIST_ORVENX_MOTOR_DOWN"))};
    return t;
}

} // namespace

void RaiseStatusEvents(CSockORVENX &link, const IStatusRow &row)
{
    // Byte 0 of each image holds the link marker, and bytes 2, 3 and 4 hold the error, power and
    // motor bytes.
    const StatusImage p = link.GetPreviousStatus();
    const StatusImage c = link.GetCurrentStatus();
    const uint8_t pm = p[0];
    const uint8_t cm = c[0];

    // Link events clear both markers even when their category is off, so they are never raised twice.
    if (pm == DEF_ORVENX_MARK_NONE && cm == DEF_ORVENX_MARK_OPENED) {
        link.SetLinkMarkers(0, 0);
        Record(link, row, {"IDS_LOG_CONNECTION", "IDS_LOG_SORT_CONNINFO", kConn});
        return;
    }
    if (pm == DEF_ORVENX_MARK_NONE && cm == DEF_ORVENX_MARK_FAILED) {
        link.SetLinkMarkers(0, 0);
        Record(link, row, {"IDS_LOG_CONNECTIONFAILED", "IDS_LOG_SORT_CONNINFO", kConn});
        return;
    }
    if (pm == DEF_ORVENX_MARK_OPENED && cm == DEF_ORVENX_MARK_NONE) {
        link.SetLinkMarkers(0, 0);
        Record(link, row, {"IDS_LOG_DISCONNECTED", "IDS_LOG_SORT_CONNINFO", kConn});
        return;
    }
    // Both markers are clear when no status image arrived yet or its link event was already taken.
    if (pm == DEF_ORVENX_MARK_NONE && cm == DEF_ORVENX_MARK_NONE)
        return;

    // Any other marker pair, such as the status marker, falls through to the byte comparison. The
    // markers are not cleared on this path.
    const uint8_t pErr = p[2], cErr = c[2];
    const uint8_t pPwr = p[3], cPwr = c[3];
    const uint8_t pMs = p[4], cMs = c[4];

    auto power = [&](uint8_t bit, const char *on, const char *off, const char *sort, int AppSettings::Log::*cat) {
        // XOR keeps only the bits that changed. If only this bit went from 0 to 1, the XOR has it
        // and cPwr has it, so the "on" key is recorded.
        if ((pPwr ^ cPwr) & bit)
            Record(link, row, {(cPwr & bit) ? on : off, sort, cat});
    };
    power(DEF_ORVENX_PWR_SYSTEM, "IDS_LOG_SYSTEM_ON", "IDS_LOG_SYSTEM_OFF", "IDS_LOG_SORT_SYSTEMINFO",
          &AppSettings::Log::systemInfo);
    power(DEF_ORVENX_PWR_PC, "IDS_LOG_PC_ON", "IDS_LOG_PC_OFF", "IDS_LOG_SORT_PCINFO", &AppSettings::Log::pcInfo);
    power(DEF_ORVENX_PWR_PROJECTOR, "IDS_LOG_PROJ_ON", "IDS_LOG_PROJ_OFF", "IDS_LOG_SORT_PROJINFO",
          &AppSettings::Log::projInfo);

    auto motor = [&](int shift, const char *up, const char *down) {
        // Motor 1 is the low nibble and motor 2 the high one: 1 is up, 2 is down, anything else
        // counts as stopped. For example, 0x21 to 0x01 moves motor 2 from down to stopped and
        // records nothing.
        const int was = (pMs >> shift) & 0x0F;
        const int now = (cMs >> shift) & 0x0F;
        if (was == now || (now != 1 && now != 2))
            return; // a motor that stopped raises nothing
        Record(link, row, {now == 1 ? up : down, "IDS_LOG_SORT_MOTORINFO", &AppSettings::Log::motorInfo});
    };
    motor(0, "IDS_LOG_MOTOR1_UP", "IDS_LOG_MOTOR1_DOWN");
    motor(4, "IDS_LOG_MOTOR2_UP", "IDS_LOG_MOTOR2_DOWN");

    const AppSettings::Error &sw = Settings().error;
    auto fault = [&](uint8_t bit, int enabled, const char *set, const char *clear) {
        // A fault whose settings switch is off raises neither its error nor its recovery.
        if (enabled && ((pErr ^ cErr) & bit))
            Record(link, row, {(cErr & bit) ? set : clear, "IDS_LOG_SORT_ERRORINFO", &AppSettings::Log::errorInfo});
    };
    fault(DEF_ORVENX_ERR_PROJ, sw.proj, "IDS_LOG_PROJ_ERROR", "IDS_LOG_PROJ_RECOVERY");
    fault(DEF_ORVENX_ERR_PAD, sw.pad, "IDS_LOG_PAD_ERROR", "IDS_LOG_PAD_RECOVERY");
    fault(DEF_ORVENX_ERR_AMP, sw.amp, "IDS_LOG_AMP_ERROR", "IDS_LOG_AMP_RECOVERY");
    fault(DEF_ORVENX_ERR_MEM, sw.mem, "IDS_LOG_MEM_ERROR", "IDS_LOG_MEM_RECOVERY");
}

void RaiseHealthEvents(CSockORVENX &link, const IStatusRow &row)
{
    // A disconnected link counts as not degraded, so losing the link clears the shown flag on the
    // next pass.
    const bool degraded = link.IsConnected() && link.IsDegraded();
    if (degraded == link.DegradedShown())
        return;
    link.SetDegradedShown(degraded);
    // When the flag cleared because the link was lost, it is cleared silently; the disconnect
    // event speaks for it.
    if (!degraded && !link.IsConnected())
        return;
    const char *key = degraded ? "IDS_LOG_LINK_DEGRADED" : "IDS_LOG_LINK_STEADY";
    RecordText(link, row, {key, "IDS_LOG_SORT_CONNINFO", kConn},
               FormatLangString(QLatin1String(key), {LinkHealthText(link.GetHealth())}));
}

QString LinkHealthText(const LinkHealthFigures &f)
{
    // With no requests counted there is nothing to show. With none answered there is no round
    // trip, so only the unanswered share is given.
    if (f.requests == 0)
        return GetLangString(QStringLiteral("IDS_HEALTH_NONE"));
    if (!f.Answered())
        return FormatLangString(QStringLiteral("IDS_HEALTH_TEXT_UNANSWERED"), {f.lossPct});
    return FormatLangString(QStringLiteral("IDS_HEALTH_TEXT"), {MsText(f.rttMs), MsText(f.rtt95Ms), f.lossPct});
}

QString LinkHealthCellText(const LinkHealthFigures &f, bool degraded)
{
    // The cell stays blank until the first request is counted.
    if (f.requests == 0)
        return QString();
    const QString text = FormatLangString(QStringLiteral("IDS_HEALTH_CELL"),
                                          {f.Answered() ? MsText(f.rttMs) : QStringLiteral("-"), f.lossPct});
    return degraded ? FormatLangString(QStringLiteral("IDS_HEALTH_DEGRADED"), {text}) : text;
}

namespace {
// Events of the same second share one time text (GUI thread only): thousands of sites each keep
// twenty events, and a copy of the time per event is most of what they hold.
QString HistoryTimeText()
{
    static QString text;
    // -1 matches no real second, so the first call always formats. Later calls within the same
    // second return the shared text.
    static qint64 second = -1;
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 s = now.toSecsSinceEpoch();
    if (s != second) {
        second = s;
        text = HistoryTimeText(now);
    }
    return text;
}
} // namespace

void AddEventHistory(CSockORVENX &link, const QString &text)
{
    link.AddHistory(HistoryTimeText(), text);
    // The pop-up follows either pop-up setting, and only once its hook is wired.
    if ((Settings().def.errorPopup || Settings().def.eventPopup) && StatusHooks().popUpMainWindow)
        StatusHooks().popUpMainWindow();
}

QString DecodeSystemName(const std::array<uint8_t, DEF_ORVENX_IDENTITY_LEN> &identity)
{
    const auto *p = reinterpret_cast<const char *>(identity.data());
    // The name is the first DEF_ORVENX_NAME_LEN bytes, cut at the first NUL. strnlen stops at the
    // limit, so a name with no NUL is still bounded.
    const QByteArray name(p, static_cast<qsizetype>(strnlen(p, DEF_ORVENX_NAME_LEN)));
    QStringDecoder cp949("CP949");
    // Without a CP949 codec in this build, Latin-1 still renders the ASCII part correctly.
    if (!cp949.isValid())
        return QString::fromLatin1(name);
    return cp949.decode(name);
}

StatusCells EvaluateStatusCells(bool connected, const StatusImage &c,
                                const std::array<uint8_t, DEF_ORVENX_IDENTITY_LEN> &identity)
{
    using namespace StatusImageIndex;
    StatusCells out;
    out.connectionImage = connected ? Connected : NotConnected;
    out.errorState = connected ? kErrorStateConnected : kErrorStateDisconnected;
    // Only the connection image and the error state are filled; the six cells keep image -1 and
    // empty text.
    if (c[0] == DEF_ORVENX_MARK_NONE)
        return out; // no status image: blank cells without images

    const CachedTexts &t = Texts();
    const uint8_t err = c[2], pwr = c[3], ms = c[4];
    auto power = [&](uint8_t bit) { return StatusCell{(pwr & bit) ? On : Off, (pwr & bit) ? t.on : t.off}; };
    auto motor = [&](int nibble) {
        if (nibble == 1)
            return StatusCell{Up, t.up};
        if (nibble == 2)
            return StatusCell{Down, t.down};
        return StatusCell{Stopped, t.stop};
    };
    out.cells[0] = power(DEF_ORVENX_PWR_SYSTEM);
    out.cells[1] = power(DEF_ORVENX_PWR_PC);
    out.cells[2] = power(DEF_ORVENX_PWR_PROJECTOR);
    out.cells[3] = motor(ms & 0x0F);
    out.cells[4] = motor(ms >> 4);

    const AppSettings::Error &sw = Settings().error;
    // Starts as On with no text. Each enabled, set fault appends its name after ", ", switches the
    // image to Fault and marks the site as faulted; two such faults show both names joined.
    StatusCell fault{On, QString()};
    auto add = [&](uint8_t bit, int enabled, const char *key) {
        if (!enabled || !(err & bit))
            return;
        if (!fault.text.isEmpty())
            fault.text += QStringLiteral(", ");
        fault.text += GetLangString(QLatin1String(key));
        fault.image = Fault;
        out.errorState = kErrorStateFault;
    };
    add(DEF_ORVENX_ERR_PROJ, sw.proj, "IDS_VIEWLIST_ORVENX_PROJ_ERROR");
    add(DEF_ORVENX_ERR_PAD, sw.pad, "IDS_VIEWLIST_ORVENX_PAD_ERROR");
    add(DEF_ORVENX_ERR_AMP, sw.amp, "IDS_VIEWLIST_ORVENX_AMP_ERROR");
    add(DEF_ORVENX_ERR_MEM, sw.mem, "IDS_VIEWLIST_ORVENX_MEM_ERROR");
    // With no counted fault, the cell keeps the On image and shows the no-error text.
    if (fault.image != Fault)
        fault.text = GetLangString(QStringLiteral("IDS_VIEWLIST_ORVENX_NO_ERROR"));
    out.cells[5] = fault;

    // The four bytes after the name are shown as plain numbers next to the decoded name, and the
    // field is cut to 255 characters.
    const uint8_t *v = identity.data() + DEF_ORVENX_NAME_LEN;
    out.systemType = FormatLangString(QStringLiteral("IDS_VIEWLIST_ORVENX_SYSTEMTYPE_FIELD"),
                                      {DecodeSystemName(identity), int(v[0]), int(v[1]), int(v[2]), int(v[3])})
                         .left(255);
    return out;
}

void UpdateSiteRow(CSockORVENX *link, IStatusRow *row)
{
    if (!link || !row)
        return;
    // Events go first: RaiseStatusEvents consumes the markers, and RaiseHealthEvents updates the
    // DegradedShown value read just below.
    RaiseStatusEvents(*link, *row);
    RaiseHealthEvents(*link, *row);
    StatusCells cells = EvaluateStatusCells(link->IsConnected(), link->GetCurrentStatus(), link->GetIdentity());
    cells.degraded = link->DegradedShown();
    // The error pane hears only of a change, so a standing fault is not posted again on every
    // pass.
    if (row->ErrorState() != cells.errorState) {
        row->SetErrorState(cells.errorState);
        if (StatusHooks().updateErrorPane)
            StatusHooks().updateErrorPane(row->RowKey(), cells.errorState);
    }
    row->SetStatusCells(cells);
    // Only the selected row refreshes the log pane's history.
    if (row->IsCurrentRow() && StatusHooks().refreshLogPaneHistory)
        StatusHooks().refreshLogPaneHistory(*link);
}
