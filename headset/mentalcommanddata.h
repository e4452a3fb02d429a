#ifndef MENTALCOMMANDDATA_H
#define MENTALCOMMANDDATA_H

#include <cstdint>
#include <map>
#include <string>

// The current mental command of one reading, with its own name table.
class MentalCommandData
{
public:
    MentalCommandData();

    std::map<std::int32_t, std::string> commandNames;
    std::int32_t currentAction = 1; // NEUTRAL
    float currentPower = 0.0f;
};

#endif
