/*
 * Keeps one link's round trips and unanswered requests in two half windows and turns them into
 * loss and round-trip percentiles. Answered and Unanswered go through Current, which starts a
 * fresh window once the current one holds 50 requests or is 300 s old; the older half is
 * overwritten and the other still counts. Sum adds up every window younger than 600 s. Read
 * interpolates the median and 95th percentile inside log-scale buckets. Exceeds settles most
 * replies with integer bucket bounds before falling back on Read. The limits and the counting
 * switch are process-wide atomics.
 */
#include "link/LinkHealth.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {
std::atomic<int> g_limitLoss{LinkHealthLimits{}.lossPct};
std::atomic<int> g_limitRtt{LinkHealthLimits{}.rtt95Ms};
std::atomic<bool> g_counting{true};

int Total(const std::array<uint8_t, CLinkHealth::kBuckets> &rtt)
{
    int n = 0;
    for (uint8_t c : rtt)
        n += c;
    return n;
}

// Bucket bounds in whole microseconds: a round trip of t us is in bucket k + 1 or above when
// t >= LowBoundsUs()[k], that is t >= 1000 * 2^(k/3) (exact, since t is whole).
const std::array<int64_t, CLinkHealth::kBuckets - 1> &LowBoundsUs()
{
    static const auto bounds = [] {
        std::array<int64_t, CLinkHealth::kBuckets - 1> b{};
        for (int k = 0; k < CLinkHealth::kBuckets - 1; ++k)
            b[size_t(k)] = int64_t(std::ceil(1000.0 * std::exp2(double(k) / 3.0)));
        return b;
    }();
    return bounds;
}
} // namespace

int CLinkHealth::BucketOf(int64_t roundTripUs)
{
    const auto &b = LowBoundsUs();
    // upper_bound counts the bounds <= t: 999 us goes to bucket 0, 1000 to bucket 1, 1260 to
    // bucket 2, and anything past the last bound to bucket 31.
    return int(std::upper_bound(b.begin(), b.end(), roundTripUs) - b.begin());
}

double CLinkHealth::BucketLowMs(int bucket)
{
    return bucket <= 0 ? 0.0 : std::exp2(double(bucket - 1) / 3.0);
}

double CLinkHealth::BucketHighMs(int bucket)
{
    return std::exp2(double(std::max(bucket, 0)) / 3.0);
}

CLinkHealth::Window &CLinkHealth::Current(int64_t nowSeconds)
{
    Window &w = m_windows[m_current];
    const int requests = Total(w.rtt) + w.unanswered;
    // A window holds at most 50 requests before it is replaced, so its uint8_t counters cannot
    // overflow.
    if (!m_started || requests >= kWindowRequests || nowSeconds - int64_t(w.startSeconds) >= kWindowSeconds) {
        // The very first call does not toggle, so window 0 is the first one filled.
        if (m_started)
            m_current ^= 1;
        m_started = true;
        m_windows[m_current] = Window{};
        m_windows[m_current].startSeconds = uint32_t(nowSeconds);
    }
    return m_windows[m_current];
}

void CLinkHealth::Answered(int64_t roundTripUs, int64_t nowSeconds)
{
    Window &w = Current(nowSeconds);
    roundTripUs = std::max<int64_t>(roundTripUs, 0);
    w.rtt[size_t(BucketOf(roundTripUs))]++;
    // Each reply adds at most 600000 tenths (60 s); fifty of them stay far below the uint32_t
    // limit.
    w.rttTenthsMs += uint32_t(std::min<int64_t>(roundTripUs / 100, 600000));
}

void CLinkHealth::Unanswered(int64_t nowSeconds)
{
    Current(nowSeconds).unanswered++;
}

bool CLinkHealth::Counts(const Window &w, int64_t nowSeconds) const
{
    // The previous half still counts until 600 s after its own start, even while the current one
    // fills.
    return m_started && nowSeconds - int64_t(w.startSeconds) < 2 * kWindowSeconds;
}

CLinkHealth::Totals CLinkHealth::Sum(int64_t nowSeconds) const
{
    Totals t;
    for (const Window &w : m_windows) {
        if (!Counts(w, nowSeconds))
            continue;
        for (int k = 0; k < kBuckets; ++k)
            t.rtt[size_t(k)] += w.rtt[size_t(k)];
        t.answered += Total(w.rtt);
        t.unanswered += w.unanswered;
        t.tenths += w.rttTenthsMs;
    }
    return t;
}

LinkHealthFigures CLinkHealth::Read(int64_t nowSeconds) const
{
    const Totals t = Sum(nowSeconds);
    const auto &rtt = t.rtt;
    const int answered = t.answered;
    LinkHealthFigures f;
    f.unanswered = t.unanswered;
    f.requests = t.Requests();
    f.lossPct = t.LossPct();
    if (answered == 0)
        return f;

    int first = -1, last = -1;
    for (int k = 0; k < kBuckets; ++k)
        if (rtt[size_t(k)]) {
            last = k;
            if (first < 0)
                first = k;
        }
    // Round trips that all fall in one bucket: their mean is the better figure.
    const double mean = double(t.tenths) / 10.0 / answered;
    auto percentile = [&](double share) {
        if (first == last)
            return std::clamp(mean, BucketLowMs(first), BucketHighMs(first));
        const int rank = t.Rank(share);
        int below = 0;
        for (int k = 0; k < kBuckets; ++k) {
            const int n = rtt[size_t(k)];
            if (below + n >= rank) {
                // Spread evenly (on the log scale) over the bucket's range.
                const double at = (double(rank - below) - 0.5) / n;
                const double lo = BucketLowMs(k), hi = BucketHighMs(k);
                return k == 0 ? hi * at : lo * std::pow(hi / lo, at);
            }
            below += n;
        }
        // Since Rank never exceeds answered, the loop returns before this unless the counts
        // disagree.
        return BucketHighMs(kBuckets - 1);
    };
    f.rttMs = percentile(0.5);
    f.rtt95Ms = percentile(0.95);
    return f;
}

bool CLinkHealth::Exceeds(const LinkHealthLimits &limits, int64_t nowSeconds) const
{
    const Totals t = Sum(nowSeconds);
    if (t.Requests() < kMinRequests)
        return false;
    if (t.LossPct() > limits.lossPct)
        return true;
    if (t.answered == 0)
        return false;
    // The 95th percentile lies inside the bucket of its rank, at most at its upper bound.
    const int rank = t.Rank(0.95);
    int below = 0, k = 0;
    while (k < kBuckets - 1 && below + t.rtt[size_t(k)] < rank)
        below += t.rtt[size_t(k++)];
    // LowBoundsUs()[k] is the upper end of bucket k. With a 500 ms limit, every bucket whose end
    // is <= 500000 us proves the percentile is within it; the open last bucket never does.
    if (k < kBuckets - 1 && LowBoundsUs()[size_t(k)] <= int64_t(limits.rtt95Ms) * 1000) // its upper bound
        return false;
    return IsDegraded(Read(nowSeconds), limits);
}

void SetLinkHealthLimits(const LinkHealthLimits &limits)
{
    // Stored only when changed: every site's window sets them each second, and the receive
    // thread reads them on every reply.
    if (g_limitLoss.load(std::memory_order_relaxed) != limits.lossPct)
        g_limitLoss = limits.lossPct;
    if (g_limitRtt.load(std::memory_order_relaxed) != limits.rtt95Ms)
        g_limitRtt = limits.rtt95Ms;
}

void SetLinkHealthCounting(bool on)
{
    g_counting = on;
}

bool LinkHealthCounting()
{
    return g_counting.load(std::memory_order_relaxed);
}

LinkHealthLimits GetLinkHealthLimits()
{
    return {g_limitLoss.load(), g_limitRtt.load()};
}

bool IsDegraded(const LinkHealthFigures &f, const LinkHealthLimits &limits)
{
    if (f.requests < CLinkHealth::kMinRequests)
        return false;
    // Only a link with at least one answer is judged by its round trip; otherwise loss alone
    // decides.
    return f.lossPct > limits.lossPct || (f.Answered() && f.rtt95Ms > limits.rtt95Ms);
}

// Ten thousand sites and more keep one each.
static_assert(sizeof(CLinkHealth) <= 96, "link health must stay small");
