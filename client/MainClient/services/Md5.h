#pragma once
#include <string>

// MD5 (RFC 1321) of the bytes before the terminator, as 32 lower-case hex digits.
std::string GetMD5String(const char *pszText);
