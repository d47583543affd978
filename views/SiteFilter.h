#pragma once
// Find and filter: which sites of a grid show. Text matches the site name, group name, address and
// free text, ignoring case; a state narrows to faulty, unreachable, powered-on or powered-off sites,
// or to those whose link is degraded.
// Filtering hides rows of the view only: the model, the list, the links and the scope of a command
// stay as they are.

#include <QList>
#include <QString>

class CGridRow;
class CViewListORVENX;

enum class SiteStateFilter { All, Faults, Unreachable, PoweredOn, PoweredOff, Degraded };

struct SiteFilter
{
    QString text;
    SiteStateFilter state = SiteStateFilter::All;

    bool isActive() const { return !needle().isEmpty() || state != SiteStateFilter::All; }
    // The text as it is compared: trimmed and in composed form (Hangul typed as jamo matches).
    QString needle() const;
    bool operator==(const SiteFilter &) const = default;
};

// What a site row shows, as the filter sees it.
struct SiteFilterFields
{
    QString name, group, addr, desc;
    int errorState = -2; // -2 never evaluated, -1 connected, 0 no connection, 1 fault
    int systemImage = -1; // status image of the system power cell
    bool degraded = false; // the link answers late or loses requests
};

bool SiteTextMatches(const QString &needle, const SiteFilterFields &site);
bool SiteStateMatches(SiteStateFilter state, const SiteFilterFields &site);
bool SiteMatches(const SiteFilter &filter, const QString &needle, const SiteFilterFields &site);
SiteFilterFields FilterFieldsOf(const CGridRow *row);

// Hides the rows of `grid` the filter leaves out (a group shows while one of its sites does; a
// group without sites shows when its name matches and no state is asked), shows the others, and
// returns the number of sites that match. A selected row that gets hidden is deselected.
int ApplySiteFilter(CViewListORVENX *grid, const SiteFilter &filter);

// Site counts of the fleet summary: every site row, those with a link (with or without a fault),
// those reporting a fault, those without a connection, those the Degraded filter shows.
struct FleetCounts
{
    int sites = 0, connected = 0, faults = 0, unreachable = 0, degraded = 0;
    bool operator==(const FleetCounts &) const = default;
};
FleetCounts CountFleet(const QList<CViewListORVENX *> &grids);
