#pragma once

#include <string>

struct SdlStart {
    bool ok = false;
    std::string error;  // SDL's reason when it did not start
};

// Starts SDL's video and timer subsystems without a display and registers SDL_Quit at exit.
// With SDL_VIDEODRIVER unset (or empty) the "dummy" driver is used, so the tools never open a
// window or take over a terminal; a driver the user names is kept. SDL's start-up would catch
// SIGINT and SIGTERM (and with its "parachute" the fatal signals and SIGQUIT) to turn them into
// quit events nobody reads; the actions the process had before are restored, so Ctrl-C, kill and
// timeouts end a run as they end any program.
SdlStart start_sdl_headless();
