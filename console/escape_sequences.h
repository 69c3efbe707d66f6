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
// Device attributes: every terminal answers it, in order, so its answer
// marks the end of what the terminal sent before it.
constexpr std::string_view ATTRIBUTES_REQUEST = "\x1b[c";
// Which keyboard flags are in force (a terminal that knows none says
// nothing), closed by a device attributes request: ESC [ ? flags u, then
// the attributes.
constexpr std::string_view KEYBOARD_QUESTION = "\x1b[?u\x1b[c";
// Push keyboard flags: report key release events (flag 2) and nothing
// else; with the other flags Ctrl+C and Ctrl+Z would arrive as sequences
// and stop being signals. Pop them again.
constexpr std::string_view PUSH_KEYBOARD_FLAGS = "\x1b[>2u";
constexpr std::string_view POP_KEYBOARD_FLAGS = "\x1b[<u";
