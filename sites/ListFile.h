#pragma once
// The XML list file: root / model / group / site, converted to and from the site tree.

#include <QString>

class CData;

// Parses the file at `path` and adds its tabs, groups and sites to `data` (the caller empties the tree
// first). Nothing is added unless the whole document is well-formed and its element is `root`.
// True when the document was parsed and walked, even if it held nothing readable.
bool ReadListFile(const QString &path, CData &data);
bool ReadListFile(const QString &path);

// Writes the whole tree to `path`, replacing the file atomically: a failed write leaves the old
// file in place. True when the file was saved.
bool WriteListFile(const QString &path, const CData &data);
bool WriteListFile(const QString &path);

// The bytes WriteListFile would save, for callers that keep the list elsewhere (and for tests).
QByteArray ListFileBytes(const CData &data);
