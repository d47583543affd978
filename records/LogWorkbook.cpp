#include "records/LogWorkbook.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace LogWorkbook {

namespace {

// Record identifiers of the BIFF8 records we write or read.
enum : std::uint16_t {
    kEof = 0x000A,
    kPrecision = 0x000E,
    kProtect = 0x0012,
    kPassword = 0x0013,
    kExternSheet = 0x0017,
    kName = 0x0018,
    kWindowProtect = 0x0019,
    kSelection = 0x001D,
    kDate1904 = 0x0022,
    kFont = 0x0031,
    kWindow1 = 0x003D,
    kContinue = 0x003C,
    kBackup = 0x0040,
    kPane = 0x0041,
    kCodePage = 0x0042,
    kDefColWidth = 0x0055,
    kColInfo = 0x007D,
    kWsBool = 0x0081,
    kBoundSheet = 0x0085,
    kHideObj = 0x008D,
    kAutoFilterInfo = 0x009D,
    kMms = 0x00C1,
    kBookBool = 0x00DA,
    kXf = 0x00E0,
    kInterfaceHdr = 0x00E1,
    kInterfaceEnd = 0x00E2,
    kMsoDrawingGroup = 0x00EB,
    kMsoDrawing = 0x00EC,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kExtSst = 0x00FF,
    kUsesElfs = 0x0160,
    kDsf = 0x0161,
    kSupBook = 0x01AE,
    kRefreshAll = 0x01B7,
    kDimensions = 0x0200,
    kLabel = 0x0204,
    kRow = 0x0208,
    kWindow2 = 0x023E,
    kDefaultRowHeight = 0x0225,
    kStyle = 0x0293,
    kBof = 0x0809,
    kObj = 0x005D,
};

constexpr int kMaxRecordData = 8224;
constexpr std::uint16_t kRowHeight = 240; // twips
constexpr std::uint16_t kCellXf = 16;     // text ("@") cell format, see the XF list
constexpr std::uint16_t kDefaultXf = 15;

// Column widths in 1/256 of a character: A, B, C to F, G, H.
struct ColumnWidth
{
    std::uint16_t first, last, width;
};
constexpr ColumnWidth kWidths[] = {{0, 0, 5814}, {1, 1, 3254}, {2, 5, 5302}, {6, 6, 2742}, {7, 7, 25782}};

class Bytes
{
public:
    void u8(std::uint8_t v) { m_data.append(char(v)); }
    void u16(std::uint16_t v)
    {
        char b[2];
        qToLittleEndian(v, b);
        m_data.append(b, 2);
    }
    void u32(std::uint32_t v)
    {
        char b[4];
        qToLittleEndian(v, b);
        m_data.append(b, 4);
    }
    void raw(const QByteArray &b) { m_data.append(b); }
    void zeros(int n) { m_data.append(n, '\0'); }
    // Text whose every character fits one byte is stored compressed, as readers expect.
    static bool fitsLatin1(const QString &s)
    {
        return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 0x100; });
    }
    void chars(const QString &s, int from, int count, bool wide)
    {
        for (int i = from; i < from + count; ++i) {
            if (wide)
                u16(s.at(i).unicode());
            else
                u8(std::uint8_t(s.at(i).unicode()));
        }
    }
    // Character count, flag byte and characters (fonts, sheet names: at most 255 characters).
    void shortString(const QString &s)
    {
        const bool wide = !fitsLatin1(s);
        u8(std::uint8_t(s.size()));
        u8(wide ? 1 : 0);
        chars(s, 0, int(s.size()), wide);
    }
    int size() const { return int(m_data.size()); }
    QByteArray &data() { return m_data; }
    void patch32(int at, std::uint32_t v) { qToLittleEndian(v, m_data.data() + at); }

private:
    QByteArray m_data;
};

class Stream : public Bytes
{
public:
    void record(std::uint16_t id, const QByteArray &body)
    {
        u16(id);
        u16(std::uint16_t(body.size()));
        raw(body);
    }
    template <typename Fill> void record(std::uint16_t id, Fill fill)
    {
        Bytes b;
        fill(b);
        record(id, b.data());
    }
};

void writeBof(Stream &s, std::uint16_t type)
{
    s.record(kBof, [&](Bytes &b) {
        b.u16(0x0600); // BIFF8
        b.u16(type);
        b.u16(0x0DBB);
        b.u16(0x07CC);
        b.u32(0x00000000);
        b.u32(0x00000006);
    });
}

void writeU16Record(Stream &s, std::uint16_t id, std::uint16_t v)
{
    s.record(id, [&](Bytes &b) { b.u16(v); });
}

void writeFont(Stream &s)
{
    s.record(kFont, [](Bytes &b) {
        b.u16(200);    // 10 pt in twentieths of a point
        b.u16(0);      // no italic, strike-out, outline
        b.u16(0x7FFF); // window text colour
        b.u16(400);    // normal weight
        b.u16(0);      // no super/subscript
        b.u8(0);       // no underline
        b.u8(3);       // modern family (fixed pitch face)
        b.u8(0x81);    // Hangul character set
        b.u8(0);
        b.shortString(QString::fromUtf8("돋움체"));
    });
}

void writeXf(Stream &s, std::uint16_t font, std::uint16_t format, bool style, std::uint8_t used)
{
    s.record(kXf, [&](Bytes &b) {
        b.u16(font);
        b.u16(format);
        // Locked; style entries have no parent (0xFFF), cell entries inherit from the Normal style.
        b.u16(style ? 0xFFF5 : 0x0001);
        b.u8(0x20); // general alignment, bottom
        b.u8(0);
        b.u8(0);
        b.u8(used);
        b.u32(0);
        b.u32(0);
        b.u16(0x20C0); // pattern colours: automatic foreground and background
    });
}

// PtgArea3d over the header row A1:H1 through the first (only) external sheet reference.
QByteArray headerRangeFormula()
{
    Bytes f;
    f.u8(0x3B);
    f.u16(0); // ixti
    f.u16(0); // first row
    f.u16(0); // last row
    f.u16(0); // first column, absolute
    f.u16(kColumns - 1);
    return f.data();
}

void writeName(Stream &s, bool builtinFilter)
{
    const QByteArray formula = headerRangeFormula();
    s.record(kName, [&](Bytes &b) {
        b.u16(builtinFilter ? 0x0021 : 0x0000); // hidden built-in, or plain user name
        b.u8(0);                                 // no keyboard shortcut
        b.u8(builtinFilter ? 1 : 3);             // name length
        b.u16(std::uint16_t(formula.size()));
        b.u16(0);
        b.u16(builtinFilter ? 1 : 0); // the filter range belongs to sheet 1; LOG is workbook-wide
        b.u32(0);                     // no menu, description, help or status texts
        b.u8(0);                      // compressed name
        if (builtinFilter)
            b.u8(0x0D); // _FilterDatabase
        else
            b.raw("LOG");
        b.raw(formula);
    });
}

// Shared string table, continued in CONTINUE records; remembers where each bucket of strings
// begins for EXTSST.
struct SharedStrings
{
    struct BucketStart
    {
        int record; // index into records
        int offset; // offset within that record's data
    };
    std::vector<QByteArray> records;
    std::vector<BucketStart> buckets;
    int perBucket = 8;
};

SharedStrings buildSharedStrings(const Table &table)
{
    SharedStrings sst;
    const int count = table.stringCount();
    sst.perBucket = std::max(8, (count + 127) / 128);

    Bytes cur;
    cur.u32(table.cellCount());
    cur.u32(std::uint32_t(count));
    auto flush = [&] {
        sst.records.push_back(cur.data());
        cur = Bytes();
    };
    for (int i = 0; i < count; ++i) {
        const QString &s = table.string(std::uint32_t(i));
        const bool wide = !Bytes::fitsLatin1(s);
        const int charSize = wide ? 2 : 1;
        // The character count and flags may not be split from the first character.
        if (cur.size() + 3 + (s.isEmpty() ? 0 : charSize) > kMaxRecordData)
            flush();
        if (i % sst.perBucket == 0)
            sst.buckets.push_back({int(sst.records.size()), cur.size()});
        cur.u16(std::uint16_t(s.size()));
        cur.u8(wide ? 1 : 0);
        int done = 0;
        while (done < s.size()) {
            int fit = (kMaxRecordData - cur.size()) / charSize;
            if (fit == 0) {
                flush();
                cur.u8(wide ? 1 : 0); // a continued string repeats its flag byte
                fit = (kMaxRecordData - 1) / charSize;
            }
            const int n = std::min<int>(fit, int(s.size()) - done);
            cur.chars(s, done, n, wide);
            done += n;
        }
    }
    flush();
    return sst;
}

void writeSharedStrings(Stream &s, const Table &table)
{
    const SharedStrings sst = buildSharedStrings(table);
    std::vector<int> recordStarts;
    for (std::size_t i = 0; i < sst.records.size(); ++i) {
        recordStarts.push_back(s.size());
        s.record(i == 0 ? kSst : kContinue, sst.records[i]);
    }
    s.record(kExtSst, [&](Bytes &b) {
        b.u16(std::uint16_t(sst.perBucket));
        for (const auto &bucket : sst.buckets) {
            b.u32(std::uint32_t(recordStarts[std::size_t(bucket.record)] + 4 + bucket.offset));
            b.u16(std::uint16_t(4 + bucket.offset));
            b.u16(0);
        }
    });
}

// --- Drawing objects for the filter buttons -------------------------------------------------
// Spreadsheet programs show the filter's drop-down buttons as combo box objects on the header
// cells; some readers drop a filter that has none. One drawing with one shape per column.

class Escher : public Bytes
{
public:
    // Record header: version and instance, type, length.
    void header(std::uint16_t verInst, std::uint16_t type, std::uint32_t length)
    {
        u16(verInst);
        u16(type);
        u32(length);
    }
};

constexpr std::uint32_t kFirstShapeId = 1024; // shape ids of drawing 1 start at 1024
constexpr int kShapeCount = kColumns + 1;     // the group shape and one button per column

QByteArray drawingGroup()
{
    // OfficeArtDggContainer holding an OfficeArtFDGG with one cluster and the default options.
    Escher opt;
    opt.header(0x0033, 0xF00B, 18); // three properties
    opt.u16(0x00BF);                // fFitTextToShape etc.
    opt.u32(0x00080008);
    opt.u16(0x0181); // fill colour
    opt.u32(0x08000041);
    opt.u16(0x01C0); // line colour
    opt.u32(0x08000040);

    Escher dgg;
    dgg.header(0x0000, 0xF006, 16 + 8);
    dgg.u32(kFirstShapeId + kShapeCount); // next free shape id
    dgg.u32(2);                           // clusters + 1
    dgg.u32(kShapeCount);                 // shapes saved
    dgg.u32(1);                           // drawings saved
    dgg.u32(1);                           // cluster: drawing 1
    dgg.u32(kShapeCount + 1);             // ids used in the cluster

    Escher all;
    all.header(0x000F, 0xF000, std::uint32_t(dgg.size() + opt.size()));
    all.raw(dgg.data());
    all.raw(opt.data());
    return all.data();
}

QByteArray shapeContainer(std::uint32_t id, int column)
{
    Escher sp;
    sp.header(0x0C92, 0xF00A, 8); // FSP, shape type 201 (host control)
    sp.u32(id);
    sp.u32(0x00000A00); // fHaveAnchor | fHaveSpt
    sp.header(0x0043, 0xF00B, 24); // four properties
    sp.u16(0x007F);                 // protection: lock against grouping, no text edit
    sp.u32(0x01040104);
    sp.u16(0x00BF); // text: fit to shape
    sp.u32(0x00080008);
    sp.u16(0x01FF); // line: none
    sp.u32(0x00080000);
    sp.u16(0x03BF); // group shape: print
    sp.u32(0x000A0000);
    sp.header(0x0000, 0xF010, 18); // client anchor: header cell of this column, full cell
    sp.u16(0x0001);                // move but do not size with cells
    sp.u16(std::uint16_t(column));
    sp.u16(0);
    sp.u16(0);
    sp.u16(0);
    sp.u16(std::uint16_t(column + 1));
    sp.u16(0);
    sp.u16(1);
    sp.u16(0);
    sp.header(0x0000, 0xF011, 0); // client data: the OBJ record follows

    Escher c;
    c.header(0x000F, 0xF004, std::uint32_t(sp.size()));
    c.raw(sp.data());
    return c.data();
}

QByteArray dropDownObject(int objectId)
{
    Bytes b;
    b.u16(0x0015); // ftCmo
    b.u16(18);
    b.u16(0x0014); // drop-down list
    b.u16(std::uint16_t(objectId));
    b.u16(0x2101); // locked, auto-fill, auto-line
    b.zeros(12);
    b.u16(0x000C); // ftSbs: scroll bar data of the list
    b.u16(20);
    b.zeros(20);
    b.u16(0x0013); // ftLbsData
    b.u16(0x1FEE);
    b.u16(0); // no formula
    b.u16(0); // no lines
    b.u16(0); // no selection
    b.u16(0x0301); // drop-down filter list style
    b.u16(0);      // edit object id
    b.u16(0);      // drop data: combo drop-down style
    b.u16(8);      // lines shown when dropped
    b.u16(0);      // minimum width
    b.u16(0);      // empty text: length, flags and one pad byte
    b.u8(0);
    b.u8(0);
    b.u16(0); // ftEnd
    b.u16(0);
    return b.data();
}

void writeFilterButtons(Stream &s)
{
    Escher spgrFirst;
    spgrFirst.header(0x0001, 0xF009, 16); // group coordinates
    spgrFirst.zeros(16);
    spgrFirst.header(0x0002, 0xF00A, 8); // the group shape itself
    spgrFirst.u32(kFirstShapeId);
    spgrFirst.u32(0x00000005); // fGroup | fPatriarch
    Escher groupShape;
    groupShape.header(0x000F, 0xF004, std::uint32_t(spgrFirst.size()));
    groupShape.raw(spgrFirst.data());

    std::vector<QByteArray> shapes;
    int shapesSize = 0;
    for (int col = 0; col < kColumns; ++col) {
        shapes.push_back(shapeContainer(kFirstShapeId + 1 + std::uint32_t(col), col));
        shapesSize += int(shapes.back().size());
    }

    Escher dg;
    dg.header(0x0010, 0xF008, 8); // drawing 1
    dg.u32(kShapeCount);
    dg.u32(kFirstShapeId + kShapeCount - 1);
    const std::uint32_t spgrLength = std::uint32_t(groupShape.size() + shapesSize);
    Escher head;
    head.header(0x000F, 0xF002, std::uint32_t(dg.size() + 8) + spgrLength);
    head.raw(dg.data());
    head.header(0x000F, 0xF003, spgrLength);
    head.raw(groupShape.data());

    // The drawing is split across MSODRAWING records so that every shape's client data is
    // followed by its OBJ record.
    QByteArray first = head.data();
    first += shapes[0];
    s.record(kMsoDrawing, first);
    s.record(kObj, dropDownObject(1));
    for (int col = 1; col < kColumns; ++col) {
        s.record(kMsoDrawing, shapes[std::size_t(col)]);
        s.record(kObj, dropDownObject(col + 1));
    }
}

} // namespace

const Row &HeaderRow()
{
    static const Row header = {QStringLiteral("TIME"), QStringLiteral("MODEL"), QStringLiteral("TAB"),
                               QStringLiteral("GROUP"), QStringLiteral("SITE"), QStringLiteral("ADDR"),
                               QStringLiteral("SORT"), QStringLiteral("DESC")};
    return header;
}

Table::Table()
{
    for (const QString &h : HeaderRow())
        intern(h);
}

std::uint32_t Table::intern(const QString &text)
{
    const QString cell = text.size() > kMaxCellChars ? text.left(kMaxCellChars) : text;
    const auto it = m_index.constFind(cell);
    if (it != m_index.cend())
        return it.value();
    const auto index = std::uint32_t(m_strings.size());
    m_strings.push_back(cell);
    m_index.insert(cell, index);
    return index;
}

void Table::addRow(const Row &row)
{
    std::array<std::uint32_t, kColumns> cells{};
    for (int c = 0; c < kColumns; ++c)
        cells[std::size_t(c)] = intern(row[std::size_t(c)]);
    m_rows.push_back(cells);
}

QByteArray Build(const Table &table)
{
    Stream s;

    // Workbook globals.
    writeBof(s, 0x0005);
    writeU16Record(s, kInterfaceHdr, 1200);
    writeU16Record(s, kMms, 0);
    s.record(kInterfaceEnd, QByteArray());
    writeU16Record(s, kCodePage, 1200); // UTF-16 text
    writeU16Record(s, kDsf, 0);
    writeU16Record(s, kWindowProtect, 0);
    writeU16Record(s, kProtect, 0);
    writeU16Record(s, kPassword, 0);
    writeU16Record(s, kBackup, 0);
    writeU16Record(s, kHideObj, 0);
    s.record(kWindow1, [](Bytes &b) {
        b.u16(0x0000);
        b.u16(0x0000);
        b.u16(0x4000);
        b.u16(0x2000);
        b.u16(0x0038); // scroll bars and sheet tabs shown
        b.u16(0);      // active sheet
        b.u16(0);      // first visible tab
        b.u16(1);      // selected sheets
        b.u16(600);    // tab bar width ratio
    });
    writeU16Record(s, kDate1904, 0);
    writeU16Record(s, kPrecision, 1);
    writeU16Record(s, kRefreshAll, 0);
    writeU16Record(s, kBookBool, 0);
    for (int i = 0; i < 5; ++i) // font index 4 is never used, so five records give indexes 0-3 and 5
        writeFont(s);
    writeXf(s, 0, 0, true, 0x00); // Normal style
    for (int i = 1; i < 15; ++i)
        writeXf(s, i < 5 ? std::uint16_t(1 + (i - 1) / 2) : 0, 0, true, 0xF4);
    writeXf(s, 0, 0, false, 0x00);   // default cell format
    writeXf(s, 0, 49, false, 0x04);  // text cells ("@")
    s.record(kStyle, [](Bytes &b) {
        b.u16(0x8000); // built-in style on XF 0
        b.u8(0);       // Normal
        b.u8(0xFF);
    });
    writeU16Record(s, kUsesElfs, 0);
    const int sheetOffsetAt = s.size() + 4;
    s.record(kBoundSheet, [](Bytes &b) {
        b.u32(0); // patched below
        b.u8(0);  // visible
        b.u8(0);  // worksheet
        b.shortString(QStringLiteral("LOG"));
    });
    s.record(kSupBook, [](Bytes &b) {
        b.u16(1);      // sheets in this workbook
        b.u16(0x0401); // marks the self-reference
    });
    s.record(kExternSheet, [](Bytes &b) {
        b.u16(1);
        b.u16(0); // self-reference
        b.u16(0); // sheet LOG
        b.u16(0);
    });
    writeName(s, true);
    writeName(s, false);
    s.record(kMsoDrawingGroup, drawingGroup());
    writeSharedStrings(s, table);
    s.record(kEof, QByteArray());

    // Sheet LOG.
    s.patch32(sheetOffsetAt, std::uint32_t(s.size()));
    writeBof(s, 0x0010);
    s.record(kDefaultRowHeight, [](Bytes &b) {
        b.u16(0);
        b.u16(kRowHeight);
    });
    writeU16Record(s, kWsBool, 0x04C1);
    writeU16Record(s, kDefColWidth, 8);
    for (const ColumnWidth &w : kWidths) {
        s.record(kColInfo, [&](Bytes &b) {
            b.u16(w.first);
            b.u16(w.last);
            b.u16(w.width);
            b.u16(kDefaultXf);
            b.u16(0x0002); // width set by the user
            b.u16(0);
        });
    }
    writeU16Record(s, kAutoFilterInfo, kColumns);
    const int rows = table.rowCount() + 1;
    s.record(kDimensions, [&](Bytes &b) {
        b.u32(0);
        b.u32(std::uint32_t(rows));
        b.u16(0);
        b.u16(kColumns);
        b.u16(0);
    });
    // Rows in blocks of 32, each block's ROW records followed by its cells.
    for (int blockStart = 0; blockStart < rows; blockStart += 32) {
        const int blockEnd = std::min(rows, blockStart + 32);
        for (int r = blockStart; r < blockEnd; ++r) {
            s.record(kRow, [&](Bytes &b) {
                b.u16(std::uint16_t(r));
                b.u16(0);
                b.u16(kColumns);
                b.u16(kRowHeight);
                b.u16(0);
                b.u16(0);
                b.u16(0x0100);
                b.u16(kDefaultXf);
            });
        }
        for (int r = blockStart; r < blockEnd; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                const std::uint32_t sst = r == 0 ? std::uint32_t(c) : table.row(r - 1)[std::size_t(c)];
                s.u16(kLabelSst);
                s.u16(10);
                s.u16(std::uint16_t(r));
                s.u16(std::uint16_t(c));
                s.u16(kCellXf);
                s.u32(sst);
            }
        }
    }
    writeFilterButtons(s);
    s.record(kWindow2, [](Bytes &b) {
        // Grid, headers, zeros, outline symbols; frozen without split; selected; shown.
        b.u16(0x07BE);
        b.u16(0); // top row
        b.u16(0); // left column
        b.u32(0x00000040);
        b.u16(0);
        b.u16(0);
        b.u32(0);
    });
    s.record(kPane, [](Bytes &b) {
        b.u16(0); // no vertical split
        b.u16(1); // frozen below row 1
        b.u16(1); // first row of the lower pane
        b.u16(0);
        b.u8(2); // lower pane active
        b.u8(0);
    });
    s.record(kSelection, [](Bytes &b) {
        b.u8(2);
        b.u16(1); // active cell A2
        b.u16(0);
        b.u16(0);
        b.u16(1);
        b.u16(1);
        b.u16(1);
        b.u8(0);
        b.u8(0);
    });
    s.record(kEof, QByteArray());

    return BuildCompoundFile(s.data());
}

// --- Compound file ----------------------------------------------------------------------------

namespace {
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr int kSector = 512;
constexpr int kHeaderDifat = 109;
constexpr int kMiniCutoff = 4096;
const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

void directoryEntry(Bytes &b, const QString &name, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                    std::uint32_t size)
{
    const int before = b.size();
    for (QChar c : name)
        b.u16(c.unicode());
    b.zeros(64 - (b.size() - before));
    b.u16(name.isEmpty() ? 0 : std::uint16_t((name.size() + 1) * 2));
    b.u8(type);
    b.u8(type == 0 ? 0 : 1); // black
    b.u32(kNoStream);        // left sibling
    b.u32(kNoStream);        // right sibling
    b.u32(child);
    b.zeros(16 + 4 + 8 + 8); // class id, state bits, creation and modification times
    b.u32(start);
    b.u32(size);
    b.u32(0);
}
} // namespace

QByteArray BuildCompoundFile(const QByteArray &workbookStream)
{
    QByteArray stream = workbookStream;
    // Shorter streams would belong in the mini stream; padding keeps them in ordinary sectors.
    if (stream.size() < kMiniCutoff)
        stream.append(kMiniCutoff - stream.size(), '\0');

    const std::uint32_t streamSectors = std::uint32_t((stream.size() + kSector - 1) / kSector);
    std::uint32_t fatSectors = 1, difatSectors = 0;
    for (;;) {
        const std::uint32_t total = streamSectors + 1 + fatSectors + difatSectors;
        const std::uint32_t needFat = (total + 127) / 128;
        const std::uint32_t needDifat = needFat > kHeaderDifat ? (needFat - kHeaderDifat + 126) / 127 : 0;
        if (needFat == fatSectors && needDifat == difatSectors)
            break;
        fatSectors = std::max(fatSectors, needFat);
        difatSectors = std::max(difatSectors, needDifat);
    }
    const std::uint32_t dirSector = streamSectors;
    const std::uint32_t firstFat = dirSector + 1;
    const std::uint32_t firstDifat = firstFat + fatSectors;
    const std::uint32_t total = firstDifat + difatSectors;

    Bytes out;
    out.data().reserve(int(kSector * (total + 1)));

    // Header.
    out.raw(QByteArray(reinterpret_cast<const char *>(kSignature), 8));
    out.zeros(16);
    out.u16(0x003E);
    out.u16(0x0003);
    out.u16(0xFFFE);
    out.u16(9); // 512-byte sectors
    out.u16(6); // 64-byte mini sectors
    out.zeros(6);
    out.u32(0); // directory sectors (version 3)
    out.u32(fatSectors);
    out.u32(dirSector);
    out.u32(0);
    out.u32(kMiniCutoff);
    out.u32(kEndOfChain); // no mini FAT
    out.u32(0);
    out.u32(difatSectors ? firstDifat : kEndOfChain);
    out.u32(difatSectors);
    for (int i = 0; i < kHeaderDifat; ++i)
        out.u32(std::uint32_t(i) < fatSectors ? firstFat + std::uint32_t(i) : kFreeSect);

    // Stream sectors.
    out.raw(stream);
    out.zeros(int(streamSectors) * kSector - int(stream.size()));

    // Directory: root, Workbook, two unused entries.
    directoryEntry(out, QStringLiteral("Root Entry"), 5, 1, kEndOfChain, 0);
    directoryEntry(out, QStringLiteral("Workbook"), 2, kNoStream, 0, std::uint32_t(stream.size()));
    directoryEntry(out, QString(), 0, kNoStream, 0, 0);
    directoryEntry(out, QString(), 0, kNoStream, 0, 0);

    // FAT.
    for (std::uint32_t i = 0; i < fatSectors * 128; ++i) {
        std::uint32_t v = kFreeSect;
        if (i < streamSectors)
            v = i + 1 == streamSectors ? kEndOfChain : i + 1;
        else if (i == dirSector)
            v = kEndOfChain;
        else if (i >= firstFat && i < firstDifat)
            v = kFatSect;
        else if (i >= firstDifat && i < total)
            v = kDifSect;
        out.u32(v);
    }

    // DIFAT sectors for the FAT sectors beyond the header's 109.
    std::uint32_t nextFat = kHeaderDifat;
    for (std::uint32_t d = 0; d < difatSectors; ++d) {
        for (int i = 0; i < 127; ++i, ++nextFat)
            out.u32(nextFat < fatSectors ? firstFat + nextFat : kFreeSect);
        out.u32(d + 1 < difatSectors ? firstDifat + d + 1 : kEndOfChain);
    }
    return out.data();
}

// --- Reading ----------------------------------------------------------------------------------

namespace {

class Reader
{
public:
    explicit Reader(const QByteArray &d) : m_d(d) {}
    bool has(qsizetype at, qsizetype n) const { return at >= 0 && n >= 0 && at + n <= m_d.size(); }
    std::uint16_t u16(qsizetype at) const { return qFromLittleEndian<std::uint16_t>(m_d.constData() + at); }
    std::uint32_t u32(qsizetype at) const { return qFromLittleEndian<std::uint32_t>(m_d.constData() + at); }

private:
    const QByteArray &m_d;
};

// The "Workbook" stream of a compound file with 512-byte sectors, or empty.
std::optional<QByteArray> workbookStream(const QByteArray &file)
{
    Reader r(file);
    if (!r.has(0, kSector) || std::memcmp(file.constData(), kSignature, 8) != 0 || r.u16(0x1E) != 9)
        return std::nullopt;
    const std::uint32_t sectors = std::uint32_t((file.size() - kSector) / kSector);
    auto sectorAt = [&](std::uint32_t s) { return qsizetype(kSector) * (qsizetype(s) + 1); };

    // Gather the FAT through the header's DIFAT and any DIFAT sectors.
    std::vector<std::uint32_t> fatSectorList;
    const std::uint32_t fatCount = r.u32(0x2C);
    if (fatCount > sectors)
        return std::nullopt;
    for (int i = 0; i < kHeaderDifat && fatSectorList.size() < fatCount; ++i)
        fatSectorList.push_back(r.u32(0x4C + 4 * i));
    std::uint32_t difat = r.u32(0x44);
    for (std::uint32_t guard = 0; fatSectorList.size() < fatCount && difat < sectors && guard <= sectors; ++guard) {
        for (int i = 0; i < 127 && fatSectorList.size() < fatCount; ++i)
            fatSectorList.push_back(r.u32(sectorAt(difat) + 4 * i));
        difat = r.u32(sectorAt(difat) + 508);
    }
    std::vector<std::uint32_t> fat;
    for (std::uint32_t s : fatSectorList) {
        if (s >= sectors)
            return std::nullopt;
        for (int i = 0; i < 128; ++i)
            fat.push_back(r.u32(sectorAt(s) + 4 * i));
    }
    auto chain = [&](std::uint32_t start, qsizetype limit) -> std::optional<QByteArray> {
        QByteArray out;
        for (std::uint32_t s = start, guard = 0; s != kEndOfChain; s = fat[s], ++guard) {
            if (s >= sectors || s >= fat.size() || guard > sectors)
                return std::nullopt;
            out.append(file.constData() + sectorAt(s), kSector);
            if (out.size() >= limit)
                break;
        }
        return out;
    };

    const auto dir = chain(r.u32(0x30), std::numeric_limits<qsizetype>::max());
    if (!dir)
        return std::nullopt;
    Reader d(*dir);
    for (qsizetype at = 0; d.has(at, 128); at += 128) {
        const int nameBytes = d.u16(at + 64);
        if (nameBytes < 2 || nameBytes > 64 || (*dir)[at + 66] != 2)
            continue;
        const QString name = QString::fromUtf16(reinterpret_cast<const char16_t *>(dir->constData() + at),
                                                nameBytes / 2 - 1);
        if (name.compare(QLatin1String("Workbook"), Qt::CaseInsensitive) != 0)
            continue;
        const std::uint32_t size = d.u32(at + 120);
        if (size < kMiniCutoff) // our files never use the mini stream
            return std::nullopt;
        auto data = chain(d.u32(at + 116), size);
        if (!data || data->size() < qsizetype(size))
            return std::nullopt;
        data->truncate(size);
        return data;
    }
    return std::nullopt;
}

// Reads one SST string that may run on into CONTINUE records.
class SstCursor
{
public:
    explicit SstCursor(std::vector<QByteArray> parts) : m_parts(std::move(parts)) {}
    bool next(QString &out)
    {
        if (!ensure(3))
            return false;
        Reader r(m_parts[m_part]);
        const int cch = r.u16(m_at);
        const std::uint8_t flags = std::uint8_t(m_parts[m_part][m_at + 2]);
        m_at += 3;
        bool wide = flags & 1;
        int richRuns = 0;
        std::uint32_t extLen = 0;
        if (flags & 0x08) {
            if (!has(2))
                return false;
            richRuns = Reader(m_parts[m_part]).u16(m_at);
            m_at += 2;
        }
        if (flags & 0x04) {
            if (!has(4))
                return false;
            extLen = Reader(m_parts[m_part]).u32(m_at);
            m_at += 4;
        }
        out.clear();
        out.reserve(cch);
        while (out.size() < cch) {
            if (m_at >= m_parts[m_part].size()) {
                if (++m_part >= m_parts.size() || m_parts[m_part].isEmpty())
                    return false;
                wide = m_parts[m_part][0] & 1;
                m_at = 1;
            }
            const QByteArray &p = m_parts[m_part];
            if (wide) {
                if (m_at + 2 > p.size())
                    return false;
                out.append(QChar(Reader(p).u16(m_at)));
                m_at += 2;
            } else {
                out.append(QChar(std::uint8_t(p[m_at])));
                m_at += 1;
            }
        }
        return skip(qsizetype(richRuns) * 4 + extLen);
    }

private:
    bool has(qsizetype n) const { return m_at + n <= m_parts[m_part].size(); }
    bool ensure(qsizetype n)
    {
        while (m_part < m_parts.size() && m_at >= m_parts[m_part].size()) {
            ++m_part;
            m_at = 0;
        }
        return m_part < m_parts.size() && has(n);
    }
    bool skip(qsizetype n)
    {
        while (n > 0) {
            if (m_part >= m_parts.size())
                return false;
            const qsizetype room = m_parts[m_part].size() - m_at;
            if (n <= room) {
                m_at += n;
                return true;
            }
            n -= room;
            ++m_part;
            m_at = 0;
        }
        return true;
    }

    std::vector<QByteArray> m_parts;
    std::size_t m_part = 0;
    qsizetype m_at = 0;
};

} // namespace

std::optional<std::vector<Row>> ReadRows(const QByteArray &file)
{
    const auto stream = workbookStream(file);
    if (!stream)
        return std::nullopt;
    Reader r(*stream);

    std::vector<QString> strings;
    std::vector<Row> rows; // row 0 is the header
    bool inSheet = false;
    for (qsizetype at = 0; r.has(at, 4);) {
        const std::uint16_t id = r.u16(at);
        const std::uint16_t len = r.u16(at + 2);
        const qsizetype body = at + 4;
        if (!r.has(body, len))
            return std::nullopt;
        qsizetype next = body + len;
        if (id == kBof) {
            inSheet = len >= 4 && r.u16(body + 2) == 0x0010;
        } else if (id == kSst && !inSheet) {
            if (len < 8)
                return std::nullopt;
            std::vector<QByteArray> parts{stream->mid(body + 8, len - 8)};
            while (r.has(next, 4) && r.u16(next) == kContinue) {
                const std::uint16_t clen = r.u16(next + 2);
                if (!r.has(next + 4, clen))
                    return std::nullopt;
                parts.push_back(stream->mid(next + 4, clen));
                next += 4 + clen;
            }
            const std::uint32_t unique = r.u32(body + 4);
            SstCursor cursor(std::move(parts));
            for (std::uint32_t i = 0; i < unique; ++i) {
                QString s;
                if (!cursor.next(s))
                    return std::nullopt;
                strings.push_back(s);
            }
        } else if (inSheet && (id == kLabelSst || id == kLabel) && len >= 8) {
            const int row = r.u16(body);
            const int col = r.u16(body + 2);
            QString text;
            if (id == kLabelSst) {
                const std::uint32_t index = r.u32(body + 6);
                if (index >= strings.size())
                    return std::nullopt;
                text = strings[index];
            } else {
                const int cch = r.u16(body + 6);
                const bool wide = len > 8 && ((*stream)[body + 8] & 1);
                if (len < 9 + cch * (wide ? 2 : 1))
                    return std::nullopt;
                for (int i = 0; i < cch; ++i)
                    text.append(wide ? QChar(r.u16(body + 9 + 2 * i)) : QChar(std::uint8_t((*stream)[body + 9 + i])));
            }
            if (col < kColumns) {
                if (std::size_t(row) >= rows.size())
                    rows.resize(std::size_t(row) + 1);
                rows[std::size_t(row)][std::size_t(col)] = text;
            }
        } else if (inSheet && id == kEof) {
            break;
        }
        at = next;
    }
    if (rows.empty() || rows.front() != HeaderRow())
        return std::nullopt;
    rows.erase(rows.begin());
    return rows;
}

} // namespace LogWorkbook
