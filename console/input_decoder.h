#pragma once

// Terminal input bytes -> key events. Pure: no I/O, no clock, no globals, so
// that it can be tested and fuzzed alone. Understands plain bytes, the two
// arrow forms of a plain terminal (ESC [ C/D and ESC O C/D), the progressive
// keyboard protocol's press/repeat/release fields, focus reports and the
// replies terminals give to questions (the game's, or another program's
// asked before it). Anything else is one "other" key or, for
// replies and mouse reports, nothing at all.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "console/steering_input.h"

enum class InputKey : uint8_t {
    Left,
    Right,
    Other,
    Interrupt,              // Ctrl+C as a byte: the terminal did not make it a signal
    FocusIn,
    FocusOut,
    KeyboardFlagsReply,     // CSI ? flags u
    DeviceAttributesReply,  // CSI ? ... c
    ModeReply,              // CSI ? mode ; state $ y: flags holds the state (1 set, 2 reset)
};

enum class KeyAction : uint8_t { Press, Repeat, Release };

struct InputEvent {
    InputKey key;
    KeyAction action;
    uint32_t flags;  // KeyboardFlagsReply: the flags in force; otherwise 0
};

enum class DecoderMode : uint8_t { Ground, Escape, Csi, Ss3 };

constexpr size_t MAX_SEQUENCE_PARAMETERS = 32;

// What the decoder carries from one read to the next: an escape sequence
// that has begun but not ended.
struct InputDecoder {
    DecoderMode mode;
    size_t parameterLength;  // may exceed the buffer; the excess is dropped
    char parameters[MAX_SEQUENCE_PARAMETERS];
};

// Decodes the bytes that follow what the decoder has seen, appending every
// completed event.
void DecodeInput(InputDecoder& decoder, const unsigned char* bytes, size_t length,
                 std::vector<InputEvent>& events);

// True while an escape sequence has begun and not ended.
bool SequencePending(const InputDecoder& decoder);

// Ends whatever sequence is pending as if no more bytes will follow: a lone
// ESC is the Escape key, a cut-off sequence is one other key.
void FinishPendingInput(InputDecoder& decoder, std::vector<InputEvent>& events);
