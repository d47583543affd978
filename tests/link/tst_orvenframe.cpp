// Frame building and checking, fed with tables of hex frames.
#include "link/OrvenFrame.h"

#include <QByteArray>
#include <QtTest>

namespace {
// Strips the spaces that group the bytes in the tables, then decodes each pair of hex digits into
// one raw byte.
QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Copies n bytes into a QByteArray so that a builder's output, cut to the length it returns, can
// be compared with QCOMPARE against the hex tables.
QByteArray Bytes(const uint8_t *p, size_t n)
{
    return QByteArray(reinterpret_cast<const char *>(p), qsizetype(n));
}

// A valid reply of the given id and length with a zero payload.
QByteArray Reply(uint8_t id, size_t len)
{
    // The buffer is zeroed and sized for the largest frame, so any id and length fit and the
    // payload stays zero. BuildFilledReply's return value is the length actually written.
    uint8_t f[DEF_ORVENX_MAX_FRAME] = {};
    return Bytes(f, BuildFilledReply(id, len, f));
}
} // namespace

class TstOrvenFrame : public QObject
{
    Q_OBJECT
private slots:
    // Each builder writes into f and returns its length. The whole result is compared, so one
    // extra or missing byte fails the row.
    void requestsBuilt()
    {
        uint8_t f[32];
        QCOMPARE(Bytes(f, BuildKeepAlive(3, f)), Hex("F1 12 03 15 FE"));
        QCOMPARE(Bytes(f, BuildDmaWrite(0x025D, 0, f)), Hex("F1 1A 0A F0 01 00 00 02 5D 01 00 61 0F 65 FE"));
        QCOMPARE(Bytes(f, BuildSimpleRequest(DEF_ORVENX_TCPMSG_CONNECTION, f)), Hex("F1 13 13 FE"));
        QCOMPARE(Bytes(f, BuildSimpleRequest(DEF_ORVENX_TCPMSG_DISCONNECT, f)), Hex("F1 14 14 FE"));
        QCOMPARE(Bytes(f, BuildSimpleRequest(DEF_ORVENX_TCPMSG_STATDATA, f)), Hex("F1 15 15 FE"));
        // The 7-bit checksum never collides with the start or end byte.
        QCOMPARE(Bytes(f, BuildKeepAlive(0xFF, f)).at(3), char(0x11));
        // Requests are accepted by the controller side.
        QCOMPARE(CheckRequestFrame(f, BuildDmaWrite(0x1901, 1, f)), size_t(15));
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("length"); // 0: rejected

        // Fixed-length reply ids with their frame lengths. Each one yields a valid frame and five
        // broken variants below.
        const struct { uint8_t id; size_t len; } fixed[] = {
            {0x50, 55}, {0x51, 4}, {0x52, 5}, {0x53, 29}, {0x54, 4}, {0x55, 8},
            {0x56, 74}, {0x60, 18}, {0x61, 5}, {0x70, 21},
        };
        for (const auto &r : fixed) {
            const QByteArray ok = Reply(r.id, r.len);
            const QByteArray tag = QByteArray::number(r.id, 16);
            QTest::newRow(tag + " valid") << ok << int(r.len);
            // Bytes after a complete frame do not change the result. The expected length stays
            // r.len, so the checker measures only the first frame.
            QTest::newRow(tag + " valid, trailing bytes") << ok + Hex("F1 55") << int(r.len);
            QTest::newRow(tag + " one byte short") << ok.left(ok.size() - 1) << 0;
            QByteArray badSum = ok;
            // The checksum is the second-to-last byte. Adding one and masking with 0x7F keeps it a
            // 7-bit value that is merely wrong (0x7F becomes 0x00), so only the sum mismatch
            // causes the rejection.
            badSum[badSum.size() - 2] = char((badSum.at(badSum.size() - 2) + 1) & 0x7F);
            QTest::newRow(tag + " bad checksum") << badSum << 0;
            QByteArray badEnd = ok;
            // The last byte is the end byte, so changing it alone must reject an otherwise valid
            // frame.
            badEnd[badEnd.size() - 1] = char(0xFD);
            QTest::newRow(tag + " bad end") << badEnd << 0;
            QByteArray badStart = ok;
            badStart[0] = char(0xF2);
            QTest::newRow(tag + " bad start") << badStart << 0;
        }
        QTest::newRow("status with payload") << Hex("F1 55 01 07 12 0A 79 FE") << 8;
        QTest::newRow("keep-alive reply") << Hex("F1 52 03 55 FE") << 5;
        // A well-formed request frame must still be refused by the reply checker.
        QTest::newRow("request id is no reply") << Hex("F1 12 03 15 FE") << 0;
        QTest::newRow("unknown reply id") << Hex("F1 57 57 FE") << 0;
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("start byte only") << Hex("F1") << 0;
        // DMA reply: length from byte 2.
        QTest::newRow("dma reply") << Hex("F1 5A 0A F0 01 00 00 02 5D 01 00 61 0F 25 FE") << 15;
        // The length byte claims one byte more than the datagram holds. The frame is rejected
        // rather than read past its end.
        QTest::newRow("dma reply, length beyond datagram") << Hex("F1 5A 0B F0 01 00 00 02 5D 01 00 61 0F 26 FE") << 0;
        // Two bytes are too few to reach the length byte, which gives 0.
        QTest::newRow("dma reply, two bytes") << Hex("F1 5A") << 0;
        // An empty DMA block still makes a complete five-byte frame.
        QTest::newRow("dma reply, empty block") << Hex("F1 5A 00 5A FE") << 5;
    }

    // CheckReplyFrame returns the accepted frame's length, or 0 when it rejects the frame. It is
    // cast to int to match the table column.
    void replies()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, length);
        const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData());
        QCOMPARE(int(CheckReplyFrame(p, size_t(bytes.size()))), length);
    }

    void dmaBlocks_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<int>("length");
        QTest::newRow("write of one byte") << Hex("F0 01 00 00 02 5D 01 00 61 0F") << 10;
        QTest::newRow("two data bytes") << Hex("F0 02 00 00 06 00 02 05 06 15 0F") << 11;
        QTest::newRow("bad block checksum") << Hex("F0 01 00 00 02 5D 01 00 62 0F") << 0;
        QTest::newRow("bad block end") << Hex("F0 01 00 00 02 5D 01 00 61 0E") << 0;
        QTest::newRow("bad block start") << Hex("F1 01 00 00 02 5D 01 00 61 0F") << 0;
        QTest::newRow("shorter than announced") << Hex("F0 01 00 00 02 5D 02 00 61 0F") << 0;
        QTest::newRow("too short") << Hex("F0 01 00 00 02 5D") << 0;
    }

    // The address is checked only for accepted blocks. It is built from bytes 4 and 5, high byte
    // first, so 02 5D gives 0x025D.
    void dmaBlocks()
    {
        QFETCH(QByteArray, block);
        QFETCH(int, length);
        const auto *p = reinterpret_cast<const uint8_t *>(block.constData());
        QCOMPARE(int(CheckDmaBlock(p, size_t(block.size()))), length);
        if (length)
            QCOMPARE(DmaBlockAddress(p), uint32_t(uint8_t(block.at(4))) << 8 | uint8_t(block.at(5)));
    }

    // sent is the command byte expected from the current motor byte mc and the direction. The
    // screen rows show that the high bits of mc pass through unchanged.
    void motorBytes_data()
    {
        QTest::addColumn<bool>("screen");
        QTest::addColumn<bool>("up");
        QTest::addColumn<int>("mc");
        QTest::addColumn<int>("sent");
        QTest::newRow("screen up from 0x05") << true << true << 0x05 << 0x06;
        QTest::newRow("screen down from 0x06") << true << false << 0x06 << 0x05;
        QTest::newRow("screen up keeps high bits") << true << true << 0xF1 << 0xF2;
        QTest::newRow("elevation down from 0x0A") << false << false << 0x0A << 0x06;
        QTest::newRow("elevation up from 0x04") << false << true << 0x04 << 0x08;
        QTest::newRow("elevation up from 0x00") << false << true << 0x00 << 0x08;
    }

    void motorBytes()
    {
        QFETCH(bool, screen);
        QFETCH(bool, up);
        QFETCH(int, mc);
        QFETCH(int, sent);
        // The screen column chooses which builder is called, so one table covers both motors.
        const uint8_t got = screen ? ScreenCommand(uint8_t(mc), up) : ElevationCommand(uint8_t(mc), up);
        QCOMPARE(int(got), sent);
    }

    // kept is what MaskErrorBits returns for the err bits under the enabled mask. The last row
    // keeps 0xE8 even with nothing enabled.
    void errorMask_data()
    {
        QTest::addColumn<int>("err");
        QTest::addColumn<int>("enabled");
        QTest::addColumn<int>("kept");
        QTest::newRow("all on") << 0xFF << 0x17 << 0xFF;
        QTest::newRow("projector off") << 0x01 << 0x16 << 0x00;
        QTest::newRow("amplifier off") << 0x03 << 0x15 << 0x01;
        QTest::newRow("keypad off") << 0x04 << 0x13 << 0x00;
        QTest::newRow("memory off") << 0x10 << 0x07 << 0x00;
        QTest::newRow("uninterpreted bits stay") << 0xE8 << 0x00 << 0xE8;
    }

    void errorMask()
    {
        QFETCH(int, err);
        QFETCH(int, enabled);
        QFETCH(int, kept);
        QCOMPARE(int(MaskErrorBits(uint8_t(err), uint8_t(enabled))), kept);
    }
};

// Runs the slots without creating an application object. The .moc include supplies the meta-object
// code for a Q_OBJECT class declared in a .cpp file.
QTEST_APPLESS_MAIN(TstOrvenFrame)
#include "tst_orvenframe.moc"
