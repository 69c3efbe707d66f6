/*
 * Each console call here turns into an entry in one shared record, an answer taken from a scripted
 * list, or both. A read counter beside each list marks how far the test has got, so calls consume
 * their scripts in order. Only Pause and AwaitInput move the clock, and ClockMs and LastInputMs
 * merely report what those two left. WindowSize, ScreenChanged, ClockMs and LastInputMs add
 * nothing to `calls`, so a test comparing the call list doesn't see them.
 */
#include "tests/recording_console.h"

#include <algorithm>

ConsoleRecording& Recording() {
    static ConsoleRecording recording;
    return recording;
}

void ResetRecording() {
    // Replaces the scripts along with the counters, so a test must fill its scripts after the
    // reset, not before.
    Recording() = ConsoleRecording{};
    // Long after any input, as at the start of a fresh run.
    Recording().clockMs = 100000;
}

void OpenConsole() {
    Recording().calls.push_back("OpenConsole");
}

void CloseConsole() {
    Recording().calls.push_back("CloseConsole");
}

void HideCursor() {
    Recording().calls.push_back("HideCursor");
}

void GoToXY(int32_t x, int32_t y) {
    Recording().calls.push_back("GoToXY " + std::to_string(x) + " " + std::to_string(y));
}

SteeringInput ReadSteering() {
    ConsoleRecording& recording = Recording();
    recording.calls.push_back("ReadSteering");
    if (recording.steeringRead < recording.steering.size()) {
        return recording.steering[recording.steeringRead++];
    }
    return SteeringInput{false, false};
}

void ClearScreen() {
    Recording().calls.push_back("ClearScreen");
}

bool Pause(int32_t milliseconds) {
    ConsoleRecording& recording = Recording();
    recording.calls.push_back("Pause " + std::to_string(milliseconds));
    if (recording.pausesCutShort < recording.pauseCuts.size()) {
        const int32_t after = recording.pauseCuts[recording.pausesCutShort++];
        // A cut at or beyond the pause's length uses up its entry but lets the pause run in full.
        // With a cut of 50, Pause(180) moves the clock by 50 and returns false.
        if (after < milliseconds) {
            recording.clockMs += after;
            // Inserted at the read position, so the very next ScreenChanged returns true and the
            // rest of that script follows unchanged.
            recording.screenChanges.insert(recording.screenChanges.begin() +
                                               static_cast<std::ptrdiff_t>(recording.screenChangesRead),
                                           true);
            return false;
        }
    }
    recording.clockMs += milliseconds;
    return true;
}

void WriteOutput(const char* text, size_t length) {
    Recording().calls.push_back("Write " + std::string(text, length));
    Recording().output.append(text, length);
}

void FlushOutput() {
    Recording().calls.push_back("Flush");
}

bool WindowSize(int32_t& columns, int32_t& rows) {
    ConsoleRecording& recording = Recording();
    if (recording.windowSizes.empty()) {
        return false;
    }
    // The empty case has to return earlier, since size() - 1 would wrap around. Two scripted sizes
    // are read at indexes 0, 1, 1 and so on.
    const size_t index = std::min(recording.windowSizesRead, recording.windowSizes.size() - 1);
    ++recording.windowSizesRead;
    columns = recording.windowSizes[index].first;
    rows = recording.windowSizes[index].second;
    return true;
}

bool ScreenChanged() {
    ConsoleRecording& recording = Recording();
    if (recording.screenChangesRead < recording.screenChanges.size()) {
        return recording.screenChanges[recording.screenChangesRead++];
    }
    return false;
}

int64_t ClockMs() {
    return Recording().clockMs;
}

int64_t LastInputMs() {
    return Recording().lastInputMs;
}

namespace {

const char* InputName(ConsoleInput input) {
    switch (input) {
    case ConsoleInput::None:
        return "None";
    case ConsoleInput::KeyPress:
        return "KeyPress";
    case ConsoleInput::Activity:
        return "Activity";
    case ConsoleInput::ScreenChanged:
        return "Changed";
    case ConsoleInput::Closed:
        return "Closed";
    }
    return "?";
}

}  // namespace

ConsoleInput AwaitInput(int32_t timeoutMs, KeysMean keys) {
    ConsoleRecording& recording = Recording();
    ConsoleInput result = ConsoleInput::Closed;
    if (recording.inputsRead < recording.inputs.size()) {
        ScriptedInput& next = recording.inputs[recording.inputsRead];
        // An input due at 500 with a timeout of 200 gives None twice, leaving 300 and then 100,
        // and is reported on the third call with the clock 500 further on. One due exactly at the
        // timeout is reported, and a negative timeout never yields None.
        if (timeoutMs >= 0 && next.afterMs > timeoutMs) {
            next.afterMs -= timeoutMs;
            recording.clockMs += timeoutMs;
            result = ConsoleInput::None;
        } else {
            recording.clockMs += next.afterMs;
            result = next.input;
            ++recording.inputsRead;
            // Noted before a dropped key becomes Activity, so that key still counts as the last
            // input.
            if (result == ConsoleInput::KeyPress || result == ConsoleInput::Activity) {
                recording.lastInputMs = recording.clockMs;
            }
            if (result == ConsoleInput::KeyPress && keys == KeysMean::Nothing) {
                result = ConsoleInput::Activity;  // as every console reports a dropped key
            }
        }
    }
    recording.calls.push_back("AwaitInput " + std::to_string(timeoutMs) + " " + InputName(result));
    return result;
}
