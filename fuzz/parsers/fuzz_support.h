#pragma once
// What every parser fuzz target shares.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzzsupport {
// Quiets the log sink (unless a level was asked for) so that the parsers'
// lines do not dominate the run.
void init();
QByteArray bytes(const uint8_t *data, size_t size);
}
