#include "game/accessibility/soundcues.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLibrary>
#include <QResource>
#include <QThread>
#include <canberra.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

// libcanberra plays the cues, as GNOME's games do: it keeps each cue in the sound server's sample
// cache, so that a cue costs one request to the server and reaches its output within a few
// milliseconds, and every cue asked for sounded. Qt Multimedia 6.4's QSoundEffect, tried beside
// it on PulseAudio, sounded 20 to 35 ms after the call when it sounded at all, and left most of
// twenty cues asked for 300 ms apart unplayed.

static void registerCues()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(cues);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {

const QStringList cueNames = [] {
    QStringList names;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column)
            names << QStringLiteral("appear-%1-%2").arg(row).arg(column);
    }
    return names << QStringLiteral("hit") << QStringLiteral("miss") << QStringLiteral("angry")
                 << QStringLiteral("end");
}();

// A cue asked for longer ago than this is dropped: the next tick may already have come.
constexpr qint64 staleAfterMs = 250;
// A sound server found missing is looked for again after this long, not at every cue: each try
// costs tens of milliseconds of work, beside the window's.
constexpr qint64 retryAfterMs = 5000;

// How long a closing game waits for the cues' thread to let the sound server go: a healthy
// server takes a few milliseconds, and the game quits within 150 ms of being asked to.
constexpr int closeWaitMs = 50;

// The calls of libcanberra that the cues make. The library is loaded at run time, once a screen
// reader runs, rather than linked: linked, every game would map it and its sound server's
// client library at start-up, for the cues of the few players who listen. Without it installed,
// the game runs with no cues.
struct Canberra
{
    decltype(&ca_context_create) create = nullptr;
    decltype(&ca_context_destroy) destroy = nullptr;
    decltype(&ca_context_set_driver) setDriver = nullptr;
    decltype(&ca_context_change_props) changeProps = nullptr;
    decltype(&ca_context_open) open = nullptr;
    decltype(&ca_context_cache) cache = nullptr;
    decltype(&ca_context_play) play = nullptr;

    bool resolve(QLibrary &library)
    {
        return find(library, create, "ca_context_create")
            && find(library, destroy, "ca_context_destroy")
            && find(library, setDriver, "ca_context_set_driver")
            && find(library, changeProps, "ca_context_change_props")
            && find(library, open, "ca_context_open") && find(library, cache, "ca_context_cache")
            && find(library, play, "ca_context_play");
    }

private:
    template<typename Function>
    static bool find(QLibrary &library, Function &function, const char *name)
    {
        function = reinterpret_cast<Function>(library.resolve(name));
        return function != nullptr;
    }
};

// Lives on a thread of its own, since libcanberra's calls wait for the sound server, and one to a
// server that has stalled never returns. Deleted as its thread ends, its context with it.
class CuePlayer : public QObject
{
public:
    ~CuePlayer() override
    {
        if (m_context)
            m_canberra.destroy(m_context);
        closeFiles();
        // The library itself stays loaded, idle, once a screen reader has run: it keeps state of
        // its own for the process's life (a lock, its sound file cache), which unloading would
        // leak at each screen reader's start and stop, and its sound server's client library
        // asks never to be unloaded anyway.
    }

    // Connects to the sound server and puts every cue into its sample cache.
    bool open()
    {
        if (m_context)
            return true;
        if (m_lastTry.isValid() && !m_lastTry.hasExpired(retryAfterMs))
            return false;
        m_lastTry.start();
        if (!loadLibrary() || (m_files.empty() && !loadFiles()))
            return false;
        ca_context *context = nullptr;
        if (m_canberra.create(&context) != CA_SUCCESS)
            return false;
        // Through the desktop's sound server only, never straight to a device.
        m_canberra.setDriver(context, "pulse");
        m_canberra.changeProps(context, CA_PROP_APPLICATION_NAME, "ぬぴぽかり！",
                               CA_PROP_APPLICATION_ID, "net.nupipokari.NupiPokari",
                               CA_PROP_APPLICATION_ICON_NAME, "net.nupipokari.NupiPokari", nullptr);
        if (m_canberra.open(context) != CA_SUCCESS) {
            m_canberra.destroy(context);
            return false;
        }
        m_context = context;
        for (int k = 0; k < cueNames.size(); ++k) {
            m_canberra.cache(m_context, CA_PROP_EVENT_ID, eventId(k).constData(),
                             CA_PROP_MEDIA_FILENAME, file(k).constData(), nullptr);
        }
        return true;
    }

    void play(const QString &name, const QElapsedTimer &asked)
    {
        if (asked.elapsed() > staleAfterMs || !open())
            return;
        const int k = int(cueNames.indexOf(name));
        m_canberra.play(m_context, 0, CA_PROP_EVENT_ID, eventId(k).constData(),
                        CA_PROP_MEDIA_FILENAME, file(k).constData(), CA_PROP_CANBERRA_CACHE_CONTROL,
                        "permanent", nullptr);
    }

private:
    bool loadLibrary()
    {
        if (m_library)
            return true;
        // Made here, on the player's thread, which alone uses it.
        auto library = std::make_unique<QLibrary>(QStringLiteral("canberra"), 0);
        if (!library->load())
            return false;
        if (!m_canberra.resolve(*library)) {
            library->unload();
            return false;
        }
        m_library = std::move(library);
        return true;
    }

    static QByteArray eventId(int k) { return "nupipokari-" + cueNames[k].toLatin1(); }
    QByteArray file(int k) const { return "/proc/self/fd/" + QByteArray::number(m_files[k]); }

    // libcanberra reads sounds from files only; the cues are in the program's resources, so each
    // is handed to it as a file in memory.
    bool loadFiles()
    {
        registerCues();
        for (const QString &name : cueNames) {
            const QByteArray bytes
                = QResource(QStringLiteral(":/cues/%1.wav").arg(name)).uncompressedData();
            const int fd = memfd_create("nupipokari-cue", MFD_CLOEXEC);
            if (fd >= 0)
                m_files.push_back(fd);
            if (fd < 0 || bytes.isEmpty()
                || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size()) {
                closeFiles();
                return false;
            }
        }
        return true;
    }

    void closeFiles()
    {
        for (int fd : m_files)
            ::close(fd);
        m_files.clear();
    }

    std::unique_ptr<QLibrary> m_library;
    Canberra m_canberra;
    ca_context *m_context = nullptr;
    QElapsedTimer m_lastTry;
    std::vector<int> m_files;
};

} // namespace

SoundCues::SoundCues(QObject *parent)
    : QObject(parent)
{ }

SoundCues::~SoundCues()
{
    QThread *thread = m_thread;
    stopPlayer();
    if (thread && thread->wait(QDeadlineTimer(closeWaitMs)))
        delete thread;
    // Else held up by a stalled sound server: the thread ends with the program.
}

void SoundCues::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (enabled && !m_thread)
        startPlayer();
    else if (!enabled && m_thread)
        stopPlayer();
}

void SoundCues::startPlayer()
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("sound cues"));
    m_player = new CuePlayer;
    m_player->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_player, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->start();
    // Ready before the first cue, which then costs one request to the server.
    auto *player = static_cast<CuePlayer *>(m_player);
    QMetaObject::invokeMethod(
        m_player, [player] { player->open(); }, Qt::QueuedConnection);
}

// The player lets the sound server and the library go as its thread ends, without the window
// waiting for it: one held up by a stalled server ends later, or with the program.
void SoundCues::stopPlayer()
{
    if (!m_thread)
        return;
    std::exchange(m_thread, nullptr)->quit();
    m_player = nullptr;
}

void SoundCues::appearance(int row, int column)
{
    start(QStringLiteral("appear-%1-%2").arg(row).arg(column));
}

void SoundCues::play(Cue cue)
{
    switch (cue) {
    case Cue::Hit:
        return start(QStringLiteral("hit"));
    case Cue::Miss:
        return start(QStringLiteral("miss"));
    case Cue::Angry:
        return start(QStringLiteral("angry"));
    case Cue::End:
        return start(QStringLiteral("end"));
    }
}

void SoundCues::start(const QString &name)
{
    if (!m_enabled)
        return;
    QElapsedTimer asked;
    asked.start();
    auto *player = static_cast<CuePlayer *>(m_player);
    QMetaObject::invokeMethod(
        m_player, [player, name, asked] { player->play(name, asked); }, Qt::QueuedConnection);
    emit played(name);
}
