// The link's receive path: chunks as the port layer hands them on, into the reply buffer and
// the reply check. TComm's OnReceiveData is the link's own CommReceive, so no port is needed.
#include "link/common.h"
#include "protocol/frames.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The longest chunk the port layer hands on.
constexpr size_t MaxChunk = 2048;
constexpr quint8 ResetCount = 0;
constexpr quint8 LongestChunk = 255;
} // namespace

// Records of a length byte and the chunk's bytes: 0 resets Count as a new write does, 255
// stands for a chunk of MaxChunk bytes (zero-padded), and the last chunk may be short.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TCommwriter link;
    const auto capacity = qint32(link.Reply.Data.size());
    int offered = 0;
    bool accepted = false;
    link.OnReply = [&](TCommwriter *, TWriterevent &reply, bool &done) {
        ++offered;
        done = IsReplyFrame(reply.Data, reply.Count);
        accepted = accepted || done;
    };

    std::vector<char> chunk;
    for (size_t at = 0; at < size;) {
        const quint8 length = data[at++];
        if (length == ResetCount) {
            link.Reply.Count = 0;
            continue;
        }
        const size_t wanted = length == LongestChunk ? MaxChunk : length;
        const size_t taken = std::min(wanted, size - at);
        if (taken == 0)
            break;
        chunk.assign(data + at, data + at + taken);
        chunk.resize(length == LongestChunk ? MaxChunk : taken);
        at += taken;

        const qint32 before = link.Reply.Count;
        const int offeredBefore = offered;
        link.Comm->OnReceiveData(link.Comm.get(), chunk.data(), quint16(chunk.size()));

        const qint32 count = link.Reply.Count;
        check(count >= 0 && count <= capacity);
        check(count == std::min(before + qint32(chunk.size()), capacity));
        check(std::memcmp(link.Reply.Data.data() + before, chunk.data(), size_t(count - before)) ==
              0);
        check(offered == offeredBefore + 1);
        // An accepted answer stays accepted.
        check(link.Replied == accepted);
    }
    return 0;
}
