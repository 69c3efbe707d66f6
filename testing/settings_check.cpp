/*
 * Compares terminal settings and puts the differences into words. SettingsDifferences passes the
 * four flag fields through CompareFlags, with a table of names for each, and then compares the
 * control characters slot by slot. The tables decide how a difference is worded, not whether it is
 * found, because bits without a name are compared together at the end. GameModeFaults works apart
 * from the tables and checks a few local flags against the states it wants.
 */
#include "testing/settings_check.h"

#include <cstddef>
#include <cstdio>

namespace {

struct NamedBits {
    tcflag_t bits;  // one flag, or a mask of several (a field such as CSIZE)
    const char* name;
};

// Flags that some systems lack stand under #if, so the table compiles without them.
const NamedBits INPUT_FLAGS[] = {
    {IGNBRK, "IGNBRK"}, {BRKINT, "BRKINT"}, {IGNPAR, "IGNPAR"}, {PARMRK, "PARMRK"},
    {INPCK, "INPCK"},   {ISTRIP, "ISTRIP"}, {INLCR, "INLCR"},   {IGNCR, "IGNCR"},
    {ICRNL, "ICRNL"},   {IXON, "IXON"},     {IXANY, "IXANY"},   {IXOFF, "IXOFF"},
#if defined(IUCLC)
    {IUCLC, "IUCLC"},
#endif
#if defined(IMAXBEL)
    {IMAXBEL, "IMAXBEL"},
#endif
#if defined(IUTF8)
    {IUTF8, "IUTF8"},
#endif
};

const NamedBits OUTPUT_FLAGS[] = {
    {OPOST, "OPOST"},
#if defined(ONLCR)
    {ONLCR, "ONLCR"},
#endif
#if defined(OCRNL)
    {OCRNL, "OCRNL"},
#endif
#if defined(ONOCR)
    {ONOCR, "ONOCR"},
#endif
#if defined(ONLRET)
    {ONLRET, "ONLRET"},
#endif
#if defined(OLCUC)
    {OLCUC, "OLCUC"},
#endif
#if defined(OFILL)
    {OFILL, "OFILL"},
#endif
#if defined(OFDEL)
    {OFDEL, "OFDEL"},
#endif
#if defined(TABDLY)
    {TABDLY, "TABDLY"},
#endif
#if defined(OXTABS)
    {OXTABS, "OXTABS"},
#endif
};

// CSIZE is a mask of several bits, so it is compared as one value and gives one message, not one
// for each bit.
const NamedBits CONTROL_FLAGS[] = {
    {CSIZE, "CSIZE"},   {CSTOPB, "CSTOPB"}, {CREAD, "CREAD"},   {PARENB, "PARENB"},
    {PARODD, "PARODD"}, {HUPCL, "HUPCL"},   {CLOCAL, "CLOCAL"},
#if defined(CRTSCTS)
    {CRTSCTS, "CRTSCTS"},
#endif
};

const NamedBits LOCAL_FLAGS[] = {
    {ISIG, "ISIG"},     {ICANON, "ICANON"}, {ECHO, "ECHO"},     {ECHOE, "ECHOE"},
    {ECHOK, "ECHOK"},   {ECHONL, "ECHONL"}, {NOFLSH, "NOFLSH"}, {TOSTOP, "TOSTOP"},
    {IEXTEN, "IEXTEN"},
#if defined(ECHOCTL)
    {ECHOCTL, "ECHOCTL"},
#endif
#if defined(ECHOPRT)
    {ECHOPRT, "ECHOPRT"},
#endif
#if defined(ECHOKE)
    {ECHOKE, "ECHOKE"},
#endif
#if defined(FLUSHO)
    {FLUSHO, "FLUSHO"},
#endif
#if defined(PENDIN)
    {PENDIN, "PENDIN"},
#endif
#if defined(EXTPROC)
    {EXTPROC, "EXTPROC"},
#endif
};

struct NamedIndex {
    size_t index;
    const char* name;
};

// Slot numbers differ between systems, so names are paired with their index and searched for, not
// placed by position.
const NamedIndex CONTROL_CHARACTERS[] = {
    {VINTR, "VINTR"},   {VQUIT, "VQUIT"}, {VERASE, "VERASE"}, {VKILL, "VKILL"}, {VEOF, "VEOF"},
    {VEOL, "VEOL"},     {VMIN, "VMIN"},   {VTIME, "VTIME"},   {VSTART, "VSTART"}, {VSTOP, "VSTOP"},
    {VSUSP, "VSUSP"},
#if defined(VEOL2)
    {VEOL2, "VEOL2"},
#endif
#if defined(VREPRINT)
    {VREPRINT, "VREPRINT"},
#endif
#if defined(VDISCARD)
    {VDISCARD, "VDISCARD"},
#endif
#if defined(VWERASE)
    {VWERASE, "VWERASE"},
#endif
#if defined(VLNEXT)
    {VLNEXT, "VLNEXT"},
#endif
#if defined(VDSUSP)
    {VDSUSP, "VDSUSP"},
#endif
#if defined(VSTATUS)
    {VSTATUS, "VSTATUS"},
#endif
};

std::string Hex(unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

// A single flag is on or off; a field of several bits has a value.
std::string BitsText(tcflag_t value, tcflag_t mask) {
    // Subtracting 1 and masking clears the lowest set bit, so 0 means a single flag. A mask of 0x8
    // gives 0x8 & 0x7 = 0 and reads "on" or "off"; 0x30 gives 0x30 & 0x2f = 0x20, so its value is
    // shown in hex.
    if ((mask & (mask - 1)) == 0) {
        return (value & mask) != 0 ? "on" : "off";
    }
    return Hex(value & mask);
}

void CompareFlags(const char* field, tcflag_t now, tcflag_t expected, const NamedBits* named, size_t count,
                  std::vector<std::string>& differences) {
    tcflag_t known = 0;
    for (size_t index = 0; index < count; ++index) {
        const tcflag_t mask = named[index].bits;
        known |= mask;
        if ((now & mask) != (expected & mask)) {
            differences.push_back(std::string(field) + " " + named[index].name + " " + BitsText(now, mask) +
                                  ", expected " + BitsText(expected, mask));
        }
    }
    // Catches bits the table does not name. If known is 0x3, now 0x5 and expected 0x1, the message
    // says other bits 0x4, expected 0x0.
    if ((now & ~known) != (expected & ~known)) {
        differences.push_back(std::string(field) + " other bits " + Hex(now & ~known) + ", expected " +
                              Hex(expected & ~known));
    }
}

// Takes the length from the table itself, so adding an entry needs no count changed. The extra
// argument N selects the function above.
template <size_t N>
void CompareFlags(const char* field, tcflag_t now, tcflag_t expected, const NamedBits (&named)[N],
                  std::vector<std::string>& differences) {
    CompareFlags(field, now, expected, named, N, differences);
}

// Null for a slot without a name; the caller then prints its number. Should two names share a slot
// on some system, the first in the table is given.
const char* CharacterName(size_t index) {
    for (const NamedIndex& named : CONTROL_CHARACTERS) {
        if (named.index == index) {
            return named.name;
        }
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> SettingsDifferences(const termios& now, const termios& expected) {
    std::vector<std::string> differences;
    CompareFlags("c_iflag", now.c_iflag, expected.c_iflag, INPUT_FLAGS, differences);
    CompareFlags("c_oflag", now.c_oflag, expected.c_oflag, OUTPUT_FLAGS, differences);
    CompareFlags("c_cflag", now.c_cflag, expected.c_cflag, CONTROL_FLAGS, differences);
    CompareFlags("c_lflag", now.c_lflag, expected.c_lflag, LOCAL_FLAGS, differences);
    // Goes through the whole array, so slots that the name table lacks are compared too.
    for (size_t index = 0; index < NCCS; ++index) {
        if (now.c_cc[index] != expected.c_cc[index]) {
            const char* name = CharacterName(index);
            differences.push_back("c_cc[" + (name != nullptr ? std::string(name) : std::to_string(index)) + "] " +
                                  std::to_string(now.c_cc[index]) + ", expected " +
                                  std::to_string(expected.c_cc[index]));
        }
    }
    return differences;
}

// With signalKeys false, ISIG must be off, and finding it on is a fault.
std::vector<std::string> GameModeFaults(const termios& now, bool signalKeys) {
    struct Wanted {
        tcflag_t flag;
        const char* name;
        bool on;
    };
    const Wanted wanted[] = {
        {ICANON, "ICANON", false}, {ECHO, "ECHO", false},     {IEXTEN, "IEXTEN", false},
        {NOFLSH, "NOFLSH", true},  {ISIG, "ISIG", signalKeys},
    };
    std::vector<std::string> faults;
    for (const Wanted& flag : wanted) {
        // The message names the state found, the opposite of the one wanted: ECHO still set gives
        // "c_lflag ECHO on in the game's mode".
        if (((now.c_lflag & flag.flag) != 0) != flag.on) {
            faults.push_back(std::string("c_lflag ") + flag.name + (flag.on ? " off" : " on") + " in the game's mode");
        }
    }
    return faults;
}
