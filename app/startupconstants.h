#ifndef STARTUPCONSTANTS_H
#define STARTUPCONSTANTS_H

#include "oscendpoint.h"

#include <QString>

// Compared as whole, case-sensitive texts; they equal the combo box items.
static const QString KAVORI_PROFILES[4] = {QStringLiteral("Vantorium"), QStringLiteral("Simmora"),
                                           QStringLiteral("Kavori Engine"), QStringLiteral("Custom")};
static const QString OSC_PROFILES[1] = {QStringLiteral("Max/MSP")};

#endif
