/*
 * Test helpers for the site tree. DumpNames turns the names of every tab, group and site into one
 * line of text that a test can compare with an expected string. TreeIsSound walks the same three
 * levels and returns at the first broken rule, putting a readable reason into `why`. VERIFY_TREE
 * wraps that check for QtTest so that a failure prints the reason.
 */
#pragma once
// Test helpers: a compact text form of the tree and a check of its invariants.

#include "sites/SiteData.h"

#include <QStringList>
#include <QTest>

// "A{G[S,T]},B" : tab names, their groups in braces, the groups' sites in brackets.
inline QString DumpNames(const CData &data)
{
    QStringList tabs;
    for (const ModelRecord &m : data.models()) {
        QStringList groups;
        for (const GroupRecord &g : m.groups) {
            QStringList sites;
            for (const SiteRecord &s : g.sites)
                sites << s.name;
            // A group without sites shows only its name, with no empty brackets, so "Main{F2}"
            // means that F2 is empty.
            groups << (sites.isEmpty() ? g.name : g.name + u'[' + sites.join(u',') + u']');
        }
        // A tab without groups likewise shows only its name, with no braces.
        tabs << (groups.isEmpty() ? m.name : m.name + u'{' + groups.join(u',') + u'}');
    }
    return tabs.join(u',');
}

// Every level sorted by name (SiteNameLess), every id equal to its position, type always 218,
// capacities respected, no level past the addressable size.
inline bool TreeIsSound(const CData &data, QString *why = nullptr)
{
    // Stores the first reason found, if the caller asked for one, and yields false, so each check
    // can simply `return fail(...)`.
    auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    // A generic lambda, so the same checks run on tabs, groups and sites alike, since each of them
    // has `id` and `name`.
    auto levelSound = [&](const auto &level, const QString &where) {
        if (level.size() > kMaxRecordsPerLevel)
            return fail(where + QStringLiteral(": too many records"));
        for (qsizetype p = 0; p < level.size(); ++p) {
            if (level[p].id != p)
                return fail(where + QStringLiteral(": id %1 at position %2").arg(level[p].id).arg(p));
            if (level[p].name.isEmpty() || level[p].name.size() > kSiteNameMax)
                return fail(where + QStringLiteral(": bad name length at %1").arg(p));
            // Only a name that SiteNameLess puts before its predecessor fails, so neighbours it
            // holds equal pass, as duplicate names read from a file must.
            if (p > 0 && SiteNameLess(level[p].name, level[p - 1].name))
                return fail(where + QStringLiteral(": unsorted at %1").arg(p));
        }
        return true;
    };
    if (!levelSound(data.models(), QStringLiteral("tabs")))
        return false;
    for (const ModelRecord &m : data.models()) {
        if (m.type != DEF_MODEL_ORVENX)
            return fail(QStringLiteral("tab type %1").arg(m.type));
        if (!levelSound(m.groups, m.name))
            return false;
        for (const GroupRecord &g : m.groups) {
            if (!levelSound(g.sites, m.name + u'/' + g.name))
                return false;
            for (const SiteRecord &s : g.sites) {
                if (s.addr.size() > kSiteAddrMax || s.link.size() > kSiteLinkMax || s.desc.size() > kSiteDescMax)
                    return fail(QStringLiteral("site text over capacity"));
            }
        }
    }
    return true;
}

// The do/while(false) makes the macro a single statement, so it stays correct after an unbraced
// `if`.
#define VERIFY_TREE(data)                                                                                    \
    do {                                                                                                     \
        QString why_;                                                                                        \
        QVERIFY2(TreeIsSound(data, &why_), qPrintable(why_));                                                \
    } while (false)
