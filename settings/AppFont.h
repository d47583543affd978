#pragma once
// The application font (the 9-point fixed-pitch face of the grids and panes). Start-up sets it;
// the views and panes read it without knowing the application object.

#include <QFont>

#include <optional>

void SetApplicationFont(std::optional<QFont> font);
// Empty until start-up has set it (tests that build a pane alone).
std::optional<QFont> ApplicationFont();
