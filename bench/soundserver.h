#pragma once

// A PulseAudio server of the benchmark's own, with a null sink on a private socket, and a
// recording of that sink's monitor that notes when each sound began. Where the server mixes a
// sound into the null sink is where a device would take it: the sound server's output.

#include "bench/report.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <pulse/simple.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class SoundServer
{
public:
    // Starts the server and points this process (and what it starts) at it through
    // PULSE_SERVER; ok() says whether it answers.
    SoundServer()
    {
        char folder[] = "/tmp/nupipokari-bench-sound-XXXXXX";
        if (!mkdtemp(folder))
            return;
        m_folder = folder;
        const std::string socket = m_folder + "/native";
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("XDG_RUNTIME_DIR", folder, 1);
            setenv("HOME", folder, 1);
            const std::string protocol
                = "module-native-protocol-unix auth-anonymous=1 socket=" + socket;
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                   "--use-pid-file=no", "--log-level=error", "-L",
                   "module-null-sink sink_name=out rate=48000 channels=2", "-L", protocol.c_str(),
                   nullptr);
            _exit(127);
        }
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        for (int tries = 0; tries < 100 && !m_ok; ++tries) {
            usleep(100000);
            pa_sample_spec spec {PA_SAMPLE_S16LE, 48000, 2};
            if (pa_simple *probe = pa_simple_new(nullptr, "probe", PA_STREAM_RECORD, "out.monitor",
                                                 "probe", &spec, nullptr, nullptr, nullptr)) {
                pa_simple_free(probe);
                m_ok = true;
            }
        }
    }
    ~SoundServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (!m_folder.empty())
            std::system(("rm -rf '" + m_folder + "'").c_str());
    }
    bool ok() const { return m_ok; }
    // The server's process, to stop and continue it.
    pid_t pid() const { return m_pid; }

private:
    std::string m_folder;
    pid_t m_pid = -1;
    bool m_ok = false;
};

// Records the null sink's monitor in blocks of 2 ms and notes, on the monotonic clock, where
// each sound began after 50 ms or more of silence: its first frame above -60 dB. A block is timed
// as it arrives, its frames before that by the sample rate: the figures include the way from the
// server to here.
class Onsets
{
public:
    Onsets()
    {
        pa_sample_spec spec {PA_SAMPLE_S16LE, rate, 2};
        pa_buffer_attr attributes {};
        attributes.maxlength = uint32_t(-1);
        attributes.fragsize = blockFrames * 4;
        m_stream = pa_simple_new(nullptr, "nupipokari bench", PA_STREAM_RECORD, "out.monitor",
                                 "onsets", &spec, nullptr, &attributes, nullptr);
        if (m_stream)
            m_thread = std::thread([this] { record(); });
    }
    ~Onsets()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        if (m_stream)
            pa_simple_free(m_stream);
    }
    bool ok() const { return m_stream != nullptr; }

    std::vector<double> times() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times;
    }

    // The onset nearest to time within a window, or NaN.
    double nearest(double time, double window) const
    {
        double best = NAN;
        for (double onset : times()) {
            if (std::abs(onset - time) <= window
                && (std::isnan(best) || std::abs(onset - time) < std::abs(best - time)))
                best = onset;
        }
        return best;
    }

private:
    static constexpr uint32_t rate = 48000;
    static constexpr int blockFrames = 96;
    static constexpr int quietLevel = 30; // of 32767: under -60 dB

    void record()
    {
        int16_t block[blockFrames * 2];
        int quiet = rate; // frames of silence so far
        while (m_running) {
            if (pa_simple_read(m_stream, block, sizeof block, nullptr) < 0)
                return;
            const double arrived = now();
            for (int frame = 0; frame < blockFrames; ++frame) {
                const int loudest
                    = std::max(std::abs(block[2 * frame]), std::abs(block[2 * frame + 1]));
                if (loudest >= quietLevel && quiet >= int(rate / 20)) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_times.push_back(arrived - double(blockFrames - frame) / rate);
                }
                quiet = loudest < quietLevel ? quiet + 1 : 0;
            }
        }
    }

    pa_simple *m_stream = nullptr;
    std::atomic<bool> m_running {true};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<double> m_times;
};
