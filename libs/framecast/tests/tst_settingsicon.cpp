// The client's settings store (read-only, fallbacks off, opened anew on every read) and the
// application icon taken from the client's installation folder.
#include "converter.h"
#include "converterdialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageWriter>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Set in main() before the application (and with it any settings object) exists.
QTemporaryDir* configHome = nullptr;
QTemporaryDir* systemConfig = nullptr;   // the system-wide settings (XDG_CONFIG_DIRS)

// The per-application file inside the organisation folder under XDG_CONFIG_HOME.
QString userSettingsFile()
{
    return configHome->path() + QStringLiteral("/Orlex Systems/Quorix.conf");
}

// The organisation-wide file, which sits beside that folder.
QString organisationSettingsFile()
{
    return configHome->path() + QStringLiteral("/Orlex Systems.conf");
}

// Writes the client's side of the store as the client would: through QSettings, as INI.
void writeSettings(const QString& file, const QVariantMap& values)
{
    // Opening by path in INI format and then calling clear() makes each call replace the whole
    // file. sync() writes it at once, so the converter's own QSettings reads the new contents.
    QSettings settings(file, QSettings::IniFormat);
    settings.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
}

QString systemSettingsFile()
{
    return systemConfig->path() + QStringLiteral("/Orlex Systems/Quorix.conf");
}

// Empties all three stores; init() runs this before every test function so no value carries over
// between them.
void clearSettings()
{
    writeSettings(userSettingsFile(), {});
    writeSettings(organisationSettingsFile(), {});
    writeSettings(systemSettingsFile(), {});
}

} // namespace

class TestSettingsIcon : public QObject
{
    Q_OBJECT
private slots:
    void init() { clearSettings(); }

    void settingsValue_data();
    void settingsValue();
    void systemWideValueIsNotFound();
    void settingsAreReadAnew();
    void exePath();
    void appIcon_data();
    void appIcon();
};

void TestSettingsIcon::settingsValue_data()
{
    QTest::addColumn<QVariantMap>("userValues");
    QTest::addColumn<QVariantMap>("organisationValues");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("defaultValue");
    QTest::addColumn<QVariant>("expected");

    // The rows cover a present key, an absent key with and without a default, a key found only in
    // the organisation-wide file (which must not be used), and a key in both files, where the
    // user's file decides.
    QTest::newRow("value present")
        << QVariantMap{{"InstallDir", "/opt/quorix/bin"}} << QVariantMap{} << "InstallDir" << QVariant(QString())
        << QVariant(QStringLiteral("/opt/quorix/bin"));
    QTest::newRow("key absent gives the default")
        << QVariantMap{{"InstallDir", "/opt/quorix/bin"}} << QVariantMap{} << "binary_name"
        << QVariant(QStringLiteral("fallback")) << QVariant(QStringLiteral("fallback"));
    QTest::newRow("key absent, empty default") << QVariantMap{} << QVariantMap{} << "InstallDir"
                                               << QVariant(QString()) << QVariant(QString());
    QTest::newRow("only organisation-wide: not found")
        << QVariantMap{} << QVariantMap{{"InstallDir", "/org/wide"}} << "InstallDir"
        << QVariant(QStringLiteral("none")) << QVariant(QStringLiteral("none"));
    QTest::newRow("user value wins over organisation-wide")
        << QVariantMap{{"InstallDir", "/user"}} << QVariantMap{{"InstallDir", "/org/wide"}} << "InstallDir"
        << QVariant(QString()) << QVariant(QStringLiteral("/user"));
}

void TestSettingsIcon::settingsValue()
{
    QFETCH(QVariantMap, userValues);
    QFETCH(QVariantMap, organisationValues);
    QFETCH(QString, key);
    QFETCH(QVariant, defaultValue);
    QFETCH(QVariant, expected);

    writeSettings(userSettingsFile(), userValues);
    writeSettings(organisationSettingsFile(), organisationValues);

    const QVariant value = Converter::GetQuorixSettingsValue(key, defaultValue);
    QCOMPARE(value.toString(), expected.toString());
    // The user file written above must still be there after the read.
    QVERIFY(QFile::exists(userSettingsFile()));
}

void TestSettingsIcon::systemWideValueIsNotFound()
{
    writeSettings(systemSettingsFile(), {{"InstallDir", "/system/wide"}});
    // The store with its fallbacks on would find it there...
    QSettings withFallbacks(QStringLiteral("Orlex Systems"), QStringLiteral("Quorix"));
    QCOMPARE(withFallbacks.value("InstallDir").toString(), QStringLiteral("/system/wide"));
    // ...the converter's reader does not look there.
    QCOMPARE(Converter::GetQuorixSettingsValue("InstallDir", QStringLiteral("none")).toString(),
             QStringLiteral("none"));
}

// Two reads of one key across a rewrite must return the new value, which fails if the converter
// keeps a store open between calls.
void TestSettingsIcon::settingsAreReadAnew()
{
    writeSettings(userSettingsFile(), {{"InstallDir", "/first"}});
    QCOMPARE(Converter::GetQuorixSettingsValue("InstallDir", QString()).toString(), QStringLiteral("/first"));
    writeSettings(userSettingsFile(), {{"InstallDir", "/second"}});
    QCOMPARE(Converter::GetQuorixSettingsValue("InstallDir", QString()).toString(), QStringLiteral("/second"));

    // Reading never writes: the user's file keeps exactly what the client wrote.
    QFile file(userSettingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // A lookup of an absent key with a default, with the file compared byte for byte before and
    // after.
    Converter::GetQuorixSettingsValue("NotThere", 5);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void TestSettingsIcon::exePath()
{
    // The executable path is the two values joined by one slash, as the first comparison shows;
    // with both absent only the slash remains.
    writeSettings(userSettingsFile(), {{"InstallDir", "/opt/quorix/bin"}, {"binary_name", "Quorix"}});
    QCOMPARE(Converter::getQuorixExePath(), QStringLiteral("/opt/quorix/bin/Quorix"));
    clearSettings();
    QCOMPARE(Converter::getQuorixExePath(), QStringLiteral("/"));
}

void TestSettingsIcon::appIcon_data()
{
    QTest::addColumn<QString>("iconKind");   // "icns", "garbage" or "none"
    QTest::addColumn<bool>("trailingSlash");
    QTest::addColumn<bool>("installDirSet");
    QTest::addColumn<bool>("dialogGetsIcon");

    QTest::newRow("readable icon") << "icns" << false << true << true;
    QTest::newRow("readable icon, InstallDir ending in /") << "icns" << true << true << true;
    QTest::newRow("missing icon file") << "none" << false << true << false;
    QTest::newRow("garbage icon file") << "garbage" << false << true << false;
    QTest::newRow("InstallDir absent") << "none" << false << false << false;
}

void TestSettingsIcon::appIcon()
{
    QFETCH(QString, iconKind);
    QFETCH(bool, trailingSlash);
    QFETCH(bool, installDirSet);
    QFETCH(bool, dialogGetsIcon);

    QTemporaryDir install;
    QVERIFY(install.isValid());
    // The client's layout: <bundle>/bin holds the executable, <bundle>/Resources the icon.
    QVERIFY(QDir(install.path()).mkpath(QStringLiteral("bin")));
    QVERIFY(QDir(install.path()).mkpath(QStringLiteral("Resources")));
    // The icon is found by going from InstallDir, the bin folder, to the sibling Resources folder.
    // trailingSlash checks that a final slash on InstallDir does not change that.
    const QString iconFile = install.path() + QStringLiteral("/Resources/app.icns");
    if (iconKind == QLatin1String("icns")) {
        QImage picture(64, 64, QImage::Format_ARGB32);
        picture.fill(QColor(200, 30, 30));
        // Writing icns needs Qt's icns image plugin; without it the write fails and the row stops
        // here with the writer's error.
        QImageWriter writer(iconFile, "icns");
        QVERIFY2(writer.write(picture), qPrintable(writer.errorString()));
    } else if (iconKind == QLatin1String("garbage")) {
        QFile file(iconFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A non-empty file that no image reader accepts, so no icon may be set from it.
        file.write(QByteArray("this is no icon at all, just text").repeated(20));
    }
    QString installDir = install.path() + QStringLiteral("/bin");
    if (trailingSlash)
        installDir += QLatin1Char('/');
    if (installDirSet)
        writeSettings(userSettingsFile(), {{"InstallDir", installDir}});

    // Clears any application icon an earlier row set, so the application-icon checks below see
    // only what this row's Converter does.
    QApplication::setWindowIcon(QIcon());
    Converter converter;
    ConverterDialog* dialog = converter.progressDialog();
    QVERIFY(dialog);
    // Qt sets WA_SetWindowIcon only when setWindowIcon is called on that widget, so this shows
    // whether the dialog was given an icon at all.
    QCOMPARE(dialog->testAttribute(Qt::WA_SetWindowIcon), dialogGetsIcon);
    if (dialogGetsIcon) {
        QVERIFY(!dialog->windowIcon().availableSizes().isEmpty());
        const QImage shown = dialog->windowIcon().pixmap(64, 64).toImage();
        QVERIFY(!shown.isNull());
        // A red of 200 at the centre matches the fill above, showing that the dialog displays the
        // file written here.
        QCOMPARE(QColor(shown.pixel(32, 32)).red(), 200);
        QVERIFY(!QApplication::windowIcon().availableSizes().isEmpty());
    } else {
        QVERIFY(QApplication::windowIcon().availableSizes().isEmpty());
    }
}

// A custom main is needed because QSettings takes its paths from XDG_CONFIG_HOME and
// XDG_CONFIG_DIRS, which must be set before QApplication exists. Exit code 2 means a temporary
// folder could not be made.
int main(int argc, char* argv[])
{
    auto home = std::make_unique<QTemporaryDir>();
    if (!home->isValid())
        return 2;
    auto system = std::make_unique<QTemporaryDir>();
    if (!system->isValid())
        return 2;
    configHome = home.get();
    systemConfig = system.get();
    qputenv("XDG_CONFIG_HOME", home->path().toUtf8());
    qputenv("XDG_CONFIG_DIRS", system->path().toUtf8());
    QApplication app(argc, argv);
    TestSettingsIcon test;
    const int result = QTest::qExec(&test, argc, argv);
    // The pointers are cleared before the unique_ptrs delete both folders on return.
    configHome = nullptr;
    systemConfig = nullptr;
    return result;
}

#include "tst_settingsicon.moc"
