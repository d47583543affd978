#include "settings/Registration.h"

// Neither is available on this platform yet: nothing is registered and nothing started.
bool SetRunAtStartup(bool)
{
    return false;
}

bool LaunchOrvenUtility(const QString &)
{
    return false;
}
