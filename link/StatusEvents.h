#pragma once
// Turns what a site's link learned into events (log rows, history, pop-up) and into the cells of
// the site's grid row. Runs on the GUI thread, inside the site window's handling of a link notice.

#include "link/SockORVENX.h"

#include <QString>

#include <array>
#include <functional>

struct StatusCell
{
    int image = -1; // index into the grid's status images; -1 for none
    QString text;
};

// Cells 4 and 7 to 13 of a site row, and the site's error state.
struct StatusCells
{
    int connectionImage = 0;        // cell 4: 2 connected, 0 not
    int errorState = 0;             // -1 connected without counted fault, 0 not connected, 1 fault
    std::array<StatusCell, 6> cells; // cells 7 to 12: system, PC, projector, motor 1, motor 2, fault
    QString systemType;             // cell 13
    bool degraded = false;          // the link answers late or loses requests (LinkHealth.h)
};

// Error states of a site.
constexpr int kErrorStateNew = -2;
constexpr int kErrorStateConnected = -1;
constexpr int kErrorStateDisconnected = 0;
constexpr int kErrorStateFault = 1;

// Status images used by the evaluation.
namespace StatusImageIndex {
constexpr int NotConnected = 0;
constexpr int Connected = 2;
constexpr int Fault = 4;
constexpr int On = 5;
constexpr int Off = 9;
constexpr int Down = 10;
constexpr int Up = 12;
constexpr int Stopped = 15;
} // namespace StatusImageIndex

// What the evaluation reads from and writes to a site's grid row.
class IStatusRow
{
public:
    virtual ~IStatusRow() = default;
    virtual quint32 RowKey() const = 0;
    virtual QString TabName() const = 0;
    virtual QString GroupName() const = 0;
    virtual QString SiteName() const = 0;
    virtual QString SiteAddress() const = 0;
    virtual int ErrorState() const = 0;
    virtual void SetErrorState(int state) = 0;
    virtual void SetStatusCells(const StatusCells &cells) = 0;
    virtual bool IsCurrentRow() const = 0;
};

// One event as the event log records it: where, its sort (category text) and its text.
struct StatusLogRow
{
    QString tab, group, site, addr, sort, text;
};

// Where the events and states go. The wiring connects the event log and the panes; each hook is
// empty until its receiver exists, and an event with no log hook still reaches the site's history.
struct StatusEventHooks
{
    std::function<void(const StatusLogRow &row)> writeLog;
    std::function<void(quint32 key, int errorState)> updateErrorPane;
    std::function<void(CSockORVENX &link)> refreshLogPaneHistory;
    std::function<void()> popUpMainWindow; // restore or show the main window (pop-up settings apply)
};
StatusEventHooks &StatusHooks();

// Compares the link's previous and current status images and records one event for each change.
void RaiseStatusEvents(CSockORVENX &link, const IStatusRow &row);
// Raises the events, then writes the row's cells and hands a changed error state to the error pane.
void UpdateSiteRow(CSockORVENX *link, IStatusRow *row);
// Compares the link's degraded flag with what its row showed and records the change: becoming
// degraded, or steady again while still connected (a link that was lost says so by itself).
void RaiseHealthEvents(CSockORVENX &link, const IStatusRow &row);
// "round trip 12 ms (95th 40 ms), 3% unanswered", and the grid cell's short "12 ms, 3%".
QString LinkHealthText(const LinkHealthFigures &figures);
QString LinkHealthCellText(const LinkHealthFigures &figures, bool degraded);
// Adds one event to the site's history (newest first, at most 20) and pops the main window up.
void AddEventHistory(CSockORVENX &link, const QString &text);

// The row cells for a status image. Pure: the settings are read, the link is not touched.
StatusCells EvaluateStatusCells(bool connected, const StatusImage &current,
                                const std::array<uint8_t, DEF_ORVENX_IDENTITY_LEN> &identity);
// A controller's system name as it sends it: Korean Windows code page 949, ASCII passing through.
QString DecodeSystemName(const std::array<uint8_t, DEF_ORVENX_IDENTITY_LEN> &identity);
