#include "oscpackets.h"

#include <osc/OscOutboundPacketStream.h>

#include <charconv>
#include <cstring>

namespace {

constexpr char cogPrefix[] = "/COG/";
constexpr char expPrefix[] = "/EXP/";
constexpr std::size_t bundleHeaderSize = 16; // "#bundle\0" and the time tag

} // namespace

std::size_t oscMessageElementSize(std::size_t addressLength)
{
    // size field + padded address + ",f\0\0" + the float
    return 4 + ((addressLength + 4) & ~std::size_t(3)) + 4 + 4;
}

std::string mentalCommandAddress(const MentalCommandData &mental)
{
    std::string address(cogPrefix);
    // find, not operator[]: an unknown code must not grow the name table
    const auto name = mental.commandNames.find(mental.currentAction);
    if (name != mental.commandNames.end())
        address += name->second;
    return address;
}

float expressionValue(const FacialExpressionData &facial, std::int32_t code)
{
    const auto value = facial.expressionValues.find(code);
    return value != facial.expressionValues.end() ? value->second : 0.0f;
}

std::size_t composeMentalCommandBundle(char *buffer, std::size_t capacity, const MentalCommandData &mental)
{
    const std::string address = mentalCommandAddress(mental);
    // oscpack stops the address at the first NUL, so measure it the same way
    if (bundleHeaderSize + oscMessageElementSize(std::strlen(address.c_str())) > capacity)
        return 0;
    try {
        osc::OutboundPacketStream stream(buffer, capacity);
        stream << osc::BeginBundleImmediate << osc::BeginMessage(address.c_str()) << mental.currentPower
               << osc::EndMessage << osc::EndBundle;
        return stream.Size();
    } catch (const osc::Exception &) {
        return 0;
    }
}

std::size_t composeFacialExpressionBundle(char *buffer, std::size_t capacity, const FacialExpressionData &facial,
                                          const ExpressionMessageHook &composed)
{
    // Measured first, so that a bundle that will not be sent reports no message.
    std::size_t size = bundleHeaderSize;
    for (const auto &entry : facial.expressionNames) {
        size += oscMessageElementSize(sizeof expPrefix - 1 + std::strlen(entry.second.c_str()));
        if (size > capacity)
            return 0;
    }

    std::string address;
    address.reserve(64);
    try {
        osc::OutboundPacketStream stream(buffer, capacity);
        stream << osc::BeginBundleImmediate;
        for (const auto &[code, name] : facial.expressionNames) {
            address.assign(expPrefix);
            address += name;
            const float value = expressionValue(facial, code);
            stream << osc::BeginMessage(address.c_str()) << value << osc::EndMessage;
            if (composed)
                composed(address.c_str(), value);
        }
        stream << osc::EndBundle;
        return stream.Size();
    } catch (const osc::Exception &) {
        // Unreachable after the measurement above; kept so a pass can never throw.
        return 0;
    }
}

void formatDiagnosticLine(std::string &line, const char *address, float value)
{
    line.assign(address);
    line += ": ";
    // to_chars, not printf: QApplication sets the locale from the environment,
    // and a decimal comma would change what a reader of this output parses.
    char number[32];
    const auto result = std::to_chars(number, number + sizeof number, value, std::chars_format::general, 6);
    line.append(number, result.ptr);
    line += '\n';
}
