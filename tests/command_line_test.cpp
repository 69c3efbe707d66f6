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

// Anything but exactly one of the two options: a misspelling, a short
// form, a word, an empty argument, a second argument after a good one.
TEST(CommandLine, AnyOtherArgumentsGetTheUsageLineOnStandardErrorAndStatus2) {
    const std::vector<std::vector<std::string>> wrong = {
        {"--hel"}, {"-h"}, {"-v"}, {"help"}, {""}, {"--"}, {"--HELP"},
        {"--help", "--version"}, {"--version", "x"}, {"--help", ""}};
    for (const std::vector<std::string>& arguments : wrong) {
        const CommandLineAnswer answer = AnswerArguments(arguments);
        const std::string shown = arguments.empty() ? "" : arguments[0] + (arguments.size() > 1 ? " ..." : "");
        EXPECT_FALSE(answer.play) << shown;
        EXPECT_TRUE(answer.toStandardError) << shown;
        EXPECT_EQ(answer.status, 2) << shown;
        EXPECT_EQ(answer.text, USAGE_LINE) << shown;
    }
}

}  // namespace
