/*
 * Wraps the client's settings store, message boxes and the OS version, and holds a hand-written
 * JSON writer beside a QJsonDocument reader. json_serialize hands a QVariant to serialized, which
 * chooses the output by the variant's metatype and recurses into maps and lists. Strings go
 * through escapedString and floating numbers through serializedDouble. Each settings call opens
 * its own QSettings on the client's organisation and application, so these calls share no state
 * here.
 */
#include "functions.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QSettings>
#include <QSysInfo>

#include <cmath>

QVariant GetSettingsValue(QString key, QVariant defaultValue, QString group)
{
    QSettings settings(QString::fromLatin1(kClientOrganisation), QString::fromLatin1(kClientApplication));
    // The group is never ended, because the local QSettings is destroyed on return.
    if (!group.isEmpty())
        settings.beginGroup(group);
    return settings.value(key, defaultValue);
}

void SetSettingsValue(QString key, QVariant value, QString group)
{
    QSettings settings(QString::fromLatin1(kClientOrganisation), QString::fromLatin1(kClientApplication));
    if (!group.isEmpty())
        settings.beginGroup(group);
    settings.setValue(key, value);
}

QMessageBox::StandardButton MsgBoxInformation(const QString& text, QMessageBox::StandardButtons buttons,
                                              const QString& title, QWidget* parent,
                                              QMessageBox::StandardButton defaultButton)
{
    // Reorders the arguments into QMessageBox's order: parent, title, text.
    return QMessageBox::information(parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MsgBoxError(const QString& text, QMessageBox::StandardButtons buttons,
                                        const QString& title, QWidget* parent,
                                        QMessageBox::StandardButton defaultButton)
{
    return QMessageBox::critical(parent, title, text, buttons, defaultButton);
}

namespace {

QByteArray escapedString(const QString& text)
{
    static const char hexDigits[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        if (unit == u'"') {
            out += "\\\"";
        } else if (unit == u'\\') {
            out += "\\\\";
        } else if (unit < 0x20 || unit >= 0x7f) {
            out += "\\u";
            out += hexDigits[(unit >> 12) & 0xf];
            out += hexDigits[(unit >> 8) & 0xf];
            out += hexDigits[(unit >> 4) & 0xf];
            out += hexDigits[unit & 0xf];
        } else {
            out += char(unit);
        }
    }
    out += '"';
    return out;
}

QByteArray serializedDouble(double value)
{
    // JSON has no NaN or infinity, so these are written as null.
    if (std::isnan(value) || std::isinf(value))
        return QByteArrayLiteral("null");
    // Six significant digits: 3.14159265 is written as 3.14159, and 1e7 as 1e+07.
    return QByteArray::number(value, 'g', 6);
}

QByteArray serialized(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QByteArrayLiteral("null");
    case QMetaType::Bool:
        return value.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        // Signed kinds widen to long long and unsigned kinds to unsigned long long, so no value is
        // clipped.
        return QByteArray::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return QByteArray::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return serializedDouble(value.toDouble());
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        if (map.isEmpty())
            return QByteArrayLiteral("{}");
        QList<QByteArray> pairs;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            pairs << escapedString(it.key()) + " : " + serialized(it.value());
        return "{ " + pairs.join(", ") + " }";
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        // A QStringList converts to a list of string variants, which are then written as escaped
        // strings.
        const QVariantList list = value.toList();
        if (list.isEmpty())
            return QByteArrayLiteral("[]");
        QList<QByteArray> items;
        for (const QVariant& item : list)
            items << serialized(item);
        return "[ " + items.join(", ") + " ]";
    }
    default:
        // Other types fall back to their text form; they become null only when the variant is null
        // and has no string conversion.
        if (value.isNull() && !value.canConvert<QString>())
            return QByteArrayLiteral("null");
        return escapedString(value.toString());
    }
}

} // namespace

QByteArray json_serialize(const QVariant& value)
{
    return serialized(value);
}

QVariant json_parse(const QByteArray& data, bool* ok)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (ok)
        *ok = error.error == QJsonParseError::NoError;
    return document.toVariant();
}

QString GetOSVersion()
{
    return QSysInfo::productVersion();
}
