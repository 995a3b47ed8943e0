/*
 * Splits the session text into key/value pairs once, at construction, and answers lookups from
 * those pairs. masked works from the raw text instead, so that secret values become length
 * markers.
 */
#include "CModuleParams.h"

#include "ModuleSecrets.h"

#include <QStringList>

CModuleParams::CModuleParams(const QString &strParam)
    : m_raw(strParam)
{
    const QStringList parts = strParam.split(QLatin1Char(';'));
    for (const QString &part : parts) {
        // Empty pieces, such as the one between ";;", are dropped. A piece without ":" becomes a
        // key with an empty value.
        if (part.isEmpty())
            continue;
        const int colon = part.indexOf(QLatin1Char(':'));
        if (colon < 0)
            m_pairs.append(qMakePair(part, QString()));
        else
            m_pairs.append(qMakePair(part.left(colon), part.mid(colon + 1)));
    }
}

QString CModuleParams::value(const QString &key) const
{
    for (int i = m_pairs.size() - 1; i >= 0; --i) {
        if (m_pairs.at(i).first != key)
            continue;
        QString v = m_pairs.at(i).second;
        // Only a value quoted at both ends loses its quotes: "\"C:/a b\"" gives C:/a b, while a
        // lone "\"" stays as it is.
        if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
            v = v.mid(1, v.size() - 2);
        return v;
    }
    return QString();
}

int CModuleParams::intValue(const QString &key, int defaultValue) const
{
    bool ok = false;
    // Blanks around the number are ignored, so " 8 " gives 8. A missing key, or text like "8a",
    // gives defaultValue.
    const int n = value(key).trimmed().toInt(&ok);
    return ok ? n : defaultValue;
}

bool CModuleParams::contains(const QString &key) const
{
    for (const auto &p : m_pairs) {
        if (p.first == key)
            return true;
    }
    return false;
}

bool CModuleParams::isSecretKey(const QString &key)
{
    return ModuleSecrets::IsSecretKey(key);
}

QString CModuleParams::lengthMarker(const QString &secret)
{
    return QStringLiteral("<len %1>").arg(secret.toUtf8().size());
}

QString CModuleParams::masked() const
{
    // Rebuilt from the raw text piece by piece so that empty pieces and the
    // order stay exactly as the caller wrote them.
    QStringList out;
    for (const QString &part : m_raw.split(QLatin1Char(';'))) {
        const int colon = part.indexOf(QLatin1Char(':'));
        // colon > 0 requires a non-empty key, so a piece starting with ":" is kept as written. For
        // example, "Token:abc;Url:x" becomes "Token:<len 3>;Url:x" when Token is a secret key.
        if (colon > 0 && isSecretKey(part.left(colon)))
            out.append(part.left(colon + 1) + lengthMarker(part.mid(colon + 1)));
        else
            out.append(part);
    }
    return out.join(QLatin1Char(';'));
}

QString CModuleParams::maskedText(const QString &strParam)
{
    return CModuleParams(strParam).masked();
}
