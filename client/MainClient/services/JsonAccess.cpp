/*
 * Wraps jsoncpp so that parsing and reading a reply never throw. Parse turns text into a
 * Json::Value or false; Member, HasMember, AsText and AsInt then read it, returning a null value,
 * empty text or 0 whenever the type does not fit. Write serialises a value on one line.
 */
#include "JsonAccess.h"

#include <cmath>
#include <limits>
#include <memory>

namespace JsonAccess {

bool Parse(const std::string &strText, Json::Value *pRoot)
{
    if (!pRoot)
        return false;
    Json::CharReaderBuilder builder;
    // Comments in the text are accepted rather than failing the parse.
    builder["allowComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string strErr;
    // Any exception while parsing is turned into false like a syntax error.
    try {
        if (!reader->parse(strText.data(), strText.data() + strText.size(), &root, &strErr))
            return false;
    } catch (const std::exception &) {
        return false;
    }
    *pRoot = std::move(root);
    return true;
}

const Json::Value &Member(const Json::Value &v, const char *pszKey)
{
    // A static null value, so the reference returned for a missing member stays valid for the
    // whole program.
    static const Json::Value kNull;
    if (!v.isObject())
        return kNull;
    const Json::Value *p = v.find(pszKey, pszKey + std::char_traits<char>::length(pszKey));
    return p ? *p : kNull;
}

bool HasMember(const Json::Value &v, const char *pszKey)
{
    return v.isObject() && v.isMember(pszKey);
}

std::string AsText(const Json::Value &v)
{
    switch (v.type()) {
    case Json::stringValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::booleanValue:
        return v.asString();
    case Json::realValue: {
        const double d = v.asDouble();
        // Whole numbers below 1e15 are printed without a fraction: 3.0 gives "3", while 2.5 goes
        // through asString.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return std::to_string(static_cast<long long>(d));
        return v.asString();
    }
    default:
        return std::string();
    }
}

int AsInt(const Json::Value &v)
{
    switch (v.type()) {
    case Json::intValue:
    case Json::uintValue:
        // An unsigned value too large for int gives 0 instead of throwing.
        return v.isInt() ? v.asInt() : 0;
    case Json::realValue: {
        const double d = v.asDouble();
        // In range the fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
        if (std::isfinite(d) && d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max())
            return static_cast<int>(d);
        return 0;
    }
    case Json::booleanValue:
        return v.asBool() ? 1 : 0;
    default:
        return 0;
    }
}

std::string Write(const Json::Value &v)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    std::string strText = Json::writeString(builder, v);
    // Whatever follows the last '}' is dropped; a value whose text has no '}' is returned as
    // written.
    const std::string::size_type pos = strText.rfind('}');
    if (pos != std::string::npos)
        strText.erase(pos + 1);
    return strText;
}

} // namespace JsonAccess
