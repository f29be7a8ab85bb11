// The score file on disk: loading and saving the real five-row table, each save
// a whole atomic replacement synced to the disk, set against the least a
// durable replacement costs there (write, fsync, rename, fsync the folder);
// then hostile files: parsed at 64 KiB and at the 1 MiB a score file may hold, refused
// unread at 100 MB, and a 2 GiB sparse file at start-up and at a save:
//   bench_file [FOLDER]
// FOLDER defaults to the temporary folder, or /var/tmp when that is a tmpfs,
// since a sync on memory costs nothing.

#include "bench/procstatus.h"
#include "bench/report.h"
#include "scores/scorefile.h"
#include "scores/scorefileaccess.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <linux/magic.h>
#include <malloc.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

const Target tableLoad {1, " ms", 0};
// Against the disk's floor, which the disk sets and a busy machine changes.
const Target tableSave {1.5, " x floor", 1};
// A hostile file the reader parses, of the largest size it accepts: its load time, the cost
// of a byte of its parse in memory against that of 64 KiB (a parse that grows faster than the
// file misses it), and the peak memory's growth over the file's size (the file held once).
const Target hostileLoad {50, " ms", 0};
const Target hostileCostPerByte {2, "x", 0};
const Target hostileGrowth {1.5, " x size", 1};
// One the reader refuses unread (100 MB): the time and memory the refusal takes.
const Target refusedLoad {1, " ms", 0};
const Target refusedGrowth {1, " MiB", 0};
// A 2 GiB file, refused: the time to save past it and the peak memory's growth.
const Target hugeFileSave {1000, " ms", 0};
const Target hugeFilePeak {8, " MiB", 0};

constexpr int repeats = 200;
constexpr qint64 megabyte = 1000 * 1000;
constexpr qint64 kibibyte = 1024;

bool onTmpfs(const QString &folder)
{
    struct statfs info
    {
    };
    return statfs(QFile::encodeName(folder).constData(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

// Starts the peak resident set afresh from the current one.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The least a durable replacement of a file costs on this disk.
void plainReplace(const QString &folder, const QByteArray &bytes)
{
    const QByteArray path = QFile::encodeName(folder + "/plain.ini");
    const QByteArray temporary = path + ".new";
    const int file = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int directory = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (file < 0 || directory < 0 || ::write(file, bytes.constData(), size_t(bytes.size())) < 0
        || ::fsync(file) != 0 || ::rename(temporary.constData(), path.constData()) != 0
        || ::fsync(directory) != 0) {
        std::fprintf(stderr, "plain replacement failed\n");
        std::exit(1);
    }
    ::close(file);
    ::close(directory);
}

QByteArray randomBytes(qint64 size)
{
    std::mt19937_64 random(7);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 k = 0; k < size; k += 8) {
        const quint64 word = random();
        std::memcpy(bytes.data() + k, &word, size_t(std::min<qint64>(8, size - k)));
    }
    return bytes;
}

QByteArray hugeLine(qint64 size)
{
    QByteArray bytes("[scoa]\r\n0=");
    bytes += QByteArray(size - bytes.size(), '9');
    return bytes;
}

QByteArray repeatedUpTo(qint64 size, const char *pattern, const QByteArray &tail)
{
    QByteArray bytes;
    bytes.reserve(size);
    for (int k = 0; bytes.size() + 40 + tail.size() < size; ++k)
        bytes += QByteArray(pattern).replace("%", QByteArray::number(k));
    bytes += tail;
    return bytes;
}

// The table's sections come last, after every other one.
QByteArray manySections(qint64 size)
{
    return repeatedUpTo(size, "[s%]\r\nk=%\r\n", "[scoa]\r\n0=5\r\n[name]\r\n0=x\r\n");
}

// The table's keys come last in their section, after every other key.
QByteArray manyKeys(qint64 size)
{
    return "[scoa]\r\n" + repeatedUpTo(size - 8, "k%=%\r\n", "0=5\r\n");
}

struct Load
{
    double milliseconds = 0;
    double growthKiB = 0; // peak resident growth
};

Load timedLoad(const QString &path, bool parse)
{
    resetPeak();
    const qint64 before = procKiB("/proc/self/status", "VmRSS:");
    const double begun = now();
    if (parse) {
        loadScoreFile(path);
    } else {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            file.readAll();
    }
    const double took = now() - begun;
    const qint64 peak = procKiB("/proc/self/status", "VmHWM:");
    return {took * 1e3, double(peak - before)};
}

// Best time and largest growth of three loads, the file in the page cache.
Load bestLoad(const QString &path, bool parse)
{
    Load best = timedLoad(path, parse);
    for (int again = 0; again < 2; ++again) {
        const Load load = timedLoad(path, parse);
        best.milliseconds = std::min(best.milliseconds, load.milliseconds);
        best.growthKiB = std::max(best.growthKiB, load.growthKiB);
    }
    return best;
}

// The real five-row table: loads and synced saves, against a plain durable replacement.
bool measureTable(const QTemporaryDir &folder)
{
    const QString path = folder.filePath(QStringLiteral("scoa.ini"));
    const std::array<qint16, 5> scores {600, 512, 300, 120, -5};
    const std::array<QString, 5> names {QStringLiteral("ぬぴ"), QStringLiteral("Player 1"),
                                        QStringLiteral("たろう"), QStringLiteral("NoName"),
                                        QStringLiteral("ﾇﾋﾟ～")};
    if (!saveScoreFile(path, scores, names)) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
        return false;
    }
    QFile table(path);
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray tableBytes = table.readAll();

    std::vector<double> loads;
    std::vector<double> saves;
    std::vector<double> plain;
    for (int k = 0; k < repeats; ++k) {
        double begun = now();
        const ScoreTable table = loadScoreFile(path);
        loads.push_back((now() - begun) * 1e3);
        if (table.scores[0] != 600 || table.names[4] != names[4]) {
            std::fprintf(stderr, "the table did not read back\n");
            return false;
        }
        begun = now();
        if (!saveScoreFile(path, scores, names))
            return false;
        saves.push_back((now() - begun) * 1e3);
        begun = now();
        plainReplace(folder.path(), tableBytes);
        plain.push_back((now() - begun) * 1e3);
    }
    std::fprintf(stderr, "save ms: median %.3f, 90%% %.3f, largest %.3f\n", median(saves),
                 percentile(saves, 90), largest(saves));
    std::fprintf(stderr, "plain replacement ms: median %.3f, 90%% %.3f, largest %.3f\n",
                 median(plain), percentile(plain, 90), largest(plain));
    row("load the table (" + std::to_string(tableBytes.size()) + " bytes, median of "
            + std::to_string(repeats) + ")",
        median(loads), tableLoad, 3);
    row("save the table, synced (median " + fixed(median(saves), 3) + " ms)",
        median(saves) / median(plain), tableSave, 2);
    row("disk floor: write, fsync, rename, fsync folder", fixed(median(plain), 3) + " ms");
    return true;
}

// Hostile files of each kind: parsed at 64 KiB and 1 MiB, refused at 100 MB.
void measureHostile(const QTemporaryDir &folder)
{
    const struct
    {
        const char *name;
        QByteArray (*make)(qint64);
    } kinds[] = {{"random bytes", randomBytes},
                 {"one huge line", hugeLine},
                 {"many sections", manySections},
                 {"many keys", manyKeys}};
    // Every buffer of 16 KiB or more fresh from the system, so that loads of both sizes pay
    // alike for their pages.
    mallopt(M_MMAP_THRESHOLD, 16 * 1024);
    const qint64 small = 64 * kibibyte;
    const qint64 largest = maxScoreFileSize;
    const qint64 refused = 100 * megabyte;
    const QString hostile = folder.filePath(QStringLiteral("hostile.ini"));
    const auto load = [&](QByteArray (*make)(qint64), qint64 size, bool parse) {
        writeFile(hostile, make(size));
        const Load loaded = bestLoad(hostile, parse);
        QFile::remove(hostile);
        return loaded;
    };
    // The best of five parses of bytes in memory, in nanoseconds a byte.
    const auto parseCost = [](const QByteArray &bytes) {
        double best = 1e9;
        for (int k = 0; k < 5; ++k) {
            const double begun = now();
            scoreFileTable(bytes);
            best = std::min(best, now() - begun);
        }
        return best * 1e9 / double(bytes.size());
    };
    for (const auto &kind : kinds) {
        const Load parsed = load(kind.make, largest, true);
        const Load readAlone = load(kind.make, largest, false);
        const Load refusal = load(kind.make, refused, true);
        const double smallCost = parseCost(kind.make(small));
        const double largeCost = parseCost(kind.make(largest));
        const double costPerByte = largeCost / smallCost;
        const double growth = parsed.growthKiB * 1024 / double(largest);
        std::fprintf(stderr,
                     "%s: parse in memory %.2f ns a byte at 64 KiB, %.2f at 1 MiB; 1 MiB loaded "
                     "in %.2f ms (+%.0f KiB), read alone in %.2f ms (+%.0f KiB); 100 MB refused "
                     "in %.3f ms (+%.0f KiB)\n",
                     kind.name, smallCost, largeCost, parsed.milliseconds, parsed.growthKiB,
                     readAlone.milliseconds, readAlone.growthKiB, refusal.milliseconds,
                     refusal.growthKiB);
        const bool parseMet = hostileLoad.met(parsed.milliseconds)
            && hostileCostPerByte.met(costPerByte) && hostileGrowth.met(growth);
        row(std::string("load hostile 1 MiB, ") + kind.name,
            fixed(parsed.milliseconds, 1) + " ms, a byte's parse " + fixed(costPerByte, 2)
                + "x 64 KiB's, peak RSS +" + fixed(growth, 2) + " x size",
            hostileLoad.text() + ", a byte " + hostileCostPerByte.text() + ", peak "
                + hostileGrowth.text(),
            parseMet ? "met" : "MISSED");
        const double refusalMiB = refusal.growthKiB / 1024;
        row(std::string("refuse hostile 100 MB, ") + kind.name,
            fixed(refusal.milliseconds, 3) + " ms, peak RSS +" + fixed(refusalMiB, 2) + " MiB",
            refusedLoad.text() + ", peak " + refusedGrowth.text(),
            refusedLoad.met(refusal.milliseconds) && refusedGrowth.met(refusalMiB) ? "met"
                                                                                   : "MISSED");
    }
}

// A corrupt or hostile 2 GiB file: start-up must not read it and a save must refuse to replace
// it, both in time and memory that do not grow with it.
void hugeSparseFile(const QString &folder)
{
    const QString path = folder + QStringLiteral("/huge/scoa.ini");
    QDir(folder).mkdir(QStringLiteral("huge"));
    constexpr qint64 size = qint64(2) * 1024 * 1024 * 1024;
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("[scoa]\r\n0=1\r\n") < 0
            || !file.resize(size)) {
            std::fprintf(stderr, "cannot make a 2 GiB file\n");
            return;
        }
    }
    resetPeak();
    const qint64 before = procKiB("/proc/self/status", "VmRSS:");
    double begun = now();
    const ScoreTable table = loadScoreFile(path);
    const double loadMs = (now() - begun) * 1e3;
    begun = now();
    const Recorded recorded = recordScores(path, {}, {}, {{10, QStringLiteral("P")}});
    const double saveMs = (now() - begun) * 1e3;
    const double peakMiB = double(procKiB("/proc/self/status", "VmHWM:") - before) / 1024;
    const bool refused = recorded.status == Recorded::Status::NotWritten && table.scores[0] == 0
        && QFileInfo(path).size() == size;
    std::fprintf(stderr, "2 GiB sparse file: start-up %.3f ms, save %.3f ms, peak RSS +%.2f MiB\n",
                 loadMs, saveMs, peakMiB);
    row("2 GiB sparse file: start-up / save (refused, file kept)",
        fixed(loadMs, 3) + " / " + fixed(saveMs, 3) + " ms, peak RSS +" + fixed(peakMiB, 2)
            + " MiB",
        "refused, save " + hugeFileSave.text() + ", peak " + hugeFilePeak.text(),
        refused && hugeFilePeak.met(peakMiB) && hugeFileSave.met(saveMs) ? "met" : "MISSED");
    QFile::remove(path);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    if (argc <= 1 && onTmpfs(base))
        base = QStringLiteral("/var/tmp");
    if (onTmpfs(base))
        std::fprintf(stderr, "warning: %s is a tmpfs; syncs cost nothing there\n",
                     qPrintable(base));
    QTemporaryDir folder(base + "/nupipokari-bench-XXXXXX");
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(base));
        return 1;
    }
    std::fprintf(stderr, "score file work in %s\n", qPrintable(folder.path()));

    if (!measureTable(folder))
        return 1;
    measureHostile(folder);
    hugeSparseFile(folder.path());
    return 0;
}
