#pragma once
// Frames exchanged between message ports. Both ends run on the same machine
// and user, so the header travels in native byte order.

#include <cstdint>
#include <cstring>

#include <QByteArray>

namespace win32wire {

enum : uint32_t {
    Magic = 0x314d5756, // "VWM1"
    KindPost = 1,
    KindSend = 2,
    KindReply = 3,
    FlagCopyData = 1,   // a WM_COPYDATA body follows the header
    FlagDelivered = 2,  // reply: the window exists in the receiving process
    MaxBody = 64u << 20,
};

struct Header {
    uint32_t magic;
    uint32_t kind;
    uint64_t seq;
    uint64_t hwnd;
    uint32_t message;
    uint32_t flags;
    uint64_t wParam;
    int64_t lParam;   // the result in a reply
    uint64_t dwData;  // WM_COPYDATA's dwData
    uint32_t bodyLength;
    uint32_t reserved;
};
static_assert(sizeof(Header) == 64, "frame header layout");

inline QByteArray encode(const Header &h, const void *body = nullptr)
{
    QByteArray frame(int(sizeof(Header) + h.bodyLength), Qt::Uninitialized);
    std::memcpy(frame.data(), &h, sizeof(Header));
    if (h.bodyLength)
        std::memcpy(frame.data() + sizeof(Header), body, h.bodyLength);
    return frame;
}

// Takes one whole frame off the front of buf. Returns 1 when one was taken,
// 0 when more bytes are needed, -1 when the stream is not ours.
inline int take(QByteArray &buf, Header &h, QByteArray &body)
{
    if (size_t(buf.size()) < sizeof(Header))
        return 0;
    std::memcpy(&h, buf.constData(), sizeof(Header));
    if (h.magic != Magic || h.bodyLength > MaxBody || h.kind < KindPost || h.kind > KindReply)
        return -1;
    const size_t total = sizeof(Header) + h.bodyLength;
    if (size_t(buf.size()) < total)
        return 0;
    body = buf.mid(int(sizeof(Header)), int(h.bodyLength));
    buf.remove(0, int(total));
    return 1;
}

}
