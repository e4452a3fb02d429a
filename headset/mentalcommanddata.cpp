/*
 * Fills the name table, whose codes are single bits from 1 up to 8192; the current action and its
 * power keep their in-class defaults.
 */
#include "mentalcommanddata.h"

MentalCommandData::MentalCommandData()
    : commandNames{{1, "NEUTRAL"},
                   {2, "PUSH"},
                   {4, "PULL"},
                   {8, "LIFT"},
                   {16, "DROP"},
                   {32, "LEFT"},
                   {64, "RIGHT"},
                   {128, "ROTATE_LEFT"},
                   {256, "ROTATE_RIGHT"},
                   {512, "ROTATE_CLOCKWISE"},
                   {1024, "ROTATE_COUNTER_CLOCKWISE"},
                   {2048, "ROTATE_FORWARDS"},
                   {4096, "ROTATE_REVERSE"},
                   {8192, "DISAPPEAR"}}
{
}
