#ifndef OSCPACKETS_H
#define OSCPACKETS_H

#include "facialexpressiondata.h"
#include "mentalcommanddata.h"

#include <cstddef>
#include <functional>
#include <string>

// Composition of the two bundles of a send pass, apart from the socket that
// sends them. Each function writes one whole bundle (immediate time tag) into
// the caller's buffer and returns its size, or 0 when it would not fit: the
// buffer then holds nothing worth sending.

// Bytes of a bundle element holding one message with one float argument.
std::size_t oscMessageElementSize(std::size_t addressLength);

// "/COG/" and the name of the current action; "/COG/" alone for a code without a name.
std::string mentalCommandAddress(const MentalCommandData &mental);

// The value sent for an expression code: 0 when the code has no value.
float expressionValue(const FacialExpressionData &facial, std::int32_t code);

std::size_t composeMentalCommandBundle(char *buffer, std::size_t capacity, const MentalCommandData &mental);

// Called once per "/EXP/" message, right after it is composed, in code order.
// Not called at all for a bundle that does not fit.
using ExpressionMessageHook = std::function<void(const char *address, float value)>;

std::size_t composeFacialExpressionBundle(char *buffer, std::size_t capacity, const FacialExpressionData &facial,
                                          const ExpressionMessageHook &composed = {});

// Replaces `line` with "address: value\n", the value as printf's %g writes it in
// the C locale (at most 6 significant digits), whatever the process locale is.
void formatDiagnosticLine(std::string &line, const char *address, float value);

#endif
