// Renders the sound cues at build time, as the art is rendered:
//   nupipokari_cues OUTPUT_FOLDER
// writes one 16-bit stereo WAV file at 48 kHz for each cue. A creature's appearance is a plain
// tone whose pitch tells the row (the highest for the top row) and whose balance tells the
// column (hard left to hard right); the other cues stand in the middle and keep clear of those
// four pitches, so that neither an ear nor a decoder can take them for an appearance.
//
// Qt writes no audio files, and a WAV file is a 44-byte header over the samples, so this
// program writes it itself.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int rate = 48000;
constexpr double pi = 3.14159265358979323846;

// The rows' pitches, top row first: G6, C6, G5, C5, a fifth or a fourth apart.
constexpr double rowPitches[4] = {1568.0, 1046.5, 784.0, 523.25};
// The columns' gains on the left and the right, leftmost column first.
constexpr double columnGains[4][2] = {{1.0, 0.0}, {0.75, 0.25}, {0.25, 0.75}, {0.0, 1.0}};

struct Frame
{
    double left = 0;
    double right = 0;
};
using Sound = std::vector<Frame>;

// A tone of the given length with a click-free envelope: 3 ms up, then down towards its end.
Sound tone(double seconds, const std::function<double(double)> &wave, double gainLeft,
           double gainRight)
{
    const int frames = int(seconds * rate);
    Sound sound(frames);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double attack = std::min(1.0, t / 0.003);
        const double release = std::min(1.0, (seconds - t) / 0.02);
        const double sample = wave(t) * attack * std::max(0.0, release);
        sound[i] = {sample * gainLeft, sample * gainRight};
    }
    return sound;
}

double sine(double frequency, double t)
{
    return std::sin(2 * pi * frequency * t);
}

// Notes one after the other, in the middle.
Sound notes(const std::vector<double> &pitches, double each, double level,
            const std::function<double(double, double)> &timbre)
{
    Sound sound;
    for (double pitch : pitches) {
        const Sound note = tone(
            each, [&](double t) { return level * timbre(pitch, t); }, 1.0, 1.0);
        sound.insert(sound.end(), note.begin(), note.end());
    }
    return sound;
}

bool write(const QString &path, const Sound &sound)
{
    QByteArray samples;
    for (const Frame &frame : sound) {
        for (double value : {frame.left, frame.right}) {
            const auto sample = qint16(std::lround(std::clamp(value, -1.0, 1.0) * 32767));
            char bytes[2];
            qToLittleEndian(sample, bytes);
            samples.append(bytes, 2);
        }
    }
    QByteArray header;
    const auto append32 = [&header](quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        header.append(bytes, 4);
    };
    const auto append16 = [&header](quint16 value) {
        char bytes[2];
        qToLittleEndian(value, bytes);
        header.append(bytes, 2);
    };
    header.append("RIFF");
    append32(quint32(36 + samples.size()));
    header.append("WAVEfmt ");
    append32(16); // the format chunk's size
    append16(1); // PCM
    append16(2); // channels
    append32(rate);
    append32(rate * 4); // bytes a second
    append16(4); // bytes a frame
    append16(16); // bits a sample
    header.append("data");
    append32(quint32(samples.size()));
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
        && file.write(header + samples) == header.size() + samples.size();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    std::vector<std::pair<QString, Sound>> cues;

    // Appearances: 110 ms of a pure tone, which carries its pitch and balance plainly.
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            const double pitch = rowPitches[row];
            cues.emplace_back(QStringLiteral("appear-%1-%2").arg(row).arg(column),
                              tone(
                                  0.11, [pitch](double t) { return 0.5 * sine(pitch, t); },
                                  columnGains[column][0], columnGains[column][1]));
        }
    }
    // The other cues keep 100 Hz or more from the rows' pitches and from each other's first
    // notes. A hit: two notes up, E5 then A5.
    const auto pure = [](double pitch, double t) {
        return sine(pitch, t);
    };
    cues.emplace_back(QStringLiteral("hit"), notes({659.25, 880.0}, 0.05, 0.45, pure));
    // A wrong door: a low knock that falls, 250 Hz down to 200 Hz.
    cues.emplace_back(QStringLiteral("miss"),
                      tone(
                          0.12,
                          [](double t) {
                              // The phase of a pitch that falls linearly over the 120 ms.
                              return 0.45
                                  * std::sin(2 * pi * (250 * t - 0.5 * (50 / 0.12) * t * t));
                          },
                          1.0, 1.0));
    // The angry phase: a growl at 80 Hz that shakes, under the appearance that follows it.
    cues.emplace_back(QStringLiteral("angry"),
                      tone(
                          0.3,
                          [](double t) {
                              const double growl = sine(80, t) + 0.5 * sine(160, t);
                              return 0.45 * growl * (0.6 + 0.4 * sine(12, t));
                          },
                          1.0, 1.0));
    // The game's end: three notes down, E6, D6, A5.
    cues.emplace_back(QStringLiteral("end"), notes({1318.5, 1174.7, 880.0}, 0.09, 0.45, pure));

    for (const auto &[name, sound] : cues) {
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".wav");
        if (!write(path, sound)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
