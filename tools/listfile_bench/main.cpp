// Measures reading and writing of the site list file.
//
//   listfile_bench generate OUT [TABS GROUPS SITES]  writes a test list (default 10 x 40 x 25 sites)
//   listfile_bench read FILE                          reads FILE once; status 0 when the read succeeded
//   listfile_bench roundtrip IN OUT                   reads IN and writes the tree to OUT
//   listfile_bench repeat N FILE                      milliseconds per read and per write over N rounds

#include "sites/ListFile.h"
#include "sites/SiteData.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Returns 2, which main returns for every malformed command line, so a caller can tell wrong
// arguments (2) from a failed read or write (1).
int Usage()
{
    std::fputs("usage: listfile_bench generate OUT [TABS GROUPS SITES]\n"
               "       listfile_bench read FILE\n"
               "       listfile_bench roundtrip IN OUT\n"
               "       listfile_bench repeat N FILE\n",
               stderr);
    return 2;
}

// A list shaped like a large installation: Korean names, addresses, free text with web addresses.
void Generate(CData &data, int tabs, int groups, int sites)
{
    // The three name tables are picked by index: tab t takes regions[t % 10], group g takes
    // places[g % 5] and site s takes rooms[s % 5], so with more than ten tabs the region names
    // repeat and only the two-digit number keeps tab names apart.
    static const char16_t *const regions[] = {u"서울특별시", u"부산광역시", u"대구광역시", u"인천광역시",
                                              u"광주광역시", u"대전광역시", u"울산광역시", u"경기도",
                                              u"강원도",     u"충청북도"};
    static const char16_t *const places[] = {u"초등학교", u"중학교", u"고등학교", u"교육청", u"도서관"};
    static const char16_t *const rooms[] = {u"강당", u"시청각실", u"과학실", u"음악실", u"회의실"};
    for (int t = 0; t < tabs; ++t) {
        const QString region = QString::fromUtf16(regions[t % 10]);
        // The tab name is the region plus t + 1 padded to two digits, e.g. t = 0 gives "서울특별시 01";
        // the returned index is what AddGroup and AddSite take as the tab.
        const int tab = data.AddModel(QStringLiteral("%1 %2").arg(region).arg(t + 1, 2, 10, QLatin1Char('0')));
        for (int g = 0; g < groups; ++g) {
            const QString groupName = QStringLiteral("%1 제%2%3")
                                          .arg(region)
                                          .arg(g + 1, 2, 10, QLatin1Char('0'))
                                          .arg(QString::fromUtf16(places[g % 5]));
            const int group = data.AddGroup(tab, groupName);
            for (int s = 0; s < sites; ++s) {
                // n numbers the sites across the whole list: with 40 groups and 25 sites, t = 1, g
                // = 2, s = 3 gives (1 * 40 + 2) * 25 + 3 = 1053.
                const int n = (t * groups + g) * sites + s;
                const QString name = QStringLiteral("%1 %2호").arg(QString::fromUtf16(rooms[s % 5])).arg(s + 1);
                // The address is 10.t.g.(s + 10); with the default sizes (10 x 40 x 25) every part
                // stays below 256.
                const QString addr = QStringLiteral("10.%1.%2.%3").arg(t).arg(g).arg(s + 10);
                // The doubled backslashes put the four characters \r\n into the text, not a line
                // break; the extension is 2000 + s and n is padded to five digits, so n = 1053
                // gives 01053.
                const QString desc = QStringLiteral("담당: 김민수 (내선 %1)\\r\\n"
                                                    "http://www.orven.co.kr/m/%2.html")
                                         .arg(2000 + s)
                                         .arg(n, 5, 10, QLatin1Char('0'));
                // Every generated site leaves the argument between address and description empty.
                data.AddSite(tab, group, name, addr, QString(), desc);
            }
        }
    }
}

// Walks every model's groups and adds their site counts; used for the report lines of generate and
// repeat.
int SiteTotal(const CData &data)
{
    int n = 0;
    for (const ModelRecord &m : data.models())
        for (const GroupRecord &g : m.groups)
            n += static_cast<int>(g.sites.size());
    return n;
}

// Takes the vector by value so sorting leaves the caller's order alone; for an even count it
// returns the upper of the two middle values (four values give v[2]), and an empty vector gives 0.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // mid(1) drops the program name, so args[0] is the subcommand.
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return Usage();
    const QString &cmd = args[0];
    QTextStream out(stdout);

    // Only OUT alone or OUT with all three sizes is accepted; other counts fall through to Usage.
    // A size that is not a number reads as 0, and zero tabs writes a list with no sites.
    if (cmd == QLatin1String("generate") && (args.size() == 2 || args.size() == 5)) {
        CData data;
        if (args.size() == 5)
            Generate(data, args[2].toInt(), args[3].toInt(), args[4].toInt());
        else
            Generate(data, 10, 40, 25);
        if (!WriteListFile(args[1], data))
            return 1;
        // The byte count is read back from the file just written.
        out << SiteTotal(data) << " sites, " << QFileInfo(args[1]).size() << " bytes\n";
        return 0;
    }
    if (cmd == QLatin1String("read") && args.size() == 2) {
        CData data;
        // read prints nothing; the exit status is its only result.
        return ReadListFile(args[1], data) ? 0 : 1;
    }
    if (cmd == QLatin1String("roundtrip") && args.size() == 3) {
        CData data;
        if (!ReadListFile(args[1], data))
            return 1;
        // roundtrip writes only after a successful read, so a failed read leaves OUT untouched.
        return WriteListFile(args[2], data) ? 0 : 1;
    }
    if (cmd == QLatin1String("repeat") && args.size() == 3) {
        // Text that is not a number reads as 0 and goes to Usage with negatives; this also keeps
        // reads and writes non-empty for the mean division and the min_element dereference below.
        const int rounds = args[1].toInt();
        if (rounds <= 0)
            return Usage();
        // The written copies go to a temporary folder removed when dir goes out of scope, so FILE
        // is never overwritten.
        QTemporaryDir dir;
        if (!dir.isValid())
            return 1;
        const QString target = dir.filePath(QStringLiteral("list.xml"));
        std::vector<double> reads, writes;
        int sites = 0;
        for (int i = 0; i < rounds; ++i) {
            // A new CData each round makes every read start from an empty tree and parse the whole
            // file.
            CData data;
            QElapsedTimer timer;
            timer.start();
            if (!ReadListFile(args[2], data))
                return 1;
            // Nanoseconds divided by 1e6 give milliseconds with fractions.
            reads.push_back(timer.nsecsElapsed() / 1e6);
            // Restarting here times the write alone, apart from the read.
            timer.restart();
            if (!WriteListFile(target, data))
                return 1;
            writes.push_back(timer.nsecsElapsed() / 1e6);
            // Every round reads the same file, so the last count stands for all rounds.
            sites = SiteTotal(data);
        }
        double readSum = 0, writeSum = 0;
        for (double v : reads)
            readSum += v;
        for (double v : writes)
            writeSum += v;
        // The size shown is that of the input file, not of the written copy.
        out << "sites " << sites << ", file " << QFileInfo(args[2]).size() << " bytes, rounds " << rounds << "\n";
        out << QStringLiteral("read  ms: mean %1 median %2 min %3\n")
                   .arg(readSum / rounds, 0, 'f', 2)
                   .arg(Median(reads), 0, 'f', 2)
                   .arg(*std::min_element(reads.begin(), reads.end()), 0, 'f', 2);
        out << QStringLiteral("write ms: mean %1 median %2 min %3\n")
                   .arg(writeSum / rounds, 0, 'f', 2)
                   .arg(Median(writes), 0, 'f', 2)
                   .arg(*std::min_element(writes.begin(), writes.end()), 0, 'f', 2);
        return 0;
    }
    return Usage();
}
