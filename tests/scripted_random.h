#pragma once

#include <cstddef>
#include <vector>

// A RandomSource that plays back a script of values, so that no test
// depends on luck. Past the end of the script it repeats the last value.
inline std::vector<int>& RandomScript() {
    static std::vector<int> script;
    return script;
}

inline size_t& RandomDraws() {
    static size_t draws = 0;
    return draws;
}

inline void SetRandomScript(std::vector<int> values) {
    RandomScript() = std::move(values);
    RandomDraws() = 0;
}

inline int ScriptedRandom() {
    const std::vector<int>& script = RandomScript();
    const size_t index = RandomDraws() < script.size() ? RandomDraws() : script.size() - 1;
    ++RandomDraws();
    return script.empty() ? 0 : script[index];
}
