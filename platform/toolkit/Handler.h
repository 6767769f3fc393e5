#pragma once

#include "platform/errors/Trap.h"
#include "platform/os/HandlerDeadline.h"

#include <QObject>

namespace platform {

// Binds one event of a control (a Qt signal) to the handler named for them,
// the one way every handler is bound. The connection is direct: the handler
// runs inside whatever sent the event, so a handler that writes a list's
// path runs that list's change handler nested, before the write returns. It
// runs through runHandler, so an error that no trap took is reported and
// ends the program instead of reaching Qt's event loop. Its waits on storage,
// and those of the handlers it runs nested, share one bound.
template <class Sender, class Event, class Receiver>
void bindHandler(Sender* sender, Event event, Receiver* receiver, void (Receiver::*handler)()) {
    QObject::connect(
        sender, event, receiver,
        [receiver, handler] {
            const os::HandlerDeadline bound;
            runHandler([receiver, handler] { (receiver->*handler)(); });
        },
        Qt::DirectConnection);
}

} // namespace platform
