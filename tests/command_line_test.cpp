#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/command_line.h"

namespace {

const std::string USAGE_LINE = "Usage: veldrin-racing [--help | --version]\n";

TEST(CommandLine, NoArgumentPlays) {
    const CommandLineAnswer answer = AnswerArguments({});
    EXPECT_TRUE(answer.play);
    EXPECT_EQ(answer.text, "");
}

TEST(CommandLine, HelpIsTheUsageAndTheOptionsOnStandardOutput) {
    const CommandLineAnswer answer = AnswerArguments({"--help"});
    EXPECT_FALSE(answer.play);
    EXPECT_FALSE(answer.toStandardError);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.text.rfind(USAGE_LINE, 0), 0u) << answer.text;
    for (const char* option : {"--help ", "--version "}) {
        EXPECT_NE(answer.text.find(std::string("  ") + option), std::string::npos) << option;
    }
    EXPECT_EQ(answer.text.back(), '\n');
}

TEST(CommandLine, VersionIsTheProjectsOnStandardOutput) {
    const CommandLineAnswer answer = AnswerArguments({"--version"});
    EXPECT_FALSE(answer.play);
    EXPECT_FALSE(answer.toStandardError);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.text, std::string("veldrin-racing ") + VELDRIN_VERSION + "\n");
}

// Anything but exactly one of the two options gets the usage line on
// standard error and status 2, after a line that says what was wrong: the
// first argument not understood, as given (a misspelling, a short form, a
// word, an empty argument), or an argument after a good option.
TEST(CommandLine, AnyOtherArgumentsAreNamedBeforeTheUsageLineOnStandardError) {
    struct Case {
        std::vector<std::string> arguments;
        std::string complaint;
    };
    const std::string NOT_UNDERSTOOD = "veldrin-racing: option not understood: ";
    const std::string EXTRA = "veldrin-racing: extra argument: ";
    const std::vector<Case> cases = {
        {{"--bogus"}, NOT_UNDERSTOOD + "'--bogus'"},
        {{"--hel"}, NOT_UNDERSTOOD + "'--hel'"},
        {{"-h"}, NOT_UNDERSTOOD + "'-h'"},
        {{"help"}, NOT_UNDERSTOOD + "'help'"},
        {{""}, NOT_UNDERSTOOD + "''"},
        {{"--"}, NOT_UNDERSTOOD + "'--'"},
        {{"--HELP"}, NOT_UNDERSTOOD + "'--HELP'"},
        {{"x", "--help"}, NOT_UNDERSTOOD + "'x'"},
        {{"--help", "--version"}, EXTRA + "'--version'"},
        {{"--version", "x"}, EXTRA + "'x'"},
        {{"--help", ""}, EXTRA + "''"}};
    for (const Case& wrong : cases) {
        const CommandLineAnswer answer = AnswerArguments(wrong.arguments);
        const std::string shown = "[" + wrong.arguments[0] + (wrong.arguments.size() > 1 ? " ..." : "") + "]";
        EXPECT_FALSE(answer.play) << shown;
        EXPECT_TRUE(answer.toStandardError) << shown;
        EXPECT_EQ(answer.status, 2) << shown;
        EXPECT_EQ(answer.text, wrong.complaint + "\n" + USAGE_LINE) << shown;
    }
}

}  // namespace
