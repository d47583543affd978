#pragma once
// Frames of the controller datagram protocol: building, checking and reading them.
// Pure functions over bytes; no socket, no thread, no Qt.

#include <cstddef>
#include <cstdint>
#include <string>

// Request ids (a reply carries the request id plus 0x40).
constexpr uint8_t DEF_ORVENX_TCPMSG_KEEPALIVE = 0x12;
constexpr uint8_t DEF_ORVENX_TCPMSG_CONNECTION = 0x13;
constexpr uint8_t DEF_ORVENX_TCPMSG_DISCONNECT = 0x14;
constexpr uint8_t DEF_ORVENX_TCPMSG_STATDATA = 0x15;
constexpr uint8_t DEF_ORVENX_TCPMSG_DMA = 0x1A;

constexpr uint8_t DEF_ORVENX_FRAME_START = 0xF1;
constexpr uint8_t DEF_ORVENX_FRAME_END = 0xFE;
constexpr uint8_t DEF_ORVENX_REPLY_OFFSET = 0x40;
constexpr uint8_t DEF_ORVENX_DMA_START = 0xF0;
constexpr uint8_t DEF_ORVENX_DMA_END = 0x0F;
constexpr uint8_t DEF_ORVENX_DMA_WRITE = 0x01;

// Link numbers below this are granted; 10 or more means the controller refused the link.
constexpr uint8_t DEF_ORVENX_LINK_LIMIT = 10;

// Controller memory addresses written by the console.
constexpr uint32_t DEF_ORVENX_ADDR_SYSTEM_POWER = 0x025D;
constexpr uint32_t DEF_ORVENX_ADDR_RESTART = 0x0277;
constexpr uint32_t DEF_ORVENX_ADDR_MOTOR = 0x0600;
constexpr uint32_t DEF_ORVENX_ADDR_PROJECTOR_POWER = 0x0817;
constexpr uint32_t DEF_ORVENX_ADDR_PC_POWER = 0x1901;

// Status bits.
constexpr uint8_t DEF_ORVENX_ERR_PROJ = 0x01;
constexpr uint8_t DEF_ORVENX_ERR_AMP = 0x02;
constexpr uint8_t DEF_ORVENX_ERR_PAD = 0x04;
constexpr uint8_t DEF_ORVENX_ERR_MEM = 0x10;
constexpr uint8_t DEF_ORVENX_ERR_SWITCHED = DEF_ORVENX_ERR_PROJ | DEF_ORVENX_ERR_AMP | DEF_ORVENX_ERR_PAD | DEF_ORVENX_ERR_MEM;
constexpr uint8_t DEF_ORVENX_PWR_SYSTEM = 0x01;
constexpr uint8_t DEF_ORVENX_PWR_PC = 0x02;
constexpr uint8_t DEF_ORVENX_PWR_PROJECTOR = 0x04;

// Sizes.
constexpr size_t DEF_ORVENX_SIMPLE_LEN = 4;     // F1 id ck FE
constexpr size_t DEF_ORVENX_KEEPALIVE_LEN = 5;  // F1 12 S ck FE
constexpr size_t DEF_ORVENX_DMA_WRITE_LEN = 15; // F1 1A 0A block(10) ck FE
constexpr size_t DEF_ORVENX_STATUS_LEN = 8;     // F1 55 ERR PWR M_S M_C ck FE
constexpr size_t DEF_ORVENX_CONNECT_REPLY_LEN = 29;
constexpr size_t DEF_ORVENX_IDENTITY_LEN = 23;  // 19-byte name and 4 version bytes
constexpr size_t DEF_ORVENX_NAME_LEN = 19;
constexpr size_t DEF_ORVENX_MAX_FRAME = 5 + 255;

// Checksum of a frame of length len: sum of bytes 1 .. len-3, modulo 256, masked to 7 bits.
uint8_t OrvenFrameChecksum(const uint8_t *frame, size_t len);
// Checksum of a DMA block holding n data bytes: sum of block bytes 1 .. 6+n, modulo 256.
uint8_t OrvenDmaChecksum(const uint8_t *block, size_t n);

// Builders; each returns the frame length written into out (which must hold it).
size_t BuildSimpleRequest(uint8_t id, uint8_t *out);                       // 0x13, 0x14, 0x15
size_t BuildKeepAlive(uint8_t linkNumber, uint8_t *out);                   // 5 bytes
size_t BuildDmaWrite(uint32_t address, uint8_t value, uint8_t *out);       // 15 bytes

// Fixed frame length of a reply id, 0 for the DMA reply (length in byte 2), -1 for an unknown id.
int ReplyLength(uint8_t replyId);

// Checks one reply frame at the start of bytes [0, n). Returns its length L when the start byte, a
// known reply id, the length, the end byte and the checksum hold; 0 otherwise.
size_t CheckReplyFrame(const uint8_t *bytes, size_t n);

// The controller side: checks one request frame (0x12, 0x13, 0x14, 0x15, 0x1A). Returns L or 0.
size_t CheckRequestFrame(const uint8_t *bytes, size_t n);

// Checks a DMA block of at most avail bytes: start, length (7 or more), checksum and end byte.
// Returns the block length (data bytes + 9) or 0.
size_t CheckDmaBlock(const uint8_t *block, size_t avail);

// The trace dump of a DMA block: address, length and every byte, one line; empty when the block
// is not valid within the available bytes.
std::string FormatDmaDump(const uint8_t *block, size_t available);

// Reads the 32-bit address of a DMA block (most significant byte first).
uint32_t DmaBlockAddress(const uint8_t *block);

// Motor command byte: sets the up or down pattern of motor 1 (bits 0-1) or motor 2 (bits 2-3).
uint8_t ScreenCommand(uint8_t mc, bool up);
uint8_t ElevationCommand(uint8_t mc, bool up);

// Keeps the switched fault bits of err only where enabled (a mask of DEF_ORVENX_ERR_* bits);
// the bits that are not switched stay as received.
uint8_t MaskErrorBits(uint8_t err, uint8_t enabled);

// Reply builders for a controller (the simulator and tests).
size_t BuildConnectReply(uint8_t linkNumber, const char *name, const uint8_t version[4], uint8_t *out);
size_t BuildKeepAliveReply(uint8_t linkNumber, uint8_t *out);
size_t BuildStatusReply(uint8_t err, uint8_t pwr, uint8_t ms, uint8_t mc, uint8_t *out);
size_t BuildEmptyReply(uint8_t requestId, uint8_t *out); // 4-byte replies (0x51, 0x54)
// DMA reply 0x5A enclosing block of blockLen bytes; out must hold blockLen + 5.
size_t BuildDmaReply(const uint8_t *block, uint8_t blockLen, uint8_t *out);
// Any reply of the given fixed length with a zero payload (for the uninterpreted replies).
size_t BuildFilledReply(uint8_t replyId, size_t len, uint8_t *out);
