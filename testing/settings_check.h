#pragma once

// Terminal settings as the tests judge them, with code of their own: every
// flag and control character compared one by one, each difference named.

#include <string>
#include <vector>

#include <termios.h>

// Every way `now` differs from `expected`, in words ("c_lflag ICANON on,
// expected off", "c_cc[VMIN] 1, expected 4"); empty when they put the
// terminal in the same mode. The line speeds are not compared.
std::vector<std::string> SettingsDifferences(const termios& now, const termios& expected);

// Every way `now` is not the game's mode, in words; empty when it is: no
// canonical input, no echo, no extended input (Ctrl+V, Ctrl+O), output
// not thrown away by the signal keys (NOFLSH), and the signal keys raising
// signals where the terminal is the game's controlling terminal.
std::vector<std::string> GameModeFaults(const termios& now, bool signalKeys = true);
