/*
 * Feeds terminal byte streams to the input decoder and checks which key events come out. A stream
 * passes through Decode, which cuts it into reads, hands them to one InputDecoder and then
 * finishes what is still pending; Describe turns the collected events into short text, so that a
 * whole sequence of events is compared as one string. The table of cases runs each stream at three
 * read sizes. Two separate tests cover what the table can't: the decoder's state between two
 * reads, and a stream holding all 256 byte values.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/input_decoder.h"

namespace {

// Each event becomes its key's text, then "+" for a repeat or "^" for a release, then a space. A
// press has no suffix, so a left press, repeat and release read "L L+ L^ ".
std::string Describe(const std::vector<InputEvent>& events) {
    std::string text;
    for (const InputEvent& event : events) {
        // There is no default: a key without a case would add only its suffix and the space, so a
        // new key needs its own text here.
        switch (event.key) {
        case InputKey::Left: text += "L"; break;
        case InputKey::Right: text += "R"; break;
        case InputKey::Other: text += "o"; break;
        case InputKey::Interrupt: text += "{ctrl-c}"; break;
        case InputKey::FocusIn: text += "{in}"; break;
        case InputKey::FocusOut: text += "{out}"; break;
        case InputKey::KeyboardFlagsReply: text += "{flags=" + std::to_string(event.flags) + "}"; break;
        case InputKey::DeviceAttributesReply: text += "{da}"; break;
        // The same flags field carries the mode's reported value here: "\x1b[?1004;2$y" gives
        // {mode=2}, and the 1004 does not show.
        case InputKey::ModeReply: text += "{mode=" + std::to_string(event.flags) + "}"; break;
        }
        if (event.action == KeyAction::Repeat) text += "+";
        if (event.action == KeyAction::Release) text += "^";
        text += " ";
    }
    return text;
}

// `chunk` must not be zero, or the loop would never advance. The decoder lives across all the
// reads, which is what lets a split sequence join up again.
std::string Decode(const std::string& bytes, size_t chunk) {
    InputDecoder decoder{};
    std::vector<InputEvent> events;
    for (size_t start = 0; start < bytes.size(); start += chunk) {
        // The last read may be shorter: 8 bytes in threes are reads of 3, 3 and 2.
        const size_t length = std::min(chunk, bytes.size() - start);
        DecodeInput(decoder, reinterpret_cast<const unsigned char*>(bytes.data()) + start, length,
                    events);
    }
    // A stream can end inside a sequence. A lone escape might still begin an arrow, so it becomes
    // the "o " its case expects only here.
    FinishPendingInput(decoder, events);
    return Describe(events);
}

struct DecodeCase {
    // Becomes part of the test's name, so it must be unique and hold nothing googletest refuses
    // there, such as spaces or hyphens.
    const char* name;
    // Built from a plain literal, this ends at the first zero byte; a stream containing one needs
    // an explicit length.
    std::string bytes;
    // In Describe's notation, including the space after the last event.
    std::string events;
};

// Test names and failure messages show the case name, not its bytes.
void PrintTo(const DecodeCase& value, std::ostream* out) {
    *out << value.name;
}


class Decoding : public ::testing::TestWithParam<DecodeCase> {};

// Every stream decodes to the same events whole, byte by byte and in threes:
// a sequence split across reads counts once.
TEST_P(Decoding, SameEventsWhateverTheReadSizes) {
    // One more than the size gives a single read of the whole stream, and stays above zero for the
    // empty one.
    for (size_t chunk : {size_t{1}, size_t{3}, GetParam().bytes.size() + 1}) {
        EXPECT_EQ(Decode(GetParam().bytes, chunk), GetParam().events) << "chunk " << chunk;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Decoding,
    ::testing::Values(
        DecodeCase{"CsiArrows", "\x1b[D\x1b[C", "L R "},
        DecodeCase{"Ss3Arrows", "\x1bOD\x1bOC", "L R "},
        DecodeCase{"ModifiedArrows", "\x1b[1;5D\x1b[1;2C", "L R "},
        DecodeCase{"PlainBytesAreOtherKeys", "ab\x01\x7f", "o o o o "},
        DecodeCase{"CtrlCByteIsAnInterrupt", "a\x03\x1b[D", "o {ctrl-c} L "},
        DecodeCase{"UpDownAndFunctionKeysAreOther", "\x1b[A\x1bOB\x1b[15~", "o o o "},
        DecodeCase{"LoneEscapeAtEnd", "\x1b", "o "},
        DecodeCase{"EscapeEscapeArrow", "\x1b\x1b[D", "o L "},
        DecodeCase{"AltKey", "\x1b" "x", "o "},
        DecodeCase{"CutOffSequenceThenArrow", "\x1b[1;\x1b[C", "o R "},
        DecodeCase{"ControlByteCutsSequence", "\x1b[1\x03", "o {ctrl-c} "},
        DecodeCase{"OverlongSequenceIsOneKey",
                   "\x1b[" + std::string(200, '1') + "D\x1b[D", "o L "},
        // More separators than the decoder keeps: what it kept would read
        // as an arrow with empty fields.
        DecodeCase{"OverlongSeparatorsAreOneKeyNotAnArrow",
                   "\x1b[" + std::string(MAX_SEQUENCE_PARAMETERS + 1, ';') + "D\x1b[" +
                       std::string(3 * MAX_SEQUENCE_PARAMETERS, ':') + "C",
                   "o o "},
        DecodeCase{"EventTypes", "\x1b[1;1:1D\x1b[1;1:2D\x1b[1;1:3D\x1b[1;5:3C", "L L+ L^ R^ "},
        DecodeCase{"KeyCodeFormKeys", "\x1b[99;5u\x1b[99;5:3u\x1b[97;;97u", "o o^ o "},
        DecodeCase{"FunctionKeyRelease", "\x1b[15;1:3~", "o^ "},
        DecodeCase{"FocusReports", "\x1b[I\x1b[O", "{in} {out} "},
        DecodeCase{"QueryReplies", "\x1b[?0u\x1b[?62;22c\x1b[?2u\x1b[?31u", "{flags=0} {da} {flags=2} {flags=31} "},
        DecodeCase{"ModeReports", "\x1b[?1004;1$y\x1b[?1004;2$y\x1b[?1004$y", "{mode=1} {mode=2} {mode=0} "},
        DecodeCase{"LongRepliesAreStillReplies",
                   "\x1b[?65;1;2;6;9;15;16;17;18;21;22;28;29;" + std::string(40, '1') + "c", "{da} "},
        DecodeCase{"ControlByteCutsSs3", "\x1bO\x1b[D", "o L "},
        DecodeCase{"MouseAndPasteBracketsAreNoKeys", "\x1b[<0;10;5M\x1b[200~x\x1b[201~", "o "},
        DecodeCase{"NotAnArrowWithOtherCode", "\x1b[2D", "o "},
        // Numbers longer than any key's: 2^64 + 1 and 2^64 + 3, which
        // would read as 1 (an arrow) and 3 (a release) if they wrapped.
        DecodeCase{"HugeKeyCodeIsNotAnArrow", "\x1b[18446744073709551617D", "o "},
        DecodeCase{"HugeEventTypeIsNotARelease", "\x1b[1;1:18446744073709551619D", "L "},
        DecodeCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Calls DecodeInput directly because Decode finishes the pending input at the end, which would
// hide the state between reads.
TEST(Decoding, PendingSequenceIsKeptAcrossReads) {
    InputDecoder decoder{};
    std::vector<InputEvent> events;
    // An array of bytes, not a string literal, so sizeof counts no terminating zero.
    const unsigned char first[] = {0x1b, '['};
    DecodeInput(decoder, first, sizeof first, events);
    EXPECT_TRUE(SequencePending(decoder));
    EXPECT_TRUE(events.empty());
    const unsigned char rest[] = {'D'};
    DecodeInput(decoder, rest, sizeof rest, events);
    EXPECT_FALSE(SequencePending(decoder));
    EXPECT_EQ(Describe(events), "L ");
}

TEST(Decoding, SurvivesEveryByteValue) {
    std::string all;
    // 256 is no multiple of the read size 7, so each round meets the reads differently: the escape
    // byte falls last, in the middle and first in its read.
    for (int round = 0; round < 3; ++round) {
        for (int byte = 0; byte < 256; ++byte) {
            all += static_cast<char>(byte);
        }
    }
    // With the arrow the stream is 771 bytes, 110 reads of 7 and one of 1, so the arrow's final D
    // arrives alone.
    const std::string events = Decode(all + "\x1b[D", 7);
    // Only the end is checked: whatever came before, the decoder must still recognise a plain left
    // press.
    EXPECT_EQ(events.substr(events.size() - 2), "L ");
}

}  // namespace
