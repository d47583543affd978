#pragma once
// What every alert test starts with: a throwaway data folder and the English language file, whose
// texts the assertions read.

#include "settings/AppSettings.h"
#include "settings/Language.h"

#include <QTemporaryDir>

namespace alerttest {

inline bool UseEnglishIn(const QTemporaryDir &dir)
{
    if (!dir.isValid())
        return false;
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("xdg")).toUtf8());
    Settings().def.language = QStringLiteral("English");
    LoadLanguage();
    return true;
}

} // namespace alerttest
