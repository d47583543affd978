#pragma once
// The 18 status images of the site grids, 16 by 16 pixels each, cut from one strip.

#include <QPixmap>

namespace SiteImage {
enum : int {
    None = -1,
    GreySquare = 0,
    RedSquare = 1,
    GreenSquare = 2,
    Empty3 = 3,
    RedCircle = 4,
    GreenCircle = 5,
    BlueCircle = 6,
    OrangeCircle = 7,
    YellowCircle = 8,
    GreyCircle = 9,
    GreenTriangleDown = 10,
    GreenArrowDownBar = 11,
    GreenTriangleUp = 12,
    GreenArrowUpBar = 13,
    BrightGreenSquare = 14,
    GreyFlatSquare = 15,
    Empty16 = 16,
    GreyCheck = 17,
    Count = 18
};
} // namespace SiteImage

// The image at `index`; a null pixmap for an index outside 0..17.
QPixmap SiteStatusImage(int index);
