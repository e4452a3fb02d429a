#ifndef OSCDECODE_H
#define OSCDECODE_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

// One message as a receiver sees it, decoded by oscpack's own parser.
struct DecodedMessage
{
    QByteArray address;
    QByteArray typeTags; // without the leading comma
    float value = 0.0f;  // first argument when it is a float
};

struct DecodedBundle
{
    QString error; // empty when the datagram is a well-formed bundle
    std::uint64_t timeTag = 0;
    QVector<DecodedMessage> messages;
};

DecodedBundle decodeBundle(const QByteArray &datagram);

// The messages of an immediate bundle whose every message carries one float;
// empty, with a warning, for anything else.
QVector<DecodedMessage> floatMessages(const QByteArray &datagram);

// The "/EXP/" addresses in the order a pass must send them, written out here
// rather than taken from the product's table.
QStringList expectedExpressionAddresses();

// Bit pattern of a float, so that NaN and -0 compare exactly.
std::uint32_t floatBits(float value);

#endif
