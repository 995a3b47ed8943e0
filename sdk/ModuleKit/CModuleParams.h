#pragma once
// The session text a module is built with: "Key:Value" pairs joined by ";",
// no ";" at the end and no escaping. A pair is split at its first ":" so that
// values such as "https://host:8443" keep their own colons.
#include <QList>
#include <QPair>
#include <QString>

class CModuleParams
{
public:
    CModuleParams() = default;
    explicit CModuleParams(const QString &strParam);

    // The value of a key (the later pair wins when a key repeats); a value that
    // stands wholly in double quotes (the helper programs' CfgPath) comes back
    // without them. Empty when the key is missing.
    QString value(const QString &key) const;
    int intValue(const QString &key, int defaultValue) const;
    bool contains(const QString &key) const;
    // Every pair in the order given, values as they stand.
    const QList<QPair<QString, QString>> &pairs() const { return m_pairs; }
    QString raw() const { return m_raw; }

    // The text with every secret value replaced by "<len N>" (N = its UTF-8
    // byte length); everything else exactly as given.
    QString masked() const;
    static QString maskedText(const QString &strParam);

    // Keys whose values are credentials or personal data and never leave the
    // module in clear: the one list of ModuleSecrets::IsSecretKey.
    static bool isSecretKey(const QString &key);
    static QString lengthMarker(const QString &secret);

private:
    QString m_raw;
    QList<QPair<QString, QString>> m_pairs;
};
