#include "settings/NameOrder.h"

#include "settings/Language.h"

#include <QCollator>
#include <QMutex>

#include <atomic>

namespace {
QMutex g_lock;
QLocale g_locale(QLocale::English);
// Bumped by every change of the locale: a thread's collator is rebuilt when it lags.
std::atomic<int> g_generation{0};

// A collator per thread: QCollator is not thread-safe, and one made per comparison is slow
// (a list of 50,000 sites takes hundreds of thousands of comparisons to read).
const QCollator &Collator()
{
    thread_local QCollator collator;
    thread_local int generation = -1;
    const int now = g_generation.load(std::memory_order_acquire);
    if (generation != now) {
        QMutexLocker lock(&g_lock);
        collator = QCollator(g_locale);
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseSensitive);
        generation = g_generation.load(std::memory_order_relaxed);
    }
    return collator;
}
} // namespace

void UseNameOrderOfLanguage()
{
    const QString name = LanguageLocaleName();
    SetNameOrderLocale(name.isEmpty() ? QLocale(QLocale::English) : QLocale(name));
}

void SetNameOrderLocale(const QLocale &locale)
{
    // The C locale's collator compares code units and ignores numbers: English stands in for it.
    const QLocale use = locale.language() == QLocale::C ? QLocale(QLocale::English) : locale;
    QMutexLocker lock(&g_lock);
    if (use == g_locale)
        return;
    g_locale = use;
    g_generation.fetch_add(1, std::memory_order_release);
}

QLocale NameOrderLocale()
{
    QMutexLocker lock(&g_lock);
    return g_locale;
}

int CompareNames(const QString &a, const QString &b)
{
    if (const int r = Collator().compare(a, b))
        return r;
    // char16_t is unsigned: the code-unit order, so that only equal texts compare equal.
    return QString::compare(a, b, Qt::CaseSensitive);
}
