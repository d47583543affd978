#pragma once
// The nine skins of the console: a widget style and a colour palette each, for the whole program.

#include <QPalette>
#include <QString>

struct SkinInfo
{
    int id;                // skin command 221-229
    const char *styleName; // QStyleFactory key
    bool markerDocking;    // panes show where they will land while dragged
    bool themedTabs;       // tab bars follow the native theme
};

// The skin of a command id; null outside 221-229.
const SkinInfo *FindSkin(int id);
// The skin in force for a stored look: ids outside 221-229 fall back to the Office 2007 family in
// its first (blue) style, as the frame kit did, without marking any skin item.
const SkinInfo &EffectiveSkin(int id);
QPalette SkinPalette(int id);
// The palette of item views (grids, panes): their arrows are drawn in the window text colour on the
// view's base, which in a dark skin is light.
QPalette SkinViewPalette(int id);
// The palette of menus. The styles draw a menu on the light base colour but its submenu arrows in the
// window text colour and the marks of choice items in the button text colour, which in a dark skin
// are light: both take the text colour.
QPalette SkinMenuPalette(int id);

// The WCAG contrast ratio of two colours (1 to 21), and `colour` made lighter or darker, away from
// `background`, until it reaches `ratio` (4.5 is the AA level for text).
double ContrastRatio(const QColor &a, const QColor &b);
QColor Readable(const QColor &colour, const QColor &background, double ratio = 4.5);

// Sets the style and palette of the whole application.
void ApplySkinToApplication(int id);

// The per-user "ApplicationLook" value (organisation and application names of the QApplication).
int ReadApplicationLook();
void WriteApplicationLook(int id);
