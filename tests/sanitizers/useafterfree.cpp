// A snapshot read after it was deleted: AddressSanitizer has to report it,
// or the sanitizer build has gone blind.
#include "kavoritooscpacket.h"

#include <cstdio>

__attribute__((noinline)) float readAfterFree()
{
    auto *packet = new KavoriToOSCPacket;
    packet->mental.currentPower = 0.5f;
    delete packet;
    return packet->mental.currentPower;
}

int main()
{
    std::printf("%g\n", double(readAfterFree()));
    return 0;
}
