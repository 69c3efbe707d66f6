#pragma once

// Every control sequence the game writes to a terminal, in one place, so
// that what measures the game from outside (the floor program) writes the
// very same bytes. The tests keep their own independent copy.

#include <string_view>

// Erase the screen (not the scrollback) and put the cursor home.
constexpr std::string_view CLEAR_SCREEN = "\x1b[2J\x1b[H";
// Cursor to a row and column counted from 1: ESC [ row ; col H.
constexpr const char* CURSOR_TO_FORMAT = "\x1b[%d;%dH";
constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
// The start-up question: are focus reports on already (ESC [ ? 1004 $ p),
// does the terminal speak the keyboard protocol (ESC [ ? u)? The device
// attributes request after them (ESC [ c) is answered by every terminal
// and marks the end of the answers.
constexpr std::string_view FOCUS_REPORTS_QUERY = "\x1b[?1004$p";
constexpr std::string_view KEYBOARD_QUERY = "\x1b[?u\x1b[c";
// Push keyboard flags: report key release events (flag 2) and nothing
// else; with the other flags Ctrl+C and Ctrl+Z would arrive as sequences
// and stop being signals. Pop them again.
constexpr std::string_view PUSH_KEYBOARD_FLAGS = "\x1b[>2u";
constexpr std::string_view POP_KEYBOARD_FLAGS = "\x1b[<u";
// Report focus in and out / stop reporting it.
constexpr std::string_view FOCUS_REPORTS_ON = "\x1b[?1004h";
constexpr std::string_view FOCUS_REPORTS_OFF = "\x1b[?1004l";
