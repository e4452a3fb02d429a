#ifndef KAVORITOOSCPACKET_H
#define KAVORITOOSCPACKET_H

#include "facialexpressiondata.h"
#include "mentalcommanddata.h"
#include "threadhandoff.h"

#include <QMetaType>

#include <utility>

// One detection snapshot; a plain value, copied whole across threads.
class KavoriToOSCPacket
{
public:
    KavoriToOSCPacket() = default;
    KavoriToOSCPacket(const FacialExpressionData &facialPart, const MentalCommandData &mentalPart)
        : facial(facialPart), mental(mentalPart)
    {
    }

    // Snapshots reach the window through queued connections: Qt copies one on
    // the link thread and the window reads or discards it on its own. The
    // marks let ThreadSanitizer see that hand-over; they only order a copy
    // after the whole of its source, so a write to a snapshot that is being
    // read elsewhere is still reported.
    KavoriToOSCPacket(const KavoriToOSCPacket &other)
        : facial(received(other).facial), mental(other.mental)
    {
        valuePublished(this);
    }
    KavoriToOSCPacket(KavoriToOSCPacket &&other) noexcept
        : facial(std::move(received(other).facial)), mental(std::move(other.mental))
    {
        valuePublished(this);
    }
    KavoriToOSCPacket &operator=(const KavoriToOSCPacket &other)
    {
        facial = received(other).facial;
        mental = other.mental;
        valuePublished(this);
        return *this;
    }
    KavoriToOSCPacket &operator=(KavoriToOSCPacket &&other) noexcept
    {
        facial = std::move(received(other).facial);
        mental = std::move(other.mental);
        valuePublished(this);
        return *this;
    }
    ~KavoriToOSCPacket() { valueReceived(this); }

    FacialExpressionData facial;
    MentalCommandData mental;

private:
    template <typename Packet> static Packet &received(Packet &packet)
    {
        valueReceived(&packet);
        return packet;
    }
};

Q_DECLARE_METATYPE(KavoriToOSCPacket)

#endif
