/*
 * Shows the fleet counts as one rich-text label that the timer recounts every kRefreshMs,
 * redrawing only when the counts change. The faults, unreachable and degraded parts are links, and
 * clicking one emits stateFilterRequested. A palette change forces the same text to be set again.
 */
#include "app/FleetSummary.h"

#include "settings/Language.h"
#include "views/MainView.h"

#include <QEvent>
#include <QLocale>

CFleetSummary::CFleetSummary(QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("fleetSummary"));
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // With no main view the default yields an empty list, so the summary counts no grids.
    grids = [] {
        CMainView *view = CMainView::Instance();
        return view ? view->grids() : QList<CViewListORVENX *>();
    };
    connect(this, &QLabel::linkActivated, this, [this](const QString &link) {
        // Any link other than "faults" or "degraded" maps to Unreachable.
        emit stateFilterRequested(link == QLatin1String("faults")     ? SiteStateFilter::Faults
                                  : link == QLatin1String("degraded") ? SiteStateFilter::Degraded
                                                                      : SiteStateFilter::Unreachable);
    });
    m_timer.setInterval(kRefreshMs);
    connect(&m_timer, &QTimer::timeout, this, &CFleetSummary::refresh);
    m_timer.start();
    // The first count is shown at once, not after the first tick; m_shown is still false, so it is
    // drawn.
    refresh();
}

QString CFleetSummary::CountText(const char *key, int n)
{
    // One of a kind takes the singular text where the language has one ("1 fault"); digit groups
    // "1,204" in every language.
    QString name = QLatin1String(key);
    // Only a count of exactly 1 takes the _ONE text, and only when the language has one; 0 and 2
    // keep the plural. English grouping turns 1204 into "1,204".
    if (n == 1 && !GetLangString(name + QStringLiteral("_ONE")).isEmpty())
        name += QStringLiteral("_ONE");
    return FormatLangString(name, {QLocale(QLocale::English).toString(n)});
}

QString CFleetSummary::Text(const FleetCounts &c, bool links)
{
    auto part = [&](const char *key, int n, const char *link) {
        const QString text = CountText(key, n);
        if (!links)
            return text;
        if (!link)
            return text.toHtmlEscaped();
        return QStringLiteral("<a href=\"%1\">%2</a>").arg(QLatin1String(link), text.toHtmlEscaped());
    };
    QString format = GetLangString(QStringLiteral("IDS_SUMMARY"));
    // The format is escaped on its own; each part is escaped before its link is wrapped around it.
    if (links)
        format = format.toHtmlEscaped();
    QVariantList parts{part("IDS_SUMMARY_SITES", c.sites, nullptr), part("IDS_SUMMARY_CONNECTED", c.connected, nullptr),
                       part("IDS_SUMMARY_FAULTS", c.faults, "faults"), part("IDS_SUMMARY_UNREACHABLE", c.unreachable, "unreachable")};
    const QString degraded = part("IDS_SUMMARY_DEGRADED", c.degraded, "degraded");
    // A language file of four parts, written before degraded links were counted: the count follows.
    if (format.count(QStringLiteral("%s")) < 5)
        return FormatPrintf(format, parts) + QStringLiteral(" \u00B7 ") + degraded;
    return FormatPrintf(format, parts + QVariantList{degraded});
}

void CFleetSummary::refresh()
{
    const FleetCounts c = grids ? CountFleet(grids()) : FleetCounts{};
    // Unchanged counts leave the label's text untouched.
    if (m_shown && c == m_counts)
        return;
    m_counts = c;
    m_shown = true;
    setText(Text(c, true));
    // The tooltip is the same summary as plain text, without links.
    setToolTip(Text(c, false));
}

void CFleetSummary::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // The links take their colour when the text is read: a new skin needs the text read again.
    if (event->type() == QEvent::PaletteChange && m_shown) {
        // Clearing both gets refresh past its unchanged-counts check.
        m_shown = false;
        setText(QString());
        refresh();
    }
}
