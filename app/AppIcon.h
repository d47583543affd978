#pragma once
// The program's icon (icon 128) in every size the resources hold.

#include <QIcon>

QIcon AppIcon();
// The same icon with a red mark in its lower right corner: something needs the operator.
QIcon AppIconWithMark();
