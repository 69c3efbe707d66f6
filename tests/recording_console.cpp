#include "tests/recording_console.h"

#include "console/console.h"

ConsoleRecording& Recording() {
    static ConsoleRecording recording;
    return recording;
}

void ResetRecording() {
    Recording() = ConsoleRecording{};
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

void Pause(int32_t milliseconds) {
    Recording().calls.push_back("Pause " + std::to_string(milliseconds));
}

void WaitForKey() {
    Recording().calls.push_back("WaitForKey");
}

void WriteOutput(const char* text, size_t length) {
    Recording().calls.push_back("Write " + std::string(text, length));
    Recording().output.append(text, length);
}

void FlushOutput() {
    Recording().calls.push_back("Flush");
}
