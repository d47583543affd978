/*
 * Describes each skin in two tables keyed by command id: one holds the widget style name and
 * flags, the other holds eight palette colours. QPalettes are built from these tables, and an
 * unknown id resolves to the Office 2007 blue row in both. Link and placeholder colours are pushed
 * towards black or white by WCAG relative luminance until they stand out from their background.
 * The chosen id persists in QSettings.
 */
#include "app/Skins.h"

#include "app/CommandIds.h"

#include <QApplication>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

const SkinInfo kSkins[] = {
    {Cmd::AppLookWin2000, "Windows", false, false},
    {Cmd::AppLookOffXP, "Fusion", false, false},
    {Cmd::AppLookWinXP, "Fusion", false, true},
    {Cmd::AppLookOff2003, "Fusion", true, false},
    {Cmd::AppLookVS2005, "Fusion", true, false},
    {Cmd::AppLookOff2007Blue, "Fusion", true, false},
    {Cmd::AppLookOff2007Black, "Fusion", true, false},
    {Cmd::AppLookOff2007Silver, "Fusion", true, false},
    {Cmd::AppLookOff2007Aqua, "Fusion", true, false},
};

struct SkinColours
{
    int id;
    QRgb window, windowText, button, buttonText, base, text, highlight, highlightedText;
};

// Colours after the look each skin names: classic grey, the Office and Windows XP families,
// the Visual Studio 2005 beige, and the four Office 2007 themes.
const SkinColours kColours[] = {
    {Cmd::AppLookWin2000, 0xD4D0C8, 0x000000, 0xD4D0C8, 0x000000, 0xFFFFFF, 0x000000, 0x0A246A, 0xFFFFFF},
    {Cmd::AppLookOffXP, 0xF0EEE8, 0x000000, 0xF7F6F3, 0x000000, 0xFFFFFF, 0x000000, 0xB6BDD2, 0x000000},
    {Cmd::AppLookWinXP, 0xECE9D8, 0x000000, 0xF4F3EE, 0x000000, 0xFFFFFF, 0x000000, 0x316AC5, 0xFFFFFF},
    {Cmd::AppLookOff2003, 0xC3DAF9, 0x000000, 0xDDECFE, 0x000000, 0xFFFFFF, 0x000000, 0xFFEEC2, 0x000000},
    {Cmd::AppLookVS2005, 0xF5F4EE, 0x000000, 0xE9E7DB, 0x000000, 0xFFFFFF, 0x000000, 0xC1D2EE, 0x000000},
    {Cmd::AppLookOff2007Blue, 0xBFDBFF, 0x15428B, 0xD5E4F2, 0x15428B, 0xFFFFFF, 0x000000, 0xFFE694, 0x000000},
    {Cmd::AppLookOff2007Black, 0x464646, 0xFFFFFF, 0x5C5C5C, 0xFFFFFF, 0xF4F4F4, 0x000000, 0xFFBD69, 0x000000},
    {Cmd::AppLookOff2007Silver, 0xD0D4DD, 0x3B3B3B, 0xE3E6EC, 0x3B3B3B, 0xFFFFFF, 0x000000, 0xFFE694, 0x000000},
    {Cmd::AppLookOff2007Aqua, 0xC6D9EB, 0x1E395B, 0xDDE8F3, 0x1E395B, 0xFFFFFF, 0x000000, 0xFFE694, 0x000000},
};

const SkinColours &coloursOf(int id)
{
    for (const SkinColours &c : kColours)
        if (c.id == id)
            return c;
    // Index 5 is the Office 2007 blue row, the same fallback that EffectiveSkin uses.
    return kColours[5]; // Office 2007 blue
}

double Channel(double c)
{
    // This is the sRGB channel linearisation from WCAG relative luminance, with 0.03928 as its
    // threshold between the linear and power segments.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor &c)
{
    return 0.2126 * Channel(c.redF()) + 0.7152 * Channel(c.greenF()) + 0.0722 * Channel(c.blueF());
}

// Blends each channel linearly, taking `share` of a and the rest from b, so a share of 1 gives a
// and a share of 0 gives b.
QColor Mixed(const QColor &a, const QColor &b, double share)
{
    return QColor::fromRgbF(float(a.redF() * share + b.redF() * (1 - share)), float(a.greenF() * share + b.greenF() * (1 - share)),
                            float(a.blueF() * share + b.blueF() * (1 - share)));
}

} // namespace

double ContrastRatio(const QColor &a, const QColor &b)
{
    const double la = Luminance(a), lb = Luminance(b);
    // The 0.05 keeps the ratio finite for black; black on white gives (1 + 0.05) / (0 + 0.05) =
    // 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The 0.18 threshold is near the background luminance, about 0.179, at which black and white give
// equal contrast.
QColor Readable(const QColor &colour, const QColor &background, double ratio)
{
    // Towards black on a light background, towards white on a dark one, keeping the hue.
    const QColor target = Luminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    QColor c = colour;
    // Each step mixes step/20 of the target into the original colour, so step 20 is pure black or
    // white. A colour that already meets the ratio is returned unchanged, and one still short
    // after 20 steps is returned as far as it got.
    for (int step = 1; step <= 20 && ContrastRatio(c, background) < ratio; ++step)
        c = Mixed(target, colour, step / 20.0);
    return c;
}

const SkinInfo *FindSkin(int id)
{
    for (const SkinInfo &s : kSkins)
        if (s.id == id)
            return &s;
    return nullptr;
}

const SkinInfo &EffectiveSkin(int id)
{
    const SkinInfo *s = FindSkin(id);
    // The fallback lookup cannot return null because AppLookOff2007Blue is in kSkins.
    return s ? *s : *FindSkin(Cmd::AppLookOff2007Blue);
}

QPalette SkinPalette(int id)
{
    const SkinColours &c = coloursOf(EffectiveSkin(id).id);
    // This constructor derives the other roles from the button and window colours, and the calls
    // below replace the ones the skin sets.
    QPalette p(QColor(c.button), QColor(c.window));
    p.setColor(QPalette::WindowText, QColor(c.windowText));
    p.setColor(QPalette::ButtonText, QColor(c.buttonText));
    p.setColor(QPalette::Base, QColor(c.base));
    p.setColor(QPalette::AlternateBase, QColor(c.base).darker(104));
    p.setColor(QPalette::Text, QColor(c.text));
    p.setColor(QPalette::Highlight, QColor(c.highlight));
    p.setColor(QPalette::HighlightedText, QColor(c.highlightedText));
    p.setColor(QPalette::ToolTipBase, QColor(QRgb(0xFFFFE1)));
    p.setColor(QPalette::ToolTipText, QColor(Qt::black));
    // Light window text means a dark skin, which gets a lighter grey for disabled text.
    const QColor disabled = QColor(c.windowText).lightness() > 128 ? QColor(QRgb(0xA0A0A0)) : QColor(QRgb(0x808080));
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(QRgb(0x808080)));
    // Hints in empty fields, and the links of the status bar, readable on what they are drawn on.
    p.setColor(QPalette::PlaceholderText, Readable(Mixed(QColor(c.text), QColor(c.base), 0.5), QColor(c.base)));
    p.setColor(QPalette::Link, Readable(QColor(QRgb(0x1A5FB4)), QColor(c.window)));
    p.setColor(QPalette::LinkVisited, Readable(QColor(QRgb(0x6A3D9A)), QColor(c.window)));
    return p;
}

QPalette SkinViewPalette(int id)
{
    QPalette p = SkinPalette(id);
    p.setColor(QPalette::WindowText, p.color(QPalette::Text));
    return p;
}

QPalette SkinMenuPalette(int id)
{
    QPalette p = SkinPalette(id);
    // Disabled items keep their faint colours.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText})
            p.setColor(group, role, p.color(group, QPalette::Text));
    return p;
}

void ApplySkinToApplication(int id)
{
    const SkinInfo &skin = EffectiveSkin(id);
    const QString name = QLatin1String(skin.styleName);
    // The style is recreated only when its name differs, compared without case; if QStyleFactory
    // knows no such style, the current one stays.
    if (QApplication::style()->name().compare(name, Qt::CaseInsensitive) != 0) {
        if (QStyle *style = QStyleFactory::create(name))
            QApplication::setStyle(style);
    }
    QApplication::setPalette(SkinPalette(id));
    // Class-specific palettes override the application one for widgets that inherit
    // QAbstractItemView or QMenu.
    QApplication::setPalette(SkinViewPalette(id), "QAbstractItemView");
    QApplication::setPalette(SkinMenuPalette(id), "QMenu");
}

int ReadApplicationLook()
{
    bool ok = false;
    const int id = QSettings().value(QStringLiteral("ApplicationLook"), Cmd::AppLookDefault).toInt(&ok);
    // A stored value that does not convert to an int gives 0, and a missing value gives
    // Cmd::AppLookDefault.
    return ok ? id : 0;
}

void WriteApplicationLook(int id)
{
    QSettings s;
    s.setValue(QStringLiteral("ApplicationLook"), id);
    s.sync();
}
