#pragma once
// Reading replies with jsoncpp without ever letting it throw: jsoncpp raises
// an exception for a member read of a non-object or a conversion of the wrong
// type, and a reply is outside input, so every read goes through these.
#include <json/json.h>

#include <string>

namespace JsonAccess {

// Parses text as JSON (comments allowed); false for anything else.
bool Parse(const std::string &strText, Json::Value *pRoot);

// The member of an object; a null value when v is no object or lacks it.
const Json::Value &Member(const Json::Value &v, const char *pszKey);
bool HasMember(const Json::Value &v, const char *pszKey);

// A string as it stands, a number as its decimal digits, a boolean as
// "true"/"false"; empty for null, arrays and objects.
std::string AsText(const Json::Value &v);

// An integer when v holds a number (or boolean) that fits an int; 0 otherwise.
int AsInt(const Json::Value &v);

// Compact one-line form, members in ascending key order, UTF-8 kept as is.
std::string Write(const Json::Value &v);

} // namespace JsonAccess
