/*
 * NeedsGuard skips leading apostrophes before testing, so Guarded and Unguarded stay inverse:
 * "'=x" becomes "''=x" and back, while "'abc" is left as it is.
 */
#include "settings/SheetText.h"

namespace SheetText {

bool NeedsGuard(QStringView field)
{
    qsizetype i = 0;
    while (i < field.size() && field[i] == u'\'')
        ++i;
    if (i >= field.size())
        return false;
    const QChar c = field[i];
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

QString Guarded(const QString &field)
{
    return NeedsGuard(field) ? u'\'' + field : field;
}

QString Unguarded(const QString &field)
{
    return field.startsWith(u'\'') && NeedsGuard(QStringView(field).sliced(1)) ? field.mid(1) : field;
}

} // namespace SheetText
