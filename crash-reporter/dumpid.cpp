/*
 * Accepts an id only when its length is from 1 to 128, it does not begin with '-', and every
 * UTF-16 unit is an ASCII letter, digit, '-' or '_'.
 */
#include "dumpid.h"

bool isAcceptedDumpId(const QString& dumpId)
{
    if (dumpId.isEmpty() || dumpId.size() > kMaxDumpIdLength || dumpId.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar ch : dumpId) {
        const char16_t c = ch.unicode();
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'-' || c == u'_';
        if (!plain)
            return false;
    }
    return true;
}
