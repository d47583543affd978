#include "commands/Verdict.h"

#include <algorithm>

namespace verdict {

Judgement JudgeSite(const SiteEvidence &e, SiteCommand command, int64_t nowMs, const Waits &waits)
{
    const bool restart = command == SiteCommand::Reboot;
    const int64_t final = restart ? waits.restartFinalMs : waits.finalMs;
    Judgement j;
    if (e.write != Write::Sent) {
        // Nothing left, so nothing that came back can tell what the write did.
        j.waitEndsMs = e.startedMs + final;
        if (nowMs >= j.waitEndsMs) {
            j.outcome = Outcome::NotAnswering;
            j.withdrawWrite = e.write == Write::Pending;
        }
        return j;
    }
    j.waitEndsMs = e.leftMs + final;
    if (restart && e.grants != e.grantsAtSending) {
        j.outcome = Outcome::Confirmed;
        return j;
    }
    int64_t firstOtherwise = -1;
    for (const StatusSeen &s : e.statuses) {
        if (s.poll == 0 || s.poll <= e.pollAtSending)
            continue; // not known to answer a poll that left after the write
        if (!restart && StatusShows(command, s.bytes)) {
            j.outcome = Outcome::Confirmed;
            return j;
        }
        if (firstOtherwise < 0 || s.atMs < firstOtherwise)
            firstOtherwise = s.atMs;
    }
    // A restart whose link went down since waits for the grant to the end.
    if (firstOtherwise >= 0 && !(restart && e.lostSinceSent)) {
        j.settling = true;
        j.waitEndsMs = std::min(j.waitEndsMs, firstOtherwise + (restart ? waits.restartSettleMs : waits.settleMs));
    }
    if (nowMs >= j.waitEndsMs) {
        j.outcome = firstOtherwise >= 0 ? Outcome::NotApplied : Outcome::NotAnswering;
        j.settling = false;
    }
    return j;
}

} // namespace verdict
