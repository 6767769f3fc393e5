/*
 * Runs the audio thread from creating its PulseAudio main loop to reporting its exit. Each turn
 * takes the queued commands, hands them to the player, lets it work, then sleeps in the loop until
 * an event or the player's timeout.
 */
#include "mp3play/AudioThread.h"

#include "mp3play/AudioPlayer.h"

#include <pthread.h>
#include <pulse/mainloop.h>
#include <sys/eventfd.h>
#include <vector>

namespace mp3play {

namespace {

// [audio thread]
void onWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void*) {
    // Reading sets the counter back to zero; left unread, the descriptor would stay readable and
    // the loop would never sleep.
    eventfd_t count = 0;
    (void)::eventfd_read(fd, &count);
}

} // namespace

void audioThread(std::shared_ptr<Channel> channel, Drivers drivers) {
    pthread_setname_np(pthread_self(), "mp3play-audio");
    pa_mainloop* loop = pa_mainloop_new();
    pa_mainloop_api* api = loop ? pa_mainloop_get_api(loop) : nullptr;
    pa_io_event* wake = api && channel->wakeFd >= 0
                            ? api->io_new(api, channel->wakeFd, PA_IO_EVENT_INPUT, &onWake, nullptr)
                            : nullptr;
    // With no eventfd to be woken by (the process ran out of descriptors),
    // the queue is looked at every 20 ms instead.
    constexpr int UnwokenUs = 20'000;
    if (api) {
        // Its outputs are made with the loop's api, so this scope destroys the player before the
        // loop is freed.
        AudioPlayer player(drivers, api, channel->finished);
        std::vector<Command> commands;
        bool quit = false;
        while (!quit) {
            channel->take(commands);
            for (const auto& command : commands) {
                player.handle(command);
                quit = quit || command.kind == Command::Quit;
            }
            commands.clear();
            if (quit)
                break;
            player.work();
            int timeout = player.timeoutUs();
            // A timeout of -1 or 50000 becomes 20000 here, while 5000 stays as it is.
            if (!wake && (timeout < 0 || timeout > UnwokenUs))
                timeout = UnwokenUs;
            if (pa_mainloop_prepare(loop, timeout) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                break;
        }
    }
    if (wake)
        api->io_free(wake);
    if (loop)
        pa_mainloop_free(loop);
    channel->markExited();
}

} // namespace mp3play
