/*
 * Keeps one open key as a QSettings object and maps registry-style calls onto it. openSettings
 * turns a backslash key path into that object: the registry path under the chosen root on Windows,
 * elsewhere a per-user or system-wide organisation/application settings file with a group.
 * CreateKey or OpenKey must succeed before the value calls do anything; without a key they record
 * kInvalidHandle. Each call that can fail records its code in m_lastResult. Writes sit in the
 * QSettings object until CloseKey, FlushKey or its destruction stores them.
 */
#include "settings/RegistryFunc.h"

#include <QFileInfo>
#include <QSettings>

namespace {

// Trailing backslashes are dropped, so "SOFTWARE\A\B\" and "SOFTWARE\A\B" open, and are remembered
// in m_path as, the same key.
QString cleanPath(QString path)
{
    while (path.endsWith(u'\\'))
        path.chop(1);
    return path;
}

} // namespace

CRegistryFunc::CRegistryFunc(Root root, bool readOnly)
    : m_root(root)
    , m_readOnly(readOnly)
{
}

CRegistryFunc::~CRegistryFunc() = default;

std::unique_ptr<QSettings> CRegistryFunc::openSettings(const QString &path) const
{
#ifdef Q_OS_WIN
    const QString root = m_root == Root::CurrentUser ? QStringLiteral("HKEY_CURRENT_USER")
                                                     : QStringLiteral("HKEY_LOCAL_MACHINE");
    return std::make_unique<QSettings>(root + u'\\' + path, QSettings::NativeFormat);
#else
    // Example: "SOFTWARE\Org\App\A\B" gives organisation "Org", application "App" and group "A/B".
    // A path that is empty or only "SOFTWARE" leaves no organisation, and no object is returned.
    QStringList parts = path.split(u'\\', Qt::SkipEmptyParts);
    if (!parts.isEmpty() && parts.first().compare(QLatin1String("SOFTWARE"), Qt::CaseInsensitive) == 0)
        parts.removeFirst();
    if (parts.isEmpty())
        return nullptr;
    const QString organisation = parts.takeFirst();
    const QString application = parts.isEmpty() ? QString() : parts.takeFirst();
    const auto scope = m_root == Root::CurrentUser ? QSettings::UserScope : QSettings::SystemScope;
    auto s = std::make_unique<QSettings>(QSettings::NativeFormat, scope, organisation, application);
    // Without this a per-user key would also show the values of the system-wide file, and OpenKey
    // could find keys the user never wrote.
    s->setFallbacksEnabled(false);
    if (!parts.isEmpty())
        s->beginGroup(parts.join(u'/'));
    return s;
#endif
}

bool CRegistryFunc::CreateKey(const QString &path)
{
    if (m_readOnly) {
        m_lastResult = kAccessDenied;
        return false;
    }
    const QString clean = cleanPath(path);
    auto key = openSettings(clean);
    if (!key || !key->isWritable()) {
        m_lastResult = kAccessDenied;
        return false;
    }
    // Assigning destroys the previous QSettings, which stores its pending changes. A failure above
    // leaves the previous key current.
    m_key = std::move(key);
    m_path = clean;
    m_lastResult = kSuccess;
    return true;
}

bool CRegistryFunc::OpenKey(const QString &path)
{
    const QString clean = cleanPath(path);
    auto key = openSettings(clean);
    bool exists = key != nullptr;
#ifndef Q_OS_WIN
    // Off Windows the settings file itself must exist, so a file nobody wrote never counts as a
    // key.
    exists = exists && QFileInfo::exists(key->fileName());
#endif
    // A key exists when it holds something; QSettings gives an empty view of a missing one.
    exists = exists && !(key->childKeys().isEmpty() && key->childGroups().isEmpty());
    if (!exists) {
        m_lastResult = kNotFound;
        return false;
    }
    // Existence is tested first, so a missing key reports kNotFound rather than kAccessDenied. A
    // read-only object skips the write test.
    if (!m_readOnly && !key->isWritable()) {
        m_lastResult = kAccessDenied;
        return false;
    }
    m_key = std::move(key);
    m_path = clean;
    m_lastResult = kSuccess;
    return true;
}

void CRegistryFunc::CloseKey()
{
    if (m_key && !m_readOnly)
        m_key->sync();
    m_key.reset();
}

bool CRegistryFunc::FlushKey()
{
    if (!m_key) {
        m_lastResult = kInvalidHandle;
        return false;
    }
    if (!m_readOnly)
        m_key->sync();
    // Any QSettings status other than NoError, a format error included, is reported as
    // kAccessDenied.
    m_lastResult = m_key->status() == QSettings::NoError ? kSuccess : kAccessDenied;
    return m_lastResult == kSuccess;
}

bool CRegistryFunc::ValueExists(const QString &name) const
{
    return m_key && m_key->contains(name);
}

bool CRegistryFunc::DeleteValue(const QString &name)
{
    if (!m_key) {
        m_lastResult = kInvalidHandle;
        return false;
    }
    if (m_readOnly) {
        m_lastResult = kAccessDenied;
        return false;
    }
    // Whether the name was there decides the result; remove is called either way.
    const bool had = m_key->contains(name);
    m_key->remove(name);
    m_lastResult = had ? kSuccess : kNotFound;
    return had;
}

bool CRegistryFunc::WriteString(const QString &name, const QString &value)
{
    if (!m_key) {
        m_lastResult = kInvalidHandle;
        return false;
    }
    if (m_readOnly) {
        m_lastResult = kAccessDenied;
        return false;
    }
    // The value stays in the QSettings object until a sync or its destruction stores it.
    m_key->setValue(name, value);
    m_lastResult = kSuccess;
    return true;
}

QString CRegistryFunc::ReadString(const QString &name)
{
    if (!m_key) {
        m_lastResult = kInvalidHandle;
        return {};
    }
    // Checking contains first lets lastResult tell a missing value (kNotFound) from one stored
    // empty.
    if (!m_key->contains(name)) {
        m_lastResult = kNotFound;
        return {};
    }
    m_lastResult = kSuccess;
    return m_key->value(name).toString();
}

bool CRegistryFunc::EnumValues(QStringList &names) const
{
    names.clear();
    // Only the current group's own values are listed, not those of its subgroups.
    if (m_key)
        names = m_key->childKeys();
    return !names.isEmpty();
}
