#pragma once
// How well one controller link answers, counted from the requests it sends anyway: the round
// trip of each answered request and the share left unanswered, over about the last 100 requests
// or 10 minutes. Two half windows of log-scale round-trip buckets hold it in a few dozen bytes,
// so that ten thousand links cost next to nothing; the oldest half is dropped as a whole.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

struct LinkHealthFigures
{
    int requests = 0;     // counted requests in the windows
    int unanswered = 0;
    int lossPct = 0;      // unanswered share, rounded
    double rttMs = 0;     // median round trip of the answered ones
    double rtt95Ms = 0;   // 95th percentile
    bool Answered() const { return requests > unanswered; }
};

// The limits above which a connected link reads as degraded; process-wide, set from the settings.
struct LinkHealthLimits
{
    int lossPct = 20;
    int rtt95Ms = 500;
};

class CLinkHealth
{
public:
    static constexpr int kBuckets = 32;
    static constexpr int kWindowRequests = 50;
    static constexpr int64_t kWindowSeconds = 300;
    // Fewer requests than this say nothing yet: a link is not judged on its first replies.
    static constexpr int kMinRequests = 10;

    void Answered(int64_t roundTripUs, int64_t nowSeconds);
    void Unanswered(int64_t nowSeconds);
    LinkHealthFigures Read(int64_t nowSeconds) const;
    // IsDegraded(Read(nowSeconds), limits), in integers unless the 95th percentile's bucket
    // reaches past the round-trip limit: it runs on every reply.
    bool Exceeds(const LinkHealthLimits &limits, int64_t nowSeconds) const;
    void Clear() { *this = CLinkHealth(); }

    // Bucket k > 0 holds round trips from 2^((k-1)/3) up to 2^(k/3) ms, bucket 0 those under 1 ms;
    // the last one is open.
    static int BucketOf(int64_t roundTripUs);
    static double BucketLowMs(int bucket);
    static double BucketHighMs(int bucket);

private:
    struct Window
    {
        uint32_t startSeconds = 0;
        uint32_t rttTenthsMs = 0; // sum of the answered round trips, for a steady link's exact figure
        std::array<uint8_t, kBuckets> rtt{};
        uint8_t unanswered = 0;
    };
    Window &Current(int64_t nowSeconds);
    bool Counts(const Window &w, int64_t nowSeconds) const;
    // Both windows that still count, added up.
    struct Totals
    {
        std::array<int, kBuckets> rtt{};
        int answered = 0;
        int unanswered = 0;
        uint64_t tenths = 0;
        int Requests() const { return answered + unanswered; }
        int LossPct() const { return Requests() > 0 ? (100 * unanswered + Requests() / 2) / Requests() : 0; }
        // The place of a percentile among the answered ones, from 1.
        int Rank(double share) const { return std::max(1, int(std::ceil(share * answered))); }
    };
    Totals Sum(int64_t nowSeconds) const;

    std::array<Window, 2> m_windows{};
    uint8_t m_current = 0;
    bool m_started = false;
};

void SetLinkHealthLimits(const LinkHealthLimits &limits);
// Whether links count their requests at all (on unless switched off): link_bench compares the
// engine's idle cost with and without the bookkeeping in one run.
void SetLinkHealthCounting(bool on);
bool LinkHealthCounting();
LinkHealthLimits GetLinkHealthLimits();
bool IsDegraded(const LinkHealthFigures &f, const LinkHealthLimits &limits);
