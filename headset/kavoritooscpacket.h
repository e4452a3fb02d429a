#ifndef KAVORITOOSCPACKET_H
#define KAVORITOOSCPACKET_H

#include "facialexpressiondata.h"
#include "mentalcommanddata.h"

#include <QMetaType>

// One detection snapshot; a plain value, copied whole across threads.
class KavoriToOSCPacket
{
public:
    KavoriToOSCPacket() = default;
    KavoriToOSCPacket(const FacialExpressionData &facialPart, const MentalCommandData &mentalPart)
        : facial(facialPart), mental(mentalPart)
    {
    }

    FacialExpressionData facial;
    MentalCommandData mental;
};

Q_DECLARE_METATYPE(KavoriToOSCPacket)

#endif
