// Entry point: the receiver is built (the start sequence) and run; the stop sequence ends the
// process, so the receiver is never destroyed under its own threads.
#include <windows.h>

#include "app/receiver.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    auto* receiver = new tapmira::Receiver();
    // Only a failed start gets here, once its box is closed.
    tapmira::exit_process(receiver->run());
}
