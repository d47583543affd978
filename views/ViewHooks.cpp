/*
 * Keeps the single process-wide hook set and the connection factory as function-local statics made
 * on first call; the factory starts as ORVENXConnectionFactory() until SetSiteConnectionFactory
 * replaces it.
 */
#include "views/ViewHooks.h"

#include "views/SiteConnection.h"

CViewHooks &ViewHooks()
{
    static CViewHooks hooks;
    return hooks;
}

namespace {
SiteConnectionFactory &factory()
{
    static SiteConnectionFactory f = ORVENXConnectionFactory();
    return f;
}
} // namespace

void SetSiteConnectionFactory(SiteConnectionFactory f)
{
    factory() = std::move(f);
}

const SiteConnectionFactory &SiteConnectionFactoryInUse()
{
    return factory();
}
