#include "commands/SiteCommand.h"

#include "link/OrvenFrame.h"

namespace {
// Motor states of the status byte M_S (per motor nibble).
constexpr uint8_t kMotorUp = 1, kMotorDown = 2;

// A motor shows a command when it moves that way, or stands with that command kept in M_C (at its
// end). `command` is how the console writes the command into M_C; `mask` the motor's bits of it.
bool MotorShows(uint8_t state, uint8_t mc, uint8_t command, uint8_t mask, bool up)
{
    if (state == kMotorUp || state == kMotorDown)
        return state == (up ? kMotorUp : kMotorDown);
    return (mc & mask) == (command & mask);
}
} // namespace

bool StatusShows(SiteCommand command, const StatusBytes &s)
{
    const uint8_t screen = s.ms & 0x0F, elevation = uint8_t(s.ms >> 4);
    switch (command) {
    case SiteCommand::SystemOn: return (s.pwr & DEF_ORVENX_PWR_SYSTEM) != 0;
    case SiteCommand::SystemOff: return (s.pwr & DEF_ORVENX_PWR_SYSTEM) == 0;
    case SiteCommand::PcOn: return (s.pwr & DEF_ORVENX_PWR_PC) != 0;
    case SiteCommand::PcOff: return (s.pwr & DEF_ORVENX_PWR_PC) == 0;
    case SiteCommand::ProjectorOn: return (s.pwr & DEF_ORVENX_PWR_PROJECTOR) != 0;
    case SiteCommand::ProjectorOff: return (s.pwr & DEF_ORVENX_PWR_PROJECTOR) == 0;
    case SiteCommand::ScreenUp: return MotorShows(screen, s.mc, ScreenCommand(0, true), 0x03, true);
    case SiteCommand::ScreenDown: return MotorShows(screen, s.mc, ScreenCommand(0, false), 0x03, false);
    case SiteCommand::ElevationUp: return MotorShows(elevation, s.mc, ElevationCommand(0, true), 0x0C, true);
    case SiteCommand::ElevationDown: return MotorShows(elevation, s.mc, ElevationCommand(0, false), 0x0C, false);
    case SiteCommand::Reboot: return false;
    }
    return false;
}
