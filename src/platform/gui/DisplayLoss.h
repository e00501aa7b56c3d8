#pragma once
// What happens when the connection to the X server breaks. Xlib's own answer is a line such as
// "XIO: fatal IO error 4" and exit status 1; that is right when the display goes away under a
// running show, but not when the program was already asked to end (SIGTERM or SIGINT) and the
// server goes first, as under xvfb-run, whose server ends with the same Ctrl+C.

// From now on, a lost X connection after a termination request ends the process at once,
// quietly and with status 0; any other loss is left to the handler that was there before.
// Idempotent; call it after the connections are opened by SDL.
void EndQuietlyOnDisplayLossAfterTermination();
