#include "sites/SiteAddress.h"

#include "sites/SiteData.h"

namespace {

bool IsAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool IsAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool AllDigits(QStringView s)
{
    for (QChar c : s) {
        if (!IsAsciiDigit(c))
            return false;
    }
    return true;
}

// Leading zeros are refused: the link hands the text to inet_addr, which reads "010" as octal, so
// "010.0.0.1" would reach 8.0.0.1 rather than the 10.0.0.1 the operator meant.
bool IsOctet(QStringView part)
{
    if (part.isEmpty() || part.size() > 3 || !AllDigits(part))
        return false;
    if (part.size() > 1 && part.front() == u'0')
        return false;
    return part.toInt() <= 255;
}

bool IsIPv4(QStringView host)
{
    const auto parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    for (QStringView p : parts) {
        if (!IsOctet(p))
            return false;
    }
    return true;
}

// A label inet_addr would take as a number rather than leave to the resolver: decimal, or hex with
// a "0x" prefix.
bool IsNumericLabel(QStringView label)
{
    if (label.size() >= 2 && label.front() == u'0' && (label.at(1) == u'x' || label.at(1) == u'X')) {
        for (QChar c : label.sliced(2)) {
            if (!IsAsciiDigit(c) && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F'))
                return false;
        }
        return true;
    }
    return AllDigits(label);
}

bool IsHost(QStringView host)
{
    QStringView name = host;
    if (name.endsWith(u'.'))
        name.chop(1);
    if (name.isEmpty() || name.size() > 253)
        return false;
    const auto labels = name.split(u'.');
    bool allNumeric = true;
    for (QStringView label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (QChar c : label) {
            if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != u'-')
                return false;
        }
        allNumeric = allNumeric && IsNumericLabel(label);
    }
    // Numbers are never looked up as names, so they must make a whole address (no final dot).
    return !allNumeric || IsIPv4(host);
}

bool IsPort(QStringView port)
{
    if (port.isEmpty() || port.size() > 5 || !AllDigits(port) || port.front() == u'0')
        return false;
    return port.toInt() <= 65535;
}

} // namespace

AddressProblem CheckSiteAddress(const QString &address)
{
    if (address.isEmpty())
        return AddressProblem::Empty;
    if (address.size() > kSiteAddrMax)
        return AddressProblem::TooLong;
    for (QChar c : address) {
        if (c.isSpace())
            return AddressProblem::Blank;
    }
    // A host never holds ':', so the first one starts the port; the rest must all be port digits.
    const qsizetype colon = address.indexOf(u':');
    const QStringView host = QStringView(address).first(colon < 0 ? address.size() : colon);
    if (!IsHost(host))
        return AddressProblem::BadHost;
    if (colon >= 0 && !IsPort(QStringView(address).sliced(colon + 1)))
        return AddressProblem::BadPort;
    return AddressProblem::None;
}

QString AddressProblemText(AddressProblem problem)
{
    switch (problem) {
    case AddressProblem::None:
        return QString();
    case AddressProblem::Empty:
        return QStringLiteral("the address is empty");
    case AddressProblem::TooLong:
        return QStringLiteral("longer than %1 characters").arg(kSiteAddrMax);
    case AddressProblem::Blank:
        return QStringLiteral("the address must not hold blanks");
    case AddressProblem::BadPort:
        return QStringLiteral("the port must be a number from 1 to 65535");
    case AddressProblem::BadHost:
        return QStringLiteral("not an IPv4 address or host name");
    }
    return QString();
}

QString SiteAddressProblem(const QString &address)
{
    return AddressProblemText(CheckSiteAddress(address));
}
