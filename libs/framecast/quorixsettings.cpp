// The client's settings store and the application icon taken from the client's installation.
#include "converter.h"

#include "converterdialog.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QSettings>

namespace {

const QString kOrganisation = QStringLiteral("Orlex Systems");
const QString kApplication = QStringLiteral("Quorix");
const QString kInstallDirKey = QStringLiteral("InstallDir");
const QString kBinaryNameKey = QStringLiteral("binary_name");
const QString kIconPathSuffix = QStringLiteral("/../Resources/app.icns");

// A QIcon made from a path is never null on this Qt, whatever the file holds: the icon counts
// as readable only when its file really decodes to a picture.
bool isReadablePicture(const QString& path)
{
    QImageReader reader(path);
    return !reader.read().isNull();
}

} // namespace

QVariant Converter::GetQuorixSettingsValue(QString key, QVariant defaultValue)
{
    QSettings settings(kOrganisation, kApplication);
    settings.setFallbacksEnabled(false);
    return settings.value(key, defaultValue);
}

void Converter::setAppIcon()
{
    const QString iconPath = GetQuorixSettingsValue(kInstallDirKey, QString()).toString() + kIconPathSuffix;
    const QIcon icon(iconPath);
    QApplication::setWindowIcon(icon);
    if (!icon.isNull() && isReadablePicture(iconPath) && dialog)
        dialog->setWindowIcon(icon);
}

QString Converter::getQuorixExePath()
{
    return GetQuorixSettingsValue(kInstallDirKey, QString()).toString() + QLatin1Char('/')
           + GetQuorixSettingsValue(kBinaryNameKey, QString()).toString();
}
