// The floor of the cue's latency: the least program that plays a cue through libcanberra, the
// library the game plays its cues with, from the server's sample cache as the game does:
//   bench_cue_floor CUE_FILE COUNT
// plays the cue COUNT times, 800 ms apart, and prints for each the time from the call to its
// first sound at the sound server's output, in ms (NaN for one never heard). PULSE_SERVER names
// the server, whose sink "out" is a null sink.

#include "bench/soundserver.h"

#include <canberra.h>
#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CUE_FILE COUNT\n", argv[0]);
        return 2;
    }
    Onsets onsets;
    ca_context *context = nullptr;
    if (!onsets.ok() || ca_context_create(&context) != CA_SUCCESS
        || ca_context_set_driver(context, "pulse") != CA_SUCCESS
        || ca_context_open(context) != CA_SUCCESS
        || ca_context_cache(context, CA_PROP_EVENT_ID, "nupipokari-bench-floor",
                            CA_PROP_MEDIA_FILENAME, argv[1], nullptr)
            != CA_SUCCESS) {
        std::fprintf(stderr, "no sound server to play to\n");
        return 1;
    }
    // The first cue on a new server can come a second late: it is played once, unmeasured.
    ca_context_play(context, 0, CA_PROP_EVENT_ID, "nupipokari-bench-floor", CA_PROP_MEDIA_FILENAME,
                    argv[1], nullptr);
    usleep(1500000);
    std::vector<double> called;
    for (int k = 0; k < std::atoi(argv[2]); ++k) {
        usleep(800000);
        called.push_back(now());
        ca_context_play(context, 0, CA_PROP_EVENT_ID, "nupipokari-bench-floor",
                        CA_PROP_MEDIA_FILENAME, argv[1], nullptr);
    }
    usleep(500000);
    for (double call : called)
        std::printf("%.3f\n", (onsets.nearest(call, 0.4) - call) * 1e3);
    ca_context_destroy(context);
    return 0;
}
