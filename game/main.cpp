#include <cstdlib>
#include <ctime>

#include "game/game_loop.h"

namespace {

int RuntimeRandom() {
    return std::rand();
}

}  // namespace

int main() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return RunGame(RuntimeRandom);
}
