#pragma once
// The program's access to the registry: one open key with typed value reads and writes. Over
// QSettings in native format: the registry on Windows; on other systems a key path
// "SOFTWARE\<organisation>\<application>[\<group>...]" names the file <organisation>/<application>.conf
// of the per-user (current user) or system-wide (local machine) configuration folder.

#include <QString>
#include <QStringList>

#include <memory>

class QSettings;

class CRegistryFunc
{
public:
    enum class Root { CurrentUser, LocalMachine };

    // Result codes of the last call, as the registry gives them.
    static constexpr int kSuccess = 0;
    static constexpr int kNotFound = 2;
    static constexpr int kAccessDenied = 5;
    static constexpr int kInvalidHandle = 6;

    CRegistryFunc(Root root, bool readOnly);
    ~CRegistryFunc();
    CRegistryFunc(const CRegistryFunc &) = delete;
    CRegistryFunc &operator=(const CRegistryFunc &) = delete;

    // Creates the key when it is missing and makes it current. Refused when read only. On failure
    // the previous key stays current.
    bool CreateKey(const QString &path);
    // Makes an existing key current. On failure the previous key stays current.
    bool OpenKey(const QString &path);
    void CloseKey();
    bool FlushKey();

    bool ValueExists(const QString &name) const;
    // A missing value is no error.
    bool DeleteValue(const QString &name);
    bool WriteString(const QString &name, const QString &value);
    // Empty when the value is missing.
    QString ReadString(const QString &name);
    // Names of the values of the current key; false when it has none.
    bool EnumValues(QStringList &names) const;

    int lastResult() const { return m_lastResult; }
    QString path() const { return m_path; }
    bool isOpen() const { return m_key != nullptr; }

private:
    std::unique_ptr<QSettings> openSettings(const QString &path) const;

    Root m_root;
    bool m_readOnly;
    int m_lastResult = kSuccess;
    QString m_path;
    std::unique_ptr<QSettings> m_key;
};
