#pragma once
// What an operator may type as a site's controller address: a host name or a dotted IPv4 address,
// optionally followed by ":" and a port. Checked before an address is saved or imported, so the link
// is only ever given text it can resolve and connect to.

#include <QString>

enum class AddressProblem { None, Empty, TooLong, Blank, BadPort, BadHost };

// The port the link connects to when an address names none (DEF_ORVENX_DEFAULT_PORT in link/).
inline constexpr int kSiteDefaultPort = 65535;

// The first problem found, in this order: empty, longer than kSiteAddrMax UTF-16 units, holds a
// blank anywhere (the caller trims the ends first), a bad host (the text before the first ':'),
// a bad port (all of the text after it).
// Host: four decimal parts 0..255 without sign, empty part or leading zero; or a host name of
// ASCII letters, digits and '-' in labels of 1..63 (not starting or ending with '-'), separated by
// single dots, at most 253 characters, with an optional final dot. A name whose labels all read as
// numbers (decimal, or hex with "0x") must be such an IPv4 address instead.
// Port: ":" and a decimal number 1..65535 with no sign or leading zero.
AddressProblem CheckSiteAddress(const QString &address);

// Short English reason for a problem; empty for None.
QString AddressProblemText(AddressProblem problem);

// Why an address is refused: empty when it is acceptable.
QString SiteAddressProblem(const QString &address);
inline bool IsValidSiteAddress(const QString &address) { return SiteAddressProblem(address).isEmpty(); }
