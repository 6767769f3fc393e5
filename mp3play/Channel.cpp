#include "mp3play/Channel.h"

#include <algorithm>
#include <iterator>
#include <sys/eventfd.h>
#include <unistd.h>

namespace mp3play {

Channel::Channel() : wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Channel::~Channel() {
    if (wakeFd >= 0)
        ::close(wakeFd);
}

void Channel::post(Command command) {
    {
        Lock lock(mutex);
        // A Play or a Stop makes what is still queued moot. Left there, a
        // caller that starts and stops faster than the sound device opens
        // piles up commands, and every queued Play keeps its file open.
        if (command.kind == Command::Play || command.kind == Command::Stop)
            std::erase_if(queue,
                          [](const Command& queued) { return queued.kind != Command::Quit; });
        queue.push_back(std::move(command));
    }
    (void)::eventfd_write(wakeFd, 1);
}

void Channel::take(std::vector<Command>& commands) {
    Lock lock(mutex);
    commands.assign(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
    queue.clear();
}

void Channel::markExited() {
    Lock lock(mutex);
    exited = true;
    exitedWake.notify_all();
}

} // namespace mp3play
