#pragma once

#include <QObject>
#include <QString>

// The conversion driver: runs the jobs of one invocation on the GUI thread.
class Converter : public QObject
{
    Q_OBJECT
public:
    explicit Converter(QObject* parent = nullptr);
    ~Converter() override;

    // True when the dump's file header and stream-information block may be converted.
    bool verifyFirstHeader(const QString& dumpPath);
};
