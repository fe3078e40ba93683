// The command line's tests: "raw2ppm" and a list of arguments, parsed and described.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/CommandLine.h"

using Args = std::vector<std::string>;

// Parses "raw2ppm" followed by args.
inline ParsedCommandLine Parse(const Args& args) {
    std::vector<const char*> argv = {"raw2ppm"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    return ParseCommandLine(int(argv.size()) - 1, argv.data());
}

// The command line as a trace names it.
inline std::string Describe(const Args& args) {
    std::string text = "raw2ppm";
    for (const std::string& arg : args)
        text += " \"" + arg + "\"";
    return text;
}

// args is a usage error that prints exactly problem ("" for the usage text alone).
inline void ExpectUsageProblem(const Args& args, const std::string& problem) {
    SCOPED_TRACE(Describe(args));
    const ParsedCommandLine parsed = Parse(args);
    EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Usage);
    EXPECT_EQ(parsed.problem, problem);
}
