#pragma once
// The controller writes of the site menu and what a status shows of them.

#include <cstdint>

// Commands 412 to 422 of the site menu, in that order.
enum class SiteCommand {
    SystemOn,
    SystemOff,
    PcOn,
    PcOff,
    ProjectorOn,
    ProjectorOff,
    ScreenUp,
    ScreenDown,
    ElevationUp,
    ElevationDown,
    Reboot
};

// The four bytes of a status reply that a command can show in.
struct StatusBytes
{
    uint8_t err = 0, pwr = 0, ms = 0, mc = 0;
};

// Whether a status shows the state a command asks for. A restart shows in no status: false.
bool StatusShows(SiteCommand command, const StatusBytes &status);
