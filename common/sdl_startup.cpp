#include "sdl_startup.h"

#include <SDL.h>

#include <csignal>
#include <cstdlib>

namespace {

// The actions of the signals SDL's event start-up takes over, kept while SDL starts.
struct SavedSignalActions {
    static constexpr int kSignals[] = {SIGINT, SIGTERM};
    struct sigaction saved[sizeof kSignals / sizeof kSignals[0]];
    SavedSignalActions() {
        for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
            sigaction(kSignals[i], nullptr, &saved[i]);
    }
    void restore() const {
        for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
            sigaction(kSignals[i], &saved[i], nullptr);
    }
};

}  // namespace

SdlStart start_sdl_headless() {
    const char* driver = getenv("SDL_VIDEODRIVER");
    if (!driver || !*driver) setenv("SDL_VIDEODRIVER", "dummy", 1);
    const SavedSignalActions signals;
    // Without the parachute, a crash stays a crash (with its core dump and its status) instead
    // of an exit that looks like an ordinary failure.
    const bool started = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) != -1 &&
                         SDL_InitSubSystem(SDL_INIT_TIMER) != -1;
    signals.restore();
    if (!started) return {false, SDL_GetError()};
    atexit(SDL_Quit);
    return {true, {}};
}
