/*
 * Decodes OSC datagrams with oscpack's parser into plain Qt values for tests to compare.
 * decodeBundle accepts only a bundle of messages and records its time tag and, for each message,
 * the address, the type tags and the first float argument; oscpack's parse exceptions become error
 * text. floatMessages builds on it and returns nothing unless the bundle is immediate and every
 * message carries exactly one float.
 */
#include "oscdecode.h"

#include <osc/OscReceivedElements.h>

#include <cstring>

DecodedBundle decodeBundle(const QByteArray &datagram)
{
    DecodedBundle bundle;
    try {
        const osc::ReceivedPacket packet(datagram.constData(), static_cast<osc::osc_bundle_element_size_t>(datagram.size()));
        if (!packet.IsBundle()) {
            bundle.error = QStringLiteral("not a bundle");
            return bundle;
        }
        const osc::ReceivedBundle received(packet);
        // A time tag of 1 is the OSC value for "immediately", which floatMessages requires.
        bundle.timeTag = received.TimeTag();
        for (auto element = received.ElementsBegin(); element != received.ElementsEnd(); ++element) {
            if (!element->IsMessage()) {
                bundle.error = QStringLiteral("nested bundle");
                return bundle;
            }
            const osc::ReceivedMessage message(*element);
            DecodedMessage decoded;
            decoded.address = message.AddressPattern();
            decoded.typeTags = message.TypeTags();
            // A message whose first argument is not a float keeps value 0.
            if (message.ArgumentCount() > 0 && message.ArgumentsBegin()->IsFloat())
                decoded.value = message.ArgumentsBegin()->AsFloat();
            bundle.messages.append(decoded);
        }
    } catch (const osc::Exception &e) {
        bundle.error = QString::fromLatin1(e.what());
    }
    return bundle;
}

QVector<DecodedMessage> floatMessages(const QByteArray &datagram)
{
    const DecodedBundle bundle = decodeBundle(datagram);
    bool ok = bundle.error.isEmpty() && bundle.timeTag == 1;
    for (const DecodedMessage &m : bundle.messages)
        ok = ok && m.typeTags == "f";
    if (!ok) {
        // The whole datagram goes out in hex, so a failure shows the raw bytes.
        qWarning("not an immediate bundle of float messages (%s): %s", qPrintable(bundle.error),
                 datagram.toHex().constData());
        return {};
    }
    return bundle.messages;
}

QStringList expectedExpressionAddresses()
{
    return {"/EXP/WINK_LEFT",  "/EXP/WINK_RIGHT", "/EXP/BLINK",      "/EXP/LEFT_LID",   "/EXP/RIGHT_LID",
            "/EXP/HORIEYE",    "/EXP/LOOK_LEFT",  "/EXP/LOOK_RIGHT", "/EXP/VERTEYE",    "/EXP/LOOK_UP",
            "/EXP/LOOK_DOWN",  "/EXP/SMILE",      "/EXP/CLENCH",     "/EXP/LAUGH",      "/EXP/SMIRK_LEFT",
            "/EXP/SMIRK_RIGHT", "/EXP/FURROW",    "/EXP/EYEBROW"};
}

std::uint32_t floatBits(float value)
{
    std::uint32_t bits;
    // memcpy copies the bytes without the aliasing trouble of a pointer cast.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
