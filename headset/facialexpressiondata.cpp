/*
 * Holds one reading's facial detections as float values keyed by the same integer codes as the
 * name table. The constructor fills names for codes 0 to 17 and zeroes the values of 0 to 16.
 * updateFromState then overwrites those values from an engine state: eye readings as numbers,
 * yes/no detections as 0 or 1, and face actions by testing bits of the action words.
 */
#include "facialexpressiondata.h"

FacialExpressionData::FacialExpressionData()
    : expressionNames{{0, "WINK_LEFT"},   {1, "WINK_RIGHT"},  {2, "BLINK"},       {3, "LEFT_LID"},
                      {4, "RIGHT_LID"},   {5, "HORIEYE"},     {6, "LOOK_LEFT"},   {7, "LOOK_RIGHT"},
                      {8, "VERTEYE"},     {9, "LOOK_UP"},     {10, "LOOK_DOWN"},  {11, "SMILE"},
                      {12, "CLENCH"},     {13, "LAUGH"},      {14, "SMIRK_LEFT"}, {15, "SMIRK_RIGHT"},
                      {16, "FURROW"},     {17, "EYEBROW"}}
{
    // Code 17 is left out on purpose: it appears only while the eyebrow bit is set.
    for (std::int32_t code = 0; code <= 16; ++code)
        expressionValues[code] = 0.0f;
}

void FacialExpressionData::updateFromState(KavoStateHandle state)
{
    // The two eyelid readings go to codes 3 and 4; the eye location's horizontal and vertical
    // parts go to codes 5 and 8.
    KVS_FacialExpressionGetEyelidState(state, &expressionValues[3], &expressionValues[4]);
    KVS_FacialExpressionGetEyeLocation(state, &expressionValues[5], &expressionValues[8]);

    // Both action words and powers are read here because the bit loops below depend on them.
    lowerFaceAction = KVS_FacialExpressionGetLowerFaceAction(state);
    lowerFacePower = KVS_FacialExpressionGetLowerFaceActionPower(state);
    upperFaceAction = KVS_FacialExpressionGetUpperFaceAction(state);
    upperFacePower = KVS_FacialExpressionGetUpperFaceActionPower(state);

    // Each yes/no result is stored as 1.0 or 0.0 alongside the continuous readings.
    expressionValues[2] = static_cast<float>(KVS_FacialExpressionIsBlink(state));
    expressionValues[0] = static_cast<float>(KVS_FacialExpressionIsLeftWink(state));
    expressionValues[1] = static_cast<float>(KVS_FacialExpressionIsRightWink(state));
    expressionValues[6] = static_cast<float>(KVS_FacialExpressionIsLookingLeft(state));
    expressionValues[7] = static_cast<float>(KVS_FacialExpressionIsLookingRight(state));
    expressionValues[9] = static_cast<float>(KVS_FacialExpressionIsLookingUp(state));
    expressionValues[10] = static_cast<float>(KVS_FacialExpressionIsLookingDown(state));

    static const struct {
        std::int32_t bit;
        std::int32_t code;
    } lowerBits[] = {{0x80, 11}, {0x100, 12}, {0x200, 13}, {0x400, 14}, {0x800, 15}},
      upperBits[] = {{0x20, 17}, {0x40, 16}}; // crossed: the higher bit has the lower code

    // Each set bit copies the power into its code, so with action 0x180 and power 0.6 both codes
    // 11 and 12 read 0.6. A code whose bit is clear keeps whatever value it held before.
    for (const auto &b : lowerBits)
        if (lowerFaceAction & b.bit)
            expressionValues[b.code] = lowerFacePower;
    for (const auto &b : upperBits)
        if (upperFaceAction & b.bit)
            expressionValues[b.code] = upperFacePower;
}
