#pragma once
// Call trace of the SDK for tests: one line per call into the file named by
// TAVOLINK_TRACE (nothing is written when it is not set).
#include <initializer_list>
#include <string>

namespace tavo {

std::string TraceText(const char *text);
// Secrets never appear in the trace: only their length and a short digest.
std::string TraceSecret(const char *secret);
std::string TracePtr(const void *ptr);
std::string TraceNum(long long value);

void TraceCall(const char *name, std::initializer_list<std::string> args);

} // namespace tavo
