/*
 * Frames are built in caller buffers. The builders fill in the id and payload, then Seal writes
 * the start byte, the checksum over bytes 1 to len-3 and the end byte. The checkers take a byte
 * span and find the frame length from the id, or from byte 2 for DMA frames. They accept a frame
 * only when enough bytes are present and the seal holds. DMA blocks nested in a frame are checked
 * the same way, with their own checksum.
 */
#include "link/OrvenFrame.h"

#include <cstdio>
#include <cstring>

uint8_t OrvenFrameChecksum(const uint8_t *frame, size_t len)
{
    // A shorter span has no checksum byte. Example: the simple request F1 13 ck FE sums only byte
    // 1, so ck is 0x13.
    if (len < 4)
        return 0;
    unsigned sum = 0;
    for (size_t i = 1; i + 2 < len; ++i)
        sum += frame[i];
    return static_cast<uint8_t>(sum & 0x7F);
}

uint8_t OrvenDmaChecksum(const uint8_t *block, size_t n)
{
    unsigned sum = 0;
    // A block holding n data bytes is n + 9 long. The sum covers the command, the four address
    // bytes, the count and the data, and leaves out the start byte, the checksum and the end byte.
    for (size_t i = 1; i <= 6 + n; ++i)
        sum += block[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

static size_t Seal(uint8_t *out, size_t len)
{
    out[0] = DEF_ORVENX_FRAME_START;
    // out must already hold bytes 1 to len-3, because the checksum reads them.
    out[len - 2] = OrvenFrameChecksum(out, len);
    out[len - 1] = DEF_ORVENX_FRAME_END;
    return len;
}

size_t BuildSimpleRequest(uint8_t id, uint8_t *out)
{
    out[1] = id;
    return Seal(out, DEF_ORVENX_SIMPLE_LEN);
}

size_t BuildKeepAlive(uint8_t linkNumber, uint8_t *out)
{
    out[1] = DEF_ORVENX_TCPMSG_KEEPALIVE;
    out[2] = linkNumber;
    return Seal(out, DEF_ORVENX_KEEPALIVE_LEN);
}

size_t BuildDmaWrite(uint32_t address, uint8_t value, uint8_t *out)
{
    out[1] = DEF_ORVENX_TCPMSG_DMA;
    // The block is start, command, four address bytes, count 1, value, checksum and end, 10 bytes
    // in all, so the frame is 3 + 10 + 2 = 15 bytes.
    out[2] = 10;
    uint8_t *b = out + 3;
    b[0] = DEF_ORVENX_DMA_START;
    b[1] = DEF_ORVENX_DMA_WRITE;
    b[2] = static_cast<uint8_t>(address >> 24);
    b[3] = static_cast<uint8_t>(address >> 16);
    b[4] = static_cast<uint8_t>(address >> 8);
    b[5] = static_cast<uint8_t>(address);
    b[6] = 1;
    b[7] = value;
    b[8] = OrvenDmaChecksum(b, 1);
    b[9] = DEF_ORVENX_DMA_END;
    return Seal(out, DEF_ORVENX_DMA_WRITE_LEN);
}

int ReplyLength(uint8_t replyId)
{
    switch (replyId) {
    case 0x50: return 55;
    case 0x51: return 4;
    case 0x52: return 5;
    case 0x53: return 29;
    case 0x54: return 4;
    case 0x55: return 8;
    case 0x56: return 74;
    case 0x5A: return 0;
    case 0x60: return 18;
    case 0x61: return 5;
    case 0x70: return 21;
    default: return -1;
    }
}

static bool Sealed(const uint8_t *bytes, size_t len)
{
    return bytes[len - 1] == DEF_ORVENX_FRAME_END && bytes[len - 2] == OrvenFrameChecksum(bytes, len);
}

size_t CheckReplyFrame(const uint8_t *bytes, size_t n)
{
    if (bytes == nullptr || n < 2 || bytes[0] != DEF_ORVENX_FRAME_START)
        return 0;
    const int fixed = ReplyLength(bytes[1]);
    if (fixed < 0)
        return 0;
    size_t len = static_cast<size_t>(fixed);
    if (fixed == 0) {
        if (n < 3)
            return 0;
        // A DMA reply is 5 bytes of framing plus the block length in byte 2; a 10-byte block gives
        // 15.
        len = 5 + static_cast<size_t>(bytes[2]);
    }
    if (n < len || !Sealed(bytes, len))
        return 0;
    return len;
}

size_t CheckRequestFrame(const uint8_t *bytes, size_t n)
{
    if (bytes == nullptr || n < 2 || bytes[0] != DEF_ORVENX_FRAME_START)
        return 0;
    size_t len = 0;
    switch (bytes[1]) {
    case DEF_ORVENX_TCPMSG_KEEPALIVE: len = DEF_ORVENX_KEEPALIVE_LEN; break;
    case DEF_ORVENX_TCPMSG_CONNECTION:
    case DEF_ORVENX_TCPMSG_DISCONNECT:
    case DEF_ORVENX_TCPMSG_STATDATA: len = DEF_ORVENX_SIMPLE_LEN; break;
    case DEF_ORVENX_TCPMSG_DMA:
        if (n < 3)
            return 0;
        len = 5 + static_cast<size_t>(bytes[2]);
        break;
    default: return 0;
    }
    if (n < len || !Sealed(bytes, len))
        return 0;
    return len;
}

size_t CheckDmaBlock(const uint8_t *block, size_t avail)
{
    if (block == nullptr || avail < 7 || block[0] != DEF_ORVENX_DMA_START)
        return 0;
    // Byte 6 is the data count: a count of 1 gives 1 + 9 = 10 bytes. A length that runs past avail
    // returns 0 before any checksum is read.
    const size_t len = static_cast<size_t>(block[6]) + 9;
    if (avail < len)
        return 0;
    if (block[len - 2] != OrvenDmaChecksum(block, block[6]) || block[len - 1] != DEF_ORVENX_DMA_END)
        return 0;
    return len;
}

uint32_t DmaBlockAddress(const uint8_t *block)
{
    return (uint32_t(block[2]) << 24) | (uint32_t(block[3]) << 16) | (uint32_t(block[4]) << 8) | block[5];
}

uint8_t ScreenCommand(uint8_t mc, bool up)
{
    // Example: mc 0x05 with up gives (0x05 | 0x02) & ~0x01 = 0x06, and bits 2 and 3 are left
    // untouched.
    return up ? static_cast<uint8_t>((mc | 0x02) & ~0x01) : static_cast<uint8_t>((mc | 0x01) & ~0x02);
}

uint8_t ElevationCommand(uint8_t mc, bool up)
{
    return up ? static_cast<uint8_t>((mc | 0x08) & ~0x04) : static_cast<uint8_t>((mc | 0x04) & ~0x08);
}

uint8_t MaskErrorBits(uint8_t err, uint8_t enabled)
{
    // Example: err 0x1F with enabled 0x01 keeps only 0x01 of the switched bits 0x17, and the
    // unswitched 0x08 stays, which gives 0x09.
    return static_cast<uint8_t>(err & (~DEF_ORVENX_ERR_SWITCHED | (enabled & DEF_ORVENX_ERR_SWITCHED)));
}

size_t BuildConnectReply(uint8_t linkNumber, const char *name, const uint8_t version[4], uint8_t *out)
{
    // The zero fill leaves byte 3 zero and pads a short name. The name takes bytes 4 to 22, at
    // most 19 characters, and the version takes bytes 23 to 26.
    std::memset(out, 0, DEF_ORVENX_CONNECT_REPLY_LEN);
    out[1] = DEF_ORVENX_TCPMSG_CONNECTION + DEF_ORVENX_REPLY_OFFSET;
    out[2] = linkNumber;
    if (name != nullptr)
        std::memcpy(out + 4, name, strnlen(name, DEF_ORVENX_NAME_LEN));
    std::memcpy(out + 23, version, 4);
    return Seal(out, DEF_ORVENX_CONNECT_REPLY_LEN);
}

size_t BuildKeepAliveReply(uint8_t linkNumber, uint8_t *out)
{
    out[1] = DEF_ORVENX_TCPMSG_KEEPALIVE + DEF_ORVENX_REPLY_OFFSET;
    out[2] = linkNumber;
    return Seal(out, DEF_ORVENX_KEEPALIVE_LEN);
}

size_t BuildStatusReply(uint8_t err, uint8_t pwr, uint8_t ms, uint8_t mc, uint8_t *out)
{
    out[1] = DEF_ORVENX_TCPMSG_STATDATA + DEF_ORVENX_REPLY_OFFSET;
    out[2] = err;
    out[3] = pwr;
    out[4] = ms;
    out[5] = mc;
    return Seal(out, DEF_ORVENX_STATUS_LEN);
}

size_t BuildEmptyReply(uint8_t requestId, uint8_t *out)
{
    out[1] = static_cast<uint8_t>(requestId + DEF_ORVENX_REPLY_OFFSET);
    return Seal(out, DEF_ORVENX_SIMPLE_LEN);
}

size_t BuildDmaReply(const uint8_t *block, uint8_t blockLen, uint8_t *out)
{
    out[1] = DEF_ORVENX_TCPMSG_DMA + DEF_ORVENX_REPLY_OFFSET;
    out[2] = blockLen;
    std::memcpy(out + 3, block, blockLen);
    return Seal(out, 5 + size_t(blockLen));
}

size_t BuildFilledReply(uint8_t replyId, size_t len, uint8_t *out)
{
    std::memset(out, 0, len);
    out[1] = replyId;
    return Seal(out, len);
}

std::string FormatDmaDump(const uint8_t *block, size_t available)
{
    const size_t length = CheckDmaBlock(block, available);
    if (length == 0)
        return std::string();
    char text[64];
    // The header gives the address in eight hex digits and the length in three decimal digits;
    // after it, each block byte follows in two hex digits.
    std::snprintf(text, sizeof text, "COrvenXComm::RxData :: [0x%.8X][%.3d] >>", DmaBlockAddress(block), int(length));
    std::string dump = text;
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(text, sizeof text, " %.2X", block[i]);
        dump += text;
    }
    dump += '\n';
    return dump;
}
