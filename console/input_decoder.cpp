/*
 * Turns raw terminal bytes into input events with a four-mode state machine. The mode and the
 * parameters gathered so far live in the caller's InputDecoder, so a sequence split between two
 * reads goes on where it stopped. DecodeInput takes the bytes one by one and hands a finished CSI
 * sequence to DispatchCsi, which tells replies from keys and appends at most one event. As a lone
 * ESC looks like the start of a sequence, it stays pending until another byte comes or
 * FinishPendingInput closes it.
 */
#include "console/input_decoder.h"

#include <cstring>

namespace {

const unsigned char ESC = 0x1b;
const unsigned char CTRL_C = 0x03;

// A parameter string split at ';' into fields and each field at ':' into
// sub-fields; only the first few of each are of interest.
constexpr int MAX_FIELDS = 3;
constexpr int MAX_SUBFIELDS = 3;

// Indexed by field, then sub-field: "1;1:3" gives value[0][0] = 1, value[1][0] = 1 and value[1][1]
// = 3.
struct Fields {
    // -1 where a (sub-)field is absent or empty, -2 where it is not a number.
    long value[MAX_FIELDS][MAX_SUBFIELDS];
};

Fields SplitParameters(const char* text, size_t length) {
    Fields fields;
    for (auto& field : fields.value) {
        for (long& sub : field) {
            sub = -1;
        }
    }
    int field = 0;
    int sub = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == ';') {
            ++field;
            sub = 0;
        } else if (c == ':') {
            // Separators past the limits are still counted, so what follows them is skipped
            // instead of landing in an earlier slot.
            ++sub;
        } else if (field < MAX_FIELDS && sub < MAX_SUBFIELDS) {
            long& slot = fields.value[field][sub];
            if (c >= '0' && c <= '9' && slot != -2) {
                const long digit = c - '0';
                // Growth stops once the value passes 100000, so the largest possible is 100000 *
                // 10 + 9 = 1000009 and a long run of digits cannot overflow a 32-bit long.
                slot = slot < 0 ? digit : (slot > 100000 ? slot : slot * 10 + digit);
            } else {
                // This sticks: a later digit finds -2 and comes here again, so "1?2" is not a
                // number.
                slot = -2;
            }
        }
    }
    return fields;
}

// The event-type sub-field of the modifiers: 1 press (also when absent),
// 2 repeat, 3 release.
KeyAction ActionOf(const Fields& fields) {
    switch (fields.value[1][1]) {
    case 2:
        return KeyAction::Repeat;
    case 3:
        return KeyAction::Release;
    default:
        return KeyAction::Press;
    }
}

void Emit(std::vector<InputEvent>& events, InputKey key, KeyAction action = KeyAction::Press,
          uint32_t flags = 0) {
    events.push_back(InputEvent{key, action, flags});
}

// The state in a mode report, "?mode;state$": 0 when there is none.
uint32_t ModeState(const char* parameters, size_t length) {
    const char* separator = static_cast<const char*>(std::memchr(parameters, ';', length));
    // A separator at the very end has no digit after it; reading on would take a byte that is not
    // part of this sequence.
    if (separator == nullptr || separator + 1 >= parameters + length) {
        return 0;
    }
    const char digit = separator[1];
    return digit >= '0' && digit <= '9' ? static_cast<uint32_t>(digit - '0') : 0;
}

void DispatchCsi(const InputDecoder& decoder, unsigned char final, std::vector<InputEvent>& events) {
    const size_t length = decoder.parameterLength;
    const bool overlong = length > MAX_SEQUENCE_PARAMETERS;
    const char* parameters = decoder.parameters;
    const char lead = length > 0 ? parameters[0] : '\0';
    if (lead == '?') {
        // Replies are told by their first and last bytes, however long.
        if (final == 'u') {
            // An overlong reply is not parsed, since the buffer lacks its tail. The event still
            // goes out, with flags 0, as it does for an empty or malformed number.
            const long flags = overlong ? -2 : SplitParameters(parameters + 1, length - 1).value[0][0];
            Emit(events, InputKey::KeyboardFlagsReply, KeyAction::Press,
                 flags > 0 ? static_cast<uint32_t>(flags) : 0);
        } else if (final == 'c') {
            Emit(events, InputKey::DeviceAttributesReply);
        } else if (final == 'y') {
            Emit(events, InputKey::ModeReply, KeyAction::Press, overlong ? 0 : ModeState(parameters, length));
        }
        return;
    }
    // Must stay ahead of SplitParameters below: an overlong length is one more than the buffer
    // holds.
    if (overlong) {
        Emit(events, InputKey::Other);
        return;
    }
    if (lead == '<' || lead == '>' || lead == '=') {
        return;  // mouse reports and other replies, never keys
    }
    if (length == 0 && final == 'I') {
        Emit(events, InputKey::FocusIn);
        return;
    }
    if (length == 0 && final == 'O') {
        Emit(events, InputKey::FocusOut);
        return;
    }

    const Fields fields = SplitParameters(parameters, length);
    if (final == '~') {
        const long code = fields.value[0][0];
        if (code == 200 || code == 201) {
            return;  // paste brackets: the pasted bytes are keys, the brackets are not
        }
    }
    const KeyAction action = ActionOf(fields);
    if (final == 'C' || final == 'D') {
        const long code = fields.value[0][0];
        // Both ESC [ D and ESC [ 1;1:3 D are Left, the second a release. The modifier number
        // itself is not looked at, so ESC [ 1;5 D is Left too, while ESC [ 5 D becomes Other.
        if (code == -1 || code == 1) {
            Emit(events, final == 'D' ? InputKey::Left : InputKey::Right, action);
            return;
        }
    }
    Emit(events, InputKey::Other, action);
}

}  // namespace

void DecodeInput(InputDecoder& decoder, const unsigned char* bytes, size_t length,
                 std::vector<InputEvent>& events) {
    size_t i = 0;
    // A branch that leaves i alone has first set Ground, which consumes whatever byte it gets, so
    // the loop always ends.
    while (i < length) {
        const unsigned char byte = bytes[i];
        switch (decoder.mode) {
        case DecoderMode::Ground:
            if (byte == ESC) {
                decoder.mode = DecoderMode::Escape;
            } else if (byte == CTRL_C) {
                Emit(events, InputKey::Interrupt);
            } else {
                // One event per byte, so a character of three UTF-8 bytes gives three.
                Emit(events, InputKey::Other);
            }
            ++i;
            break;

        case DecoderMode::Escape:
            if (byte == '[') {
                decoder.mode = DecoderMode::Csi;
                // Only the length is reset; old bytes stay in the buffer, and nothing past the
                // length is read.
                decoder.parameterLength = 0;
            } else if (byte == 'O') {
                decoder.mode = DecoderMode::Ss3;
            } else if (byte == ESC) {
                // The mode stays Escape for the second ESC: ESC ESC [ D gives Other, then Left.
                Emit(events, InputKey::Other);  // a lone Escape, then a new sequence
            } else {
                Emit(events, InputKey::Other);  // Alt with a key
                decoder.mode = DecoderMode::Ground;
            }
            ++i;
            break;

        case DecoderMode::Ss3:
            if (byte < 0x20 || byte == 0x7f) {
                Emit(events, InputKey::Other);  // cut off: the byte starts afresh
                decoder.mode = DecoderMode::Ground;
                // The byte is not consumed: after ESC O, a Ctrl+C gives Other and then, from
                // Ground, Interrupt.
                break;
            }
            if (byte == 'D') {
                Emit(events, InputKey::Left);
            } else if (byte == 'C') {
                Emit(events, InputKey::Right);
            } else {
                Emit(events, InputKey::Other);
            }
            decoder.mode = DecoderMode::Ground;
            ++i;
            break;

        case DecoderMode::Csi:
            if (byte >= 0x20 && byte <= 0x3f) {
                if (decoder.parameterLength < MAX_SEQUENCE_PARAMETERS) {
                    decoder.parameters[decoder.parameterLength] = static_cast<char>(byte);
                }
                // The length stops at MAX_SEQUENCE_PARAMETERS + 1, which is enough to mark the
                // sequence as overlong however many bytes follow.
                if (decoder.parameterLength <= MAX_SEQUENCE_PARAMETERS) {
                    ++decoder.parameterLength;
                }
                ++i;
            } else if (byte >= 0x40 && byte <= 0x7e) {
                DispatchCsi(decoder, byte, events);
                decoder.mode = DecoderMode::Ground;
                ++i;
            } else {
                Emit(events, InputKey::Other);  // cut off: the byte starts afresh
                decoder.mode = DecoderMode::Ground;
            }
            break;
        }
    }
}

bool SequencePending(const InputDecoder& decoder) {
    return decoder.mode != DecoderMode::Ground;
}

// Adds nothing in Ground, so repeated calls are harmless. Called in the middle of a sequence it
// splits it: ESC [ is closed as Other, and a D that comes later is a second Other, not Left.
void FinishPendingInput(InputDecoder& decoder, std::vector<InputEvent>& events) {
    if (SequencePending(decoder)) {
        Emit(events, InputKey::Other);
        decoder.mode = DecoderMode::Ground;
    }
}
