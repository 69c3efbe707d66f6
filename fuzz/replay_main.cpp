// Stands in for libFuzzer where the compiler has none: runs the fuzz target
// over the files named on the command line, then over a fixed number of
// pseudo-random inputs built from terminal-like pieces.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::FILE* file = std::fopen(argv[i], "rb");
        if (file == nullptr) {
            continue;
        }
        std::vector<uint8_t> bytes;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
            bytes.push_back(static_cast<uint8_t>(c));
        }
        std::fclose(file);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }

    const char* const pieces[] = {"\x1b", "[", "O", "1", ";", ":", "?", "<", "D", "C", "u", "~", "c", "I", "3", "99"};
    uint32_t seed = 1;
    const int RUNS = 20000;
    std::vector<uint8_t> input;
    for (int run = 0; run < RUNS; ++run) {
        input.clear();
        seed = seed * 1664525u + 1013904223u;
        const int length = static_cast<int>(seed >> 24) % 64;
        for (int i = 0; i < length; ++i) {
            seed = seed * 1664525u + 1013904223u;
            if ((seed >> 31) != 0) {
                for (const char* piece = pieces[(seed >> 8) % 16]; *piece != '\0'; ++piece) {
                    input.push_back(static_cast<uint8_t>(*piece));
                }
            } else {
                input.push_back(static_cast<uint8_t>(seed >> 16));
            }
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%d inputs decoded\n", RUNS);
    return 0;
}
