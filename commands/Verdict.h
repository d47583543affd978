#pragma once
// The verdict on one site of a command, from that site's evidence alone: what became of its write,
// the status replies matched to the polls they answer, the link's grants, and the clock. Nothing
// here reads a clock or touches the link: the tally gathers the evidence and asks again.
//
// Confirmed: a status answering a poll sent after the write left shows the asked state (a restart:
// the write left on a granted link, and the link was then granted again). Not applied: the site's
// wait ended and statuses after the write came back, none showing it. Not answering: the wait ended
// and nothing after the write came back, or the write never left (it is then withdrawn). A site's
// wait ends `final` after its write left (or after the command started, while it has not left),
// or `settle` after the first status after the write that shows otherwise, whichever is first.

#include "commands/SiteCommand.h"

#include <cstdint>
#include <vector>

namespace verdict {

enum class Write { Pending, Sent, Dropped, Cancelled };

// One status reply the link kept: `poll` is the serial of the earliest poll it may answer (the
// poll in flight, or an earlier one whose reply could still come late); 0 when none.
struct StatusSeen
{
    uint32_t poll = 0;
    StatusBytes bytes;
    int64_t atMs = 0; // when it was seen
};

struct SiteEvidence
{
    Write write = Write::Pending;
    int64_t startedMs = 0; // the command started
    int64_t leftMs = -1;   // the write was seen leaving; Sent only
    // At the moment the write left: the link's grants so far and the serial of its last poll.
    uint32_t grantsAtSending = 0;
    uint32_t pollAtSending = 0;
    uint32_t grants = 0;        // the link's grants now
    bool lostSinceSent = false; // the link was seen down, or forgotten by the controller, since
    std::vector<StatusSeen> statuses;
};

struct Waits
{
    int64_t finalMs = 10000;
    int64_t restartFinalMs = 30000;
    int64_t settleMs = 3000;
    // A restarting controller may answer a poll first: its settle covers a keep-alive that shows
    // the forgotten link (3 s apart, 1 s for the reply) with room to spare.
    int64_t restartSettleMs = 7000;
};

enum class Outcome { Waiting, Confirmed, NotApplied, NotAnswering };

struct Judgement
{
    Outcome outcome = Outcome::Waiting;
    int64_t waitEndsMs = 0;    // when the site's wait ends, as things stand
    bool settling = false;     // a status after the write showed otherwise: ask again meanwhile
    bool withdrawWrite = false; // the write is still queued at the end: cancel it
};

Judgement JudgeSite(const SiteEvidence &evidence, SiteCommand command, int64_t nowMs, const Waits &waits);

} // namespace verdict
