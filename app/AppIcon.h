#pragma once
// The program's icon (icon 128) in every size the resources hold.

#include <QIcon>

QIcon AppIcon();
