// Runs a shell command through the board's command runner and returns the
// first line it prints.
#pragma once

namespace Base {

// Runs "/bin/sh -c command" and reads its first output line (at most
// size - 1 characters) into buf, cut at the first carriage return and then
// at the first line feed. Blocks until the command ends. Returns false
// only when the command cannot be started; a command that prints nothing
// gives true and leaves buf as it was, so callers initialise buf.
// Outside input must reach the command only as Board::ShellQuote words.
bool Execute(const char* command, char* buf, int size);

}  // namespace Base
