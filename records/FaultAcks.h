#pragma once
// Acknowledged faults: an operator has seen a site's fault and noted it. The acknowledgement lasts
// until the site recovers or shows a fault it did not have when acknowledged. Kept by site names
// (tab, group, site), since positions change as the list is edited, in a JSON file written whole.
// Faults are kept by kind ("keypad", ...), not by the words of a language: the console may start
// again in another one.

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

struct FaultAck
{
    QDateTime time;
    QString note;
    int errorState = 1;   // what was acknowledged: 1 fault, 0 no connection
    QSet<QString> faults; // the fault kinds shown at that moment (FaultKindsOf)
};

class CFaultAcks
{
public:
    // The identity of a site across restarts and edits elsewhere in the list.
    static QString SiteId(const QString &tab, const QString &group, const QString &site);

    // Reads the file; a missing file means no acknowledgements. False when it exists but is unreadable
    // or not ours (then nothing is loaded, and the file is not overwritten until the next change).
    // Faults stored as texts (files written before kinds were kept) are read as their kinds.
    bool load(const QString &path);
    // Writes every acknowledgement to the file loaded from (atomically). False on failure.
    bool save() const;
    void setPath(const QString &path) { m_path = path; }

    void acknowledge(const QString &site, const FaultAck &ack);
    const FaultAck *find(const QString &site) const;
    // The site was renamed (its tab, group or own name): its acknowledgement goes with it.
    bool rename(const QString &from, const QString &to);

    // What a site shows now: its error state and fault kinds, `evaluated` false while its link has not
    // yet reported a status. Ends the acknowledgement on recovery or on a state or fault not
    // acknowledged. True when it ended (and was saved).
    bool observe(const QString &site, int errorState, const QSet<QString> &faults, bool evaluated);

    int size() const { return int(m_acks.size()); }

private:
    QString m_path;
    QHash<QString, FaultAck> m_acks;
};

// The fault kinds, the same in every language.
namespace FaultKind {
inline constexpr char Projector[] = "projector";
inline constexpr char Keypad[] = "keypad";
inline constexpr char Amplifier[] = "amplifier";
inline constexpr char Memory[] = "memory";
} // namespace FaultKind

// The kind of a fault as a grid's fault cell words it, in the current language or any other of the
// language folder; a kind name stays itself, and a text no language file knows is kept as it is.
QString FaultKindOf(const QString &text);
// The fault kinds of a grid's fault cell ("A, B"); the no-fault text gives none.
QSet<QString> FaultKindsOf(const QString &faultCell, const QString &noFaultText);
