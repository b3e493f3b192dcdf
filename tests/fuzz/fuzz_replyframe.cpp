// IsReplyFrame on a full 256-byte buffer with any Count, in range or not.
#include "protocol/frames.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

// The first four bytes are Count, the rest fill the buffer from its start.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qint32 count = 0;
    if (size < sizeof count)
        return 0;
    std::memcpy(&count, data, sizeof count);
    data += sizeof count;
    size -= sizeof count;

    // On the heap and exactly the buffer's size, so a read past its end is caught.
    auto buffer = std::make_unique<std::array<quint8, MaxFrameSize>>();
    std::memcpy(buffer->data(), data, std::min(size, buffer->size()));

    if (IsReplyFrame(*buffer, count)) {
        if (count < 1 || count > MaxFrameSize || (*buffer)[0] != 0x02 ||
            (*buffer)[size_t(count) - 1] != 0x03)
            std::abort();
    }
    return 0;
}
