/*
 * Holds one optional font in a function-local static; setting replaces it, reading returns a copy.
 */
#include "settings/AppFont.h"

namespace {
std::optional<QFont> &stored()
{
    static std::optional<QFont> font;
    return font;
}
} // namespace

void SetApplicationFont(std::optional<QFont> font)
{
    stored() = std::move(font);
}

std::optional<QFont> ApplicationFont()
{
    return stored();
}
