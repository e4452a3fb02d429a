// Snapshots built from a few numbers, for the OSC tests.
#ifndef TESTSNAPSHOTS_H
#define TESTSNAPSHOTS_H

#include "kavoritooscpacket.h"

#include <cstdint>
#include <map>

using ValueMap = std::map<std::int32_t, float>;

// A fresh facial record with `values` written over its defaults.
inline FacialExpressionData facialWith(const ValueMap &values)
{
    FacialExpressionData facial;
    for (const auto &[code, value] : values)
        facial.expressionValues[code] = value;
    return facial;
}

inline KavoriToOSCPacket snapshot(std::int32_t action, float power, const ValueMap &values = {})
{
    KavoriToOSCPacket packet;
    packet.facial = facialWith(values);
    packet.mental.currentAction = action;
    packet.mental.currentPower = power;
    return packet;
}

#endif
