/*
 * Judges from a program's terminal output and the settings it left whether it put back what it
 * changed. GiveBackFaults gathers the findings as text, an empty list meaning none, and runs
 * FollowFlags and FocusReportsAfter over the whole output.
 */
#include "testing/given_back.h"

#include <cstdlib>

#include "testing/settings_check.h"
#include "testing/terminal_text.h"

void FollowFlags(FlagStack& stack, const std::string& output) {
    for (size_t at = output.find('\x1b', stack.scanned); at != std::string::npos;
         at = output.find('\x1b', at + 1)) {
        // Kept at the escape being read, so a sequence cut off by the end of the output is read
        // again from its start at the next call.
        stack.scanned = at;
        if (at + 2 >= output.size()) {
            return;  // the rest may still come
        }
        const char kind = output[at + 2];
        if (output[at + 1] != '[' || (kind != '>' && kind != '<')) {
            continue;
        }
        size_t end = at + 3;
        while (end < output.size() && output[end] >= '0' && output[end] <= '9') {
            ++end;
        }
        if (end >= output.size()) {
            return;
        }
        if (output[end] != 'u') {
            continue;
        }
        if (kind == '>') {
            ++stack.depth;
            ++stack.pushes;
            continue;
        }
        // A pop without a number takes one entry: "ESC[<u" takes 1, "ESC[<3u" takes 3.
        const int count = end > at + 3 ? std::atoi(output.c_str() + at + 3) : 1;
        stack.depth -= count;
        if (stack.depth < stack.lowest) {
            // Only the first fall below zero gives the place: a push, then a pop of 2, reaches -1
            // here.
            if (stack.lowest >= 0) {
                stack.firstUnderflow = at;
            }
            stack.lowest = stack.depth;
        }
    }
    stack.scanned = output.size();
}

// Hands on each "ESC[?" sequence in output order, from its escape through the byte after its
// digits and semicolons; one cut off by the end is left out.
bool FocusReportsAfter(const std::string& output, bool before) {
    bool on = before;
    for (size_t at = output.find("\x1b[?"); at != std::string::npos; at = output.find("\x1b[?", at + 1)) {
        size_t end = at + 3;
        while (end < output.size() && ((output[end] >= '0' && output[end] <= '9') || output[end] == ';')) {
            ++end;
        }
        if (end < output.size()) {
            FollowFocusReports(output.substr(at, end + 1 - at), on);
        }
    }
    return on;
}

std::vector<std::string> GiveBackFaults(const std::string& output, const termios& settingsNow,
                                        const termios& settingsExpected, bool focusReportsBefore) {
    std::vector<std::string> faults;
    FlagStack stack{};
    FollowFlags(stack, output);
    // A pop followed by a push ends at depth 0, so only the lowest depth shows it.
    if (stack.lowest < 0) {
        faults.push_back("a keyboard-flag pop with nothing pushed, at byte " + std::to_string(stack.firstUnderflow));
    }
    if (stack.depth > 0) {
        faults.push_back(std::to_string(stack.depth) + " keyboard-flag push(es) left");
    }
    // Only the last hide matters: a show anywhere after it is enough.
    const size_t hidden = output.rfind(HIDE);
    if (hidden != std::string::npos && output.find(SHOW, hidden) == std::string::npos) {
        faults.push_back("cursor left hidden");
    }
    const bool focusReports = FocusReportsAfter(output, focusReportsBefore);
    if (focusReports != focusReportsBefore) {
        faults.push_back(std::string("focus reports left ") + (focusReports ? "on" : "off") + ", found " +
                         (focusReportsBefore ? "on" : "off"));
    }
    for (const std::string& difference : SettingsDifferences(settingsNow, settingsExpected)) {
        faults.push_back("settings: " + difference);
    }
    return faults;
}
